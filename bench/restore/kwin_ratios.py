#!/usr/bin/env python3
"""Times the display services on KWin beside kscreen-doctor doing the same, as ratios.

  bench/restore/kwin_ratios.py [--program PATH] [--runs N]

A private KWin (virtual framebuffer, three outputs Virtual-0..2 of 1366x1024, its own session
bus, home and runtime folder) is started and stopped by the script. Two figures, each the median
wall time from exec to exit of whole processes that take turns on the same KWin:

- census: `tovrel-layout snapshot` against `kscreen-doctor -o`;
- exclusive + restore: `tovrel-layout exclusive` then `tovrel-layout restore` (the pacing file
  says the last switch-off was long ago, so restore does not wait) against two kscreen-doctor
  runs that switch Virtual-0 and Virtual-1 off with Virtual-2 primary at the origin, and back.

The goal for each ratio (ours / kscreen-doctor's): at most 1.0.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 1.0
WIDTH, HEIGHT = 1366, 1024
FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
           "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
           "XDG_STATE_HOME", "QT_QPA_PLATFORM", "TOVREL_STANDIN_DISPLAYS")
ARRANGE = ["output.Virtual-0.enable", "output.Virtual-1.enable", "output.Virtual-2.enable",
           "output.Virtual-0.position.0,0", f"output.Virtual-1.position.{WIDTH},0",
           f"output.Virtual-2.position.{2 * WIDTH},0", "output.Virtual-0.primary"]
EXCLUSIVE = ["output.Virtual-0.disable", "output.Virtual-1.disable",
             "output.Virtual-2.position.0,0", "output.Virtual-2.primary"]


class PrivateKWin:
    """kwin_wayland --virtual with a session bus, home and runtime folder of its own."""

    def __init__(self, folder):
        self.folder = folder
        for name in ("home", "runtime", "data"):
            os.makedirs(os.path.join(folder, name))
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        base = {k: v for k, v in os.environ.items() if k not in FOREIGN}
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:path=" + os.path.join(folder, "bus"), "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=base)
        address = self.bus.stdout.readline().decode().strip()
        base.update(HOME=os.path.join(folder, "home"), XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                    DBUS_SESSION_BUS_ADDRESS=address)
        command = ["--virtual", "--socket", "tovrel-kwin", "--no-lockscreen",
                   "--no-global-shortcuts", "--no-kactivities", "--width", str(WIDTH),
                   "--height", str(HEIGHT), "--output-count", "3"]
        log = open(os.path.join(folder, "kwin.log"), "wb")
        program = shutil.which("kwin_wayland")
        if program is None:
            sys.exit("kwin_ratios: kwin_wayland is missing (scripts/setup installs it)")
        try:
            self.kwin = subprocess.Popen([program] + command, env=base, stdout=log, stderr=log)
        except PermissionError:
            # A container may refuse the binary's file capability; a copy has none and must
            # keep its name.
            os.makedirs(os.path.join(folder, "bin"))
            copy = os.path.join(folder, "bin", "kwin_wayland")
            shutil.copy(program, copy)
            self.kwin = subprocess.Popen([copy] + command, env=base, stdout=log, stderr=log)
        self.environment = dict(base, WAYLAND_DISPLAY="tovrel-kwin", QT_QPA_PLATFORM="wayland",
                                XDG_DATA_HOME=os.path.join(folder, "data"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.kwin.poll() is not None:
                sys.exit("kwin_ratios: KWin ended at start; see " + folder + "/kwin.log")
            listed = subprocess.run(["kscreen-doctor", "-o"], env=self.environment,
                                    capture_output=True, text=True)
            if listed.stdout.count("Output:") == 3:
                return
            time.sleep(0.05)
        sys.exit("kwin_ratios: KWin did not show its outputs")

    def stop(self):
        for process in (self.kwin, self.bus):
            process.send_signal(signal.SIGTERM)
            process.wait()


def timed(command, environment):
    started = time.perf_counter()
    subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - started


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build", "bin", "tovrel-layout"))
    parser.add_argument("--runs", type=int, default=40)
    arguments = parser.parse_args()
    for tool in ("kscreen-doctor", "dbus-daemon"):
        if shutil.which(tool) is None:
            sys.exit(f"kwin_ratios: {tool} is missing (scripts/setup installs it)")

    folder = tempfile.mkdtemp(prefix="tovrel-kwin-bench-")
    kwin = PrivateKWin(folder)
    environment = kwin.environment
    pacing = os.path.join(folder, "data", "Tovrel", "display-switch.json")

    def kscreen(*operations):
        return ["kscreen-doctor", *operations]

    def layout(*words):
        return [arguments.program, *words]

    try:
        subprocess.run(kscreen(*ARRANGE), env=environment, capture_output=True, check=True)
        snapshot = subprocess.run(layout("snapshot", "--session", "Virtual-2"), env=environment,
                                  capture_output=True, text=True, check=True).stdout.strip()

        def forget_last_switch_off():
            os.makedirs(os.path.dirname(pacing), exist_ok=True)
            with open(pacing, "w") as out:
                out.write('{"lastOff":1000}')

        def ours_pair():
            spent = timed(layout("exclusive", "Virtual-2", snapshot), environment)
            forget_last_switch_off()  # so that restore does not wait; not timed
            return spent + timed(layout("restore", snapshot), environment)

        def theirs_pair():
            return timed(kscreen(*EXCLUSIVE), environment) + timed(kscreen(*ARRANGE), environment)

        census = (layout("snapshot"), kscreen("-o"))
        for command in census:  # warm the file cache once
            timed(command, environment)
        ours_census, theirs_census, ours_pairs, theirs_pairs = [], [], [], []
        for _ in range(arguments.runs):
            ours_census.append(timed(census[0], environment))
            theirs_census.append(timed(census[1], environment))
            ours_pairs.append(ours_pair())
            theirs_pairs.append(theirs_pair())
        restored = subprocess.run(layout("is-restored", snapshot), env=environment,
                                  capture_output=True, text=True)
    finally:
        kwin.stop()
        shutil.rmtree(folder, ignore_errors=True)

    print(f"KWin (virtual, 3 outputs), {arguments.runs} runs each, median wall time from exec to exit")
    met = True
    for label, ours, theirs, ours_name, theirs_name in (
            ("census", ours_census, theirs_census, "tovrel-layout snapshot", "kscreen-doctor -o"),
            ("exclusive + restore", ours_pairs, theirs_pairs, "tovrel-layout exclusive, restore",
             "kscreen-doctor twice")):
        ours_ms = statistics.median(ours) * 1000
        theirs_ms = statistics.median(theirs) * 1000
        ratio = ours_ms / theirs_ms
        met = met and ratio <= GOAL_RATIO
        print(f"  {label}")
        print(f"    {ours_name:34} {ours_ms:8.2f} ms")
        print(f"    {theirs_name:34} {theirs_ms:8.2f} ms")
        verdict = "met" if ratio <= GOAL_RATIO else "MISSED"
        print(f"    ratio {ratio:33.3f}   (goal at most {GOAL_RATIO}: {verdict})")
    print(f"  the saved arrangement at the end: {restored.stdout.strip()}")
    return 0 if met and restored.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
