#!/usr/bin/env python3
"""Times the census on a real X server: `tovrel-layout snapshot` against `xrandr --current`.

  bench/restore/x_census.py [--program PATH] [--runs N]

Both are whole processes run against the same private Xorg (the dummy video driver with
tests/support/xorg-dummy.conf), which the script starts and stops; they take turns, so that both
see the same machine. Each figure is the median wall time from exec to exit. The goal: the
census takes at most 1.5 times as long as xrandr's own look at the current arrangement. Needs
root for Xorg (CI runs as root).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 1.5


def start_xorg(root, folder):
    """A private Xorg on a free display number; its process and the display name."""
    read_end, write_end = os.pipe()
    os.makedirs(os.path.join(folder, "conf.d"))
    server = subprocess.Popen(
        ["Xorg", "-config", os.path.join(root, "tests", "support", "xorg-dummy.conf"),
         "-configdir", os.path.join(folder, "conf.d"), "-logfile", os.path.join(folder, "log"),
         "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end)],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as ready:
        while not number.endswith(b"\n"):
            chunk = ready.read(1)
            if not chunk:
                break
            number += chunk
    if not number.endswith(b"\n"):
        server.terminate()
        server.wait()
        sys.exit("x_census: Xorg did not start (it needs root); see " + folder + "/log")
    return server, ":" + number.decode().strip()


def timed(command, environment):
    started = time.perf_counter()
    subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build", "bin", "tovrel-layout"))
    parser.add_argument("--runs", type=int, default=200)
    arguments = parser.parse_args()
    if shutil.which("xrandr") is None:
        sys.exit("x_census: xrandr is missing (scripts/setup installs it)")

    folder = tempfile.mkdtemp(prefix="tovrel-x-census-")
    server, display = start_xorg(root, folder)
    try:
        # Only the private X server may answer: no state file, no desktop compositor.
        others = ("TOVREL_STANDIN_DISPLAYS", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")
        environment = {k: v for k, v in os.environ.items() if k not in others}
        environment["DISPLAY"] = display
        environment["XDG_DATA_HOME"] = os.path.join(folder, "data")
        census = [arguments.program, "snapshot"]
        xrandr = ["xrandr", "--current"]
        for command in (census, xrandr):  # warm the file cache once
            timed(command, environment)
        ours, theirs = [], []
        for _ in range(arguments.runs):
            ours.append(timed(census, environment))
            theirs.append(timed(xrandr, environment))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)

    ours_ms = statistics.median(ours) * 1000
    theirs_ms = statistics.median(theirs) * 1000
    ratio = ours_ms / theirs_ms
    print(f"X server {display}, {arguments.runs} runs each, median wall time from exec to exit")
    print(f"  tovrel-layout snapshot  {ours_ms:7.3f} ms")
    print(f"  xrandr --current        {theirs_ms:7.3f} ms")
    verdict = "met" if ratio <= GOAL_RATIO else "MISSED"
    print(f"  ratio                   {ratio:7.3f}   (goal at most {GOAL_RATIO}: {verdict})")
    return 0 if ratio <= GOAL_RATIO else 1


if __name__ == "__main__":
    sys.exit(main())
