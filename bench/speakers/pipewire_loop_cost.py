#!/usr/bin/env python3
"""serve's PipeWire nodes beside PipeWire's own loopback, in one graph, on a private desktop stack.

  bench/speakers/pipewire_loop_cost.py [--build build] [--seconds 5] [--quanta 64 256 1024] [--rounds 1]
  bench/speakers/pipewire_loop_cost.py --debian13 [--seconds 5] [--quanta 64 256 1024] [--rounds 1]

With --debian13 (as root), the same inside the Debian 13 root of scripts/debian13-root: the audio
host and the cost program are built there against its PipeWire (1.4) and run with its own
PipeWire, WirePlumber 0.5 and pipewire-pulse.

Starts a session bus, PipeWire, WirePlumber and pipewire-pulse of its own (temporary runtime,
home, configuration, state and data folders; nothing of the user's is touched), then serve with
the built module and `pw-loopback` made into a sink and a source as serve's microphone is. At
each quantum (forced with pw-metadata) the same noise is played into both sinks with paplay and
recorded from both sources with parec, and the server's profiler gives each node's cost per
cycle (BUSY in pw-top: from its wake-up to its finish) and the cycles in which it was late.
A loop's cost is its sink's plus its source's; each is shown too. Goal: serve's loop at most 0.75 times PipeWire's
own at every quantum, and no more late cycles than it.

A node's cost is mostly the server's wake-ups of the next nodes, which on a busy or virtual machine
vary twofold from one run to the next. Both loops are made alike: on PipeWire 1.x the sink's turn
(its adapter's copy into the stream's buffer, the callback, the source's trigger: an eventfd
write) and then the source's own turn (the eventfd read, the callback, the adapter's copy out);
on 0.3 the trigger runs the source within the sink's turn, its wake-ups of the recorder and of the
driver included. pw-loopback's sink callback only triggers and its source copies; serve's sink
also runs the device's IO cycle, whose own cost build/bin/device_cycle_bench gives, so that
serve's loop costs pw-loopback's plus that cycle. --rounds N goes through the quanta N times, one after the
other, and gives for each quantum the round with the median ratio (the higher of the two middle
ones for an even N), and the ratio of every round.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 0.75
OURS = ("tovrel_microphone_sink", "tovrel_microphone")
THEIRS = ("bench_loopback_sink", "bench_loopback_source")


class Stack:
    """The desktop's sound stack in a temporary folder, stopped and removed on exit."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tovrel-bench-pw-")
        for folder in ("config", "home/state", "home/data"):
            os.makedirs(os.path.join(self.root, folder))
        self.env = dict(os.environ)
        self.env.update({
            "XDG_RUNTIME_DIR": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_STATE_HOME": os.path.join(self.root, "home/state"),
            "XDG_DATA_HOME": os.path.join(self.root, "home/data"),
            "HOME": os.path.join(self.root, "home"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "bus"),
            "PULSE_SERVER": "unix:" + os.path.join(self.root, "pulse/native"),
            "PIPEWIRE_REMOTE": "pipewire-0",
        })
        self.programs = []

    def start(self, *command, stdout=subprocess.DEVNULL):
        program = subprocess.Popen(command, env=self.env, stdout=stdout,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.programs.append(program)
        return program

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              check=True, timeout=30).stdout

    def wait_for(self, path):
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.root, path)):
            if time.monotonic() > deadline:
                raise RuntimeError(path + " did not appear")
            time.sleep(0.01)

    def up(self):
        self.start("dbus-daemon", "--session", "--nofork",
                   "--address=unix:path=" + os.path.join(self.root, "bus"))
        self.wait_for("bus")
        self.start("pipewire")
        self.wait_for("pipewire-0")
        self.start("wireplumber")
        self.start("pipewire-pulse")
        self.wait_for("pulse/native")
        self.until(lambda: self.run("wpctl", "status") is not None)

    def until(self, condition):
        deadline = time.monotonic() + 30
        while True:
            try:
                if condition():
                    return
            except subprocess.CalledProcessError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("timed out")
            time.sleep(0.05)

    def stop(self, program):
        if program.poll() is None:
            program.send_signal(signal.SIGINT)
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()

    def down(self):
        for program in reversed(self.programs):
            self.stop(program)
        shutil.rmtree(self.root, ignore_errors=True)


