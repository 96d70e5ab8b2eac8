#!/usr/bin/env python3
"""Times the display services on GNOME's Mutter beside gdbus, Mutter's own shell client.

  bench/restore/mutter.py [--program PATH] [--runs N]

One private headless Mutter (three virtual monitors, the test world: the Mac's Meta-0 main,
Meta-1 to its left, the session display Meta-2 to its right) on a session bus of its own, which
the script starts and stops. In one run, taking turns so that both see the same machine:

  census  `tovrel-layout snapshot`  beside  `gdbus call ... GetCurrentState`
  change  `tovrel-layout exclusive` and `tovrel-layout restore` (the pacing file then says the
          last switch-off was long ago, so restore does not wait)  beside  `gdbus call ...
          ApplyMonitorsConfig` of each configuration that pair puts on Mutter, in the same order
          (the pacing file is set between exclusive and restore, outside the timing)

Each figure is the median wall time from exec to exit. Goals: both ratios at most 1.0, one
process doing the job (reading, checking, applying) no slower than the shell tool doing only the
applying. Mutter's own work dominates a change: it rebuilds every monitor's view for each
configuration applied. For comparison the script also times gdbus applying only the first and
the last configuration (what a person would type), which is no goal: restore is one transaction
per display switched back on and one for the positions, and each is a configuration Mutter
applies.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 1.0
SIZES = ["1512x982", "1920x1080", "1366x1024"]  # Meta-0, Meta-1, Meta-2
DESTINATION = "org.gnome.Mutter.DisplayConfig"


def logical(x, y, primary, connector, mode):
    return f"({x}, {y}, 1.0, uint32 0, {'true' if primary else 'false'}, [('{connector}', '{mode}', @a{{sv}} {{}})])"


MODES = {"Meta-0": "1512x982@60.000", "Meta-1": "1920x1080@60.000", "Meta-2": "1366x1024@60.000"}
# The configurations the exclusive + restore pair puts on Mutter, in Mutter's positions: the
# session display alone; the Mac's switched on beside it; the left one beside that; the saved
# arrangement.
SAVED = "[" + ", ".join([logical(1920, 0, True, "Meta-0", MODES["Meta-0"]),
                         logical(0, 0, False, "Meta-1", MODES["Meta-1"]),
                         logical(3432, 0, False, "Meta-2", MODES["Meta-2"])]) + "]"
PAIR_CONFIGS = [
    "[" + logical(0, 0, True, "Meta-2", MODES["Meta-2"]) + "]",
    "[" + ", ".join([logical(0, 0, True, "Meta-2", MODES["Meta-2"]),
                     logical(1366, 0, False, "Meta-0", MODES["Meta-0"])]) + "]",
    "[" + ", ".join([logical(0, 0, True, "Meta-2", MODES["Meta-2"]),
                     logical(1366, 0, False, "Meta-0", MODES["Meta-0"]),
                     logical(2878, 0, False, "Meta-1", MODES["Meta-1"])]) + "]",
    SAVED,
]


def gdbus(method, *arguments):
    return ["gdbus", "call", "--session", "--dest", DESTINATION, "--object-path",
            "/org/gnome/Mutter/DisplayConfig", "--method", f"{DESTINATION}.{method}", *arguments]


def start_mutter(root, folder):
    """A private session bus and a headless Mutter on it; their processes and the environment
    that points a client at them."""
    for sub in ("runtime", "home", "cache", "config", "data"):
        os.makedirs(os.path.join(folder, sub))
    os.chmod(os.path.join(folder, "runtime"), 0o700)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TOVREL_STANDIN_DISPLAYS")}
    bus = subprocess.Popen(
        ["dbus-daemon", "--nofork",
         "--config-file=" + os.path.join(root, "tests", "support", "dbus-session.conf"),
         "--address=unix:path=" + os.path.join(folder, "bus"), "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    address = bus.stdout.readline().decode().strip()
    environment.update({
        "DBUS_SESSION_BUS_ADDRESS": address,
        "HOME": os.path.join(folder, "home"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "GSETTINGS_BACKEND": "memory",
    })
    command = ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=tovrel-bench"]
    for size in SIZES:
        command += ["--virtual-monitor", size]
    with open(os.path.join(folder, "mutter.log"), "wb") as log:
        mutter = subprocess.Popen(command, stdout=log, stderr=log, env=environment)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        shown = subprocess.run(gdbus("GetCurrentState"), env=environment,
                               capture_output=True, text=True)
        if shown.returncode == 0 and shown.stdout.count("'is-current'") == len(SIZES):
            return bus, mutter, environment
        time.sleep(0.05)
    stop(bus, mutter)
    sys.exit("mutter: the private Mutter did not start; see " + folder + "/mutter.log")


def stop(*processes):
    for process in processes:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(command, environment):
    subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, check=True)


def timed(commands, environment, between=None):
    """Wall time of the commands run one after the other; `between` runs between two of them,
    untimed."""
    total = 0.0
    for number, command in enumerate(commands):
        if between and number > 0:
            between()
        started = time.perf_counter()
        run(command, environment)
        total += time.perf_counter() - started
    return total


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build", "bin", "tovrel-layout"))
    parser.add_argument("--runs", type=int, default=30)
    arguments = parser.parse_args()
    for tool in ("mutter", "gdbus", "dbus-daemon"):
        if shutil.which(tool) is None:
            sys.exit(f"mutter: {tool} is missing (scripts/setup installs it)")

    folder = tempfile.mkdtemp(prefix="tovrel-mutter-bench-")
    bus, mutter, environment = start_mutter(root, folder)
    pacing = os.path.join(folder, "data", "Tovrel", "display-switch.json")

    def forget_last_switch_off():
        os.makedirs(os.path.dirname(pacing), exist_ok=True)
        with open(pacing, "w") as out:
            json.dump({"lastOff": 1000}, out)

    try:
        serial = subprocess.run(gdbus("GetCurrentState"), env=environment,
                                capture_output=True, text=True, check=True).stdout
        serial = serial.split(",")[0].split()[-1]
        apply = [gdbus("ApplyMonitorsConfig", serial, "1", config, "{}")
                 for config in PAIR_CONFIGS]
        run(apply[-1], environment)  # the world: Meta-0 main
        program = arguments.program
        # The session display is the one to the right of the main one.
        shown = json.loads(subprocess.run([program, "snapshot", "--json"], env=environment,
                                          capture_output=True, text=True, check=True).stdout)
        session_id = str(next(screen["id"] for screen in shown["screens"]
                              if screen["x"] == 1512))
        snapshot = subprocess.run([program, "snapshot", "--session", session_id],
                                  env=environment, capture_output=True, text=True,
                                  check=True).stdout.strip()
        census = [[program, "snapshot"]]
        shell_census = [gdbus("GetCurrentState")]
        pair = [[program, "exclusive", session_id, snapshot], [program, "restore", snapshot]]
        shell_pair = apply
        shell_two = [apply[0], apply[-1]]
        for commands in (census, shell_census):  # warm the file cache once
            timed(commands, environment)
        figures = {name: [] for name in ("census", "shell_census", "pair", "shell_pair",
                                         "shell_two")}
        for _ in range(arguments.runs):
            figures["census"].append(timed(census, environment))
            figures["shell_census"].append(timed(shell_census, environment))
            figures["pair"].append(timed(pair, environment, forget_last_switch_off))
            figures["shell_pair"].append(timed(shell_pair, environment))
            figures["shell_two"].append(timed(shell_two, environment))
        check = subprocess.run([program, "is-restored", snapshot], env=environment,
                               capture_output=True, text=True)
        if check.returncode != 0:
            sys.exit("mutter: the pair did not leave the saved arrangement: " + check.stdout)
    finally:
        stop(mutter, bus)
        shutil.rmtree(folder, ignore_errors=True)

    ms = {name: statistics.median(values) * 1000 for name, values in figures.items()}
    census_ratio = ms["census"] / ms["shell_census"]
    change_ratio = ms["pair"] / ms["shell_pair"]
    print(f"headless Mutter, three virtual monitors, {arguments.runs} runs each, "
          "median wall time from exec to exit")
    print(f"  tovrel-layout snapshot                    {ms['census']:8.1f} ms")
    print(f"  gdbus GetCurrentState                     {ms['shell_census']:8.1f} ms")
    print(f"  tovrel-layout exclusive + restore         {ms['pair']:8.1f} ms")
    print(f"  gdbus ApplyMonitorsConfig, the same four  {ms['shell_pair']:8.1f} ms")
    print(f"  gdbus ApplyMonitorsConfig, first and last {ms['shell_two']:8.1f} ms  (no goal)")
    met = census_ratio <= GOAL_RATIO and change_ratio <= GOAL_RATIO
    for name, ratio in (("census ratio", census_ratio), ("change ratio", change_ratio)):
        verdict = "met" if ratio <= GOAL_RATIO else "MISSED"
        print(f"  {name:40s} {ratio:8.3f}   (goal at most {GOAL_RATIO}: {verdict})")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