def write_noise(path, seconds):
    """48 kHz stereo 32-bit float WAV of noise, written by hand (no extra module)."""
    import random
    random.seed(5)
    frames = 48000 * seconds
    data = struct.pack("<%df" % (2 * frames), *(random.uniform(-0.5, 0.5) for _ in range(2 * frames)))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 2,
                         48000, 48000 * 8, 8, 32, b"data", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


def node_costs(stack, program, seconds, names):
    output = stack.run(program, str(seconds), *names)
    costs = {}
    for line in output.splitlines():
        fields = line.split()
        values = dict(zip(fields[1::2], fields[2::2]))
        costs[fields[0]] = {key: float(value) for key, value in values.items()}
    return costs


SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLACE = "opt/tovrel-loop-cost"  # inside the Debian 13 root


def run_in_debian13(args):
    """Builds the audio host and the cost program inside the Debian 13 root and runs this
    benchmark there, in mount and process namespaces of its own."""
    root = subprocess.run([os.path.join(SOURCE, "scripts", "debian13-root"), "--check"],
                          capture_output=True, text=True)
    if root.returncode != 0 or os.geteuid() != 0:
        print("the Debian 13 root is not made (scripts/debian13-root) or this is not root")
        return 1
    root = root.stdout.strip()
    place = os.path.join(root, PLACE)
    source = os.path.join(place, "src")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    for part in ["CMakeLists.txt", "cmake", "platform", "speakers", "tools", "bench"]:
        origin = os.path.join(SOURCE, part)
        if os.path.isdir(origin):
            shutil.copytree(origin, os.path.join(source, part), symlinks=True)
        else:
            shutil.copy2(origin, os.path.join(source, part))
    shutil.copy2(os.path.abspath(__file__), os.path.join(place, "pipewire_loop_cost.py"))
    inside = "/" + PLACE
    # The root has no benchmark library: the cost program alone is added to the audio build.
    with open(os.path.join(place, "node_cost.cmake"), "w") as extra:
        extra.write(f"add_executable(pipewire_node_cost {inside}/src/bench/speakers/pipewire_node_cost.cpp)\n"
                    "target_link_libraries(pipewire_node_cost PRIVATE tovrel_audio_host_pipewire)\n"
                    "target_compile_features(pipewire_node_cost PRIVATE cxx_std_23)\n"
                    f"set_target_properties(pipewire_node_cost PROPERTIES RUNTIME_OUTPUT_DIRECTORY {inside}/build/bin)\n")
    build = (f"cmake -S {inside}/src -B {inside}/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
             "-DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCHMARKS=OFF -DTOVREL_BUILD_DISPLAY=OFF "
             f"-DCMAKE_PROJECT_INCLUDE={inside}/node_cost.cmake >/dev/null && cmake --build "
             f"{inside}/build --target tovrel-audio-host TovrelSpeakers pipewire_node_cost >/dev/null")
    if subprocess.run(["chroot", root, "/bin/sh", "-c", build]).returncode != 0:
        print("building in the Debian 13 root failed")
        return 1
    command = ["unshare", "--mount", "--pid", "--fork", "--mount-proc=" + os.path.join(root, "proc"),
               "chroot", root, "/usr/bin/python3", inside + "/pipewire_loop_cost.py", "--build",
               inside + "/build", "--seconds", str(args.seconds), "--rounds", str(args.rounds),
               "--quanta"]
    return subprocess.run(command + [str(q) for q in args.quanta]).returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--quanta", type=int, nargs="+", default=[64, 256, 1024])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--debian13", action="store_true")
    args = parser.parse_args()
    if args.debian13:
        return run_in_debian13(args)
    host = os.path.abspath(os.path.join(args.build, "bin/tovrel-audio-host"))
    module = os.path.abspath(os.path.join(args.build, "lib/TovrelSpeakers.so"))
    cost_program = os.path.abspath(os.path.join(args.build, "bin/pipewire_node_cost"))

    stack = Stack()
    results = []
    try:
        stack.up()
        serve = stack.start(host, "serve", module, "--pipewire", stdout=subprocess.PIPE)
        if b"running:" not in serve.stdout.readline() + serve.stdout.readline():
            raise RuntimeError("serve did not start")
        stack.start("pw-loopback",
                    "--capture-props=media.class=Audio/Sink node.name=" + THEIRS[0],
                    "--playback-props=media.class=Audio/Source node.name=" + THEIRS[1])
        stack.until(lambda: THEIRS[0] in stack.run("pactl", "list", "short", "sinks"))
        noise = os.path.join(stack.root, "noise.wav")
        write_noise(noise, args.seconds + 3)
        for quantum in [q for _ in range(max(1, args.rounds)) for q in args.quanta]:
            stack.run("pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum))
            clients = []
            for sink, source in ((OURS[0], OURS[1]), (THEIRS[0], THEIRS[1])):
                clients.append(stack.start("parec", "-d", source, "--format=float32le",
                                           "--rate=48000", "--channels=2", "--latency-msec=100"))
                clients.append(stack.start("paplay", "-d", sink, noise))
            time.sleep(1.0)  # every stream linked and running
            costs = node_costs(stack, cost_program, args.seconds, OURS + THEIRS)
            for client in clients:
                stack.stop(client)
            ours = sum(costs[name]["busy-mean-us"] for name in OURS)
            theirs = sum(costs[name]["busy-mean-us"] for name in THEIRS)
            results.append({
                "quantum": quantum, "ours": ours, "theirs": theirs,
                "parts": [costs[name]["busy-mean-us"] for name in OURS + THEIRS],
                "ratio": ours / theirs if theirs > 0 else float("inf"),
                "ours_late": sum(costs[name]["late"] for name in OURS),
                "theirs_late": sum(costs[name]["late"] for name in THEIRS),
                "cycles": costs[OURS[0]]["cycles"],
            })
        stack.run("pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0")
    finally:
        stack.down()

    version = subprocess.run(["pipewire", "--version"], capture_output=True, text=True).stdout
    print(" ".join(line.strip() for line in version.splitlines() if "libpipewire" in line))
    print("quantum  cycles  serve's loop (us/cycle)  pw-loopback (us/cycle)  ratio  late: serve / pw-loopback"
          "  (sink + source: serve's, pw-loopback's)")
    met = True
    rounds = {}
    for r in results:
        rounds.setdefault(r["quantum"], []).append(r)
    results = []
    for quantum, measured in rounds.items():
        ordered = sorted(measured, key=lambda r: r["ratio"])
        results.append(dict(ordered[len(ordered) // 2], rounds=[r["ratio"] for r in measured]))
    for r in results:
        print("%7d  %6d  %23.2f  %22.2f  %5.2f  %d / %d  (%.2f + %.2f, %.2f + %.2f)" % (
            r["quantum"], r["cycles"], r["ours"], r["theirs"], r["ratio"], r["ours_late"],
            r["theirs_late"], *r["parts"]))
        if len(r["rounds"]) > 1:
            print("         ratio in each round: " + " ".join("%.2f" % ratio for ratio in r["rounds"]))
        met = met and r["ratio"] <= GOAL_RATIO and r["ours_late"] <= r["theirs_late"]
    print("goal (at most %.2f times, no more late cycles) %s" % (GOAL_RATIO, "met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
