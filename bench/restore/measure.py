#!/usr/bin/env python3
"""Times the built TovrelRestore as the host app sees it, against the stand-in display server.

  bench/restore/measure.py [--program PATH] [--runs N] [--idle SECONDS] [--startup-only]

Figures: exec to the ready line, and beside it, in the same runs taken in turn, exec of
/bin/echo to its line: the ratio of the two medians is the start-up cost of the guard beyond
that of the smallest program; the heartbeat pipe closing to the first restore call and to
exit; CPU time over an idle watch; peak resident memory. Each run has its own stand-in state
file and Application Support folder in a temporary folder, so nothing of the user's is touched.

The first restore call is seen through the stand-in: the state file makes the first listing of
displays fail once, so the guard writes its failure line the moment restore starts.
"""

import argparse
import base64
import json
import os
import select
import signal
import statistics
import sys
import tempfile
import threading
import time

GOALS = {
    "ready": 5.0,  # ms from exec
    "recovery": 5.0,  # ms from the pipe closing to the first restore call
    "idle_cpu": 0.1,  # per cent over the idle watch
    "peak_rss": 4096,  # KiB
    "ready_vs_echo": 1.5,  # exec -> ready over exec -> /bin/echo's line, medians
}

ECHO = "/bin/echo"

SNAPSHOT = {"main": 1, "sessionDisplay": 5,
            "screens": [{"id": 1, "x": 0, "y": 0}, {"id": 5, "x": 1512, "y": 0}]}

# The host app has entered the exclusive mode: display 1 off, the session display 5 main.
EXCLUSIVE = {
    "main": 5, "skyLight": True,
    "displays": [
        {"id": 1, "x": -1512, "y": 0, "width": 1512, "height": 982, "online": False},
        {"id": 5, "x": 0, "y": 0, "width": 1366, "height": 1024, "online": True},
    ],
    "beginWithoutHandle": False, "faults": [], "journal": [],
}

FAIL_FIRST_LISTING = {"call": "CGGetOnlineDisplayList", "code": 1000, "count": 1}


def now_ms():
    return time.monotonic_ns() / 1e6


class Guard:
    """One TovrelRestore with pipes on its three standard streams, in a folder of its own."""

    def __init__(self, program, faults=()):
        self.folder = tempfile.TemporaryDirectory(prefix="tovrel-bench-")
        state = dict(EXCLUSIVE, faults=list(faults))
        state_path = os.path.join(self.folder.name, "displays.json")
        with open(state_path, "w") as out:
            json.dump(state, out)
        env = dict(os.environ, TOVREL_STANDIN_DISPLAYS=state_path,
                   XDG_DATA_HOME=os.path.join(self.folder.name, "data"))
        argument = base64.b64encode(json.dumps(SNAPSHOT).encode()).decode()
        stdin_r, self.stdin = os.pipe()
        self.stdout, stdout_w = os.pipe()
        self.stderr, stderr_w = os.pipe()
        actions = [(os.POSIX_SPAWN_DUP2, stdin_r, 0), (os.POSIX_SPAWN_DUP2, stdout_w, 1),
                   (os.POSIX_SPAWN_DUP2, stderr_w, 2)]
        for fd in (self.stdin, self.stdout, self.stderr):
            os.set_inheritable(fd, False)
        self.started = now_ms()
        self.pid = os.posix_spawn(program, [program, argument], env, file_actions=actions,
                                  setsigdef=(signal.SIGPIPE,))
        for fd in (stdin_r, stdout_w, stderr_w):
            os.close(fd)
        self.peak = 0

    def read_line(self, fd, timeout=10.0):
        """The first line on `fd` and the time its last byte came."""
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise RuntimeError("no line within %.0f s" % timeout)
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError("stream ended after %r" % data)
            data += chunk
        return data, now_ms()

    def cpu_ns(self):
        """CPU time of every thread of the guard so far, in nanoseconds."""
        total = 0
        for task in os.listdir("/proc/%d/task" % self.pid):
            with open("/proc/%d/task/%s/schedstat" % (self.pid, task)) as stat:
                total += int(stat.read().split()[0])
        return total

    def peak_kib(self):
        """The guard's resident high-water mark so far (VmHWM), or 0 once it has exited."""
        try:
            with open("/proc/%d/status" % self.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def wait(self, sample_peak=False):
        """Waits for the exit; with sample_peak, reads VmHWM every few ms until then, since
        the exit status's maximum resident size also counts the spawning process's memory."""
        self.peak = 0
        while sample_peak:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.ended = now_ms()
                return os.waitstatus_to_exitcode(status)
            self.peak = max(self.peak, self.peak_kib())
            time.sleep(0.003)
        _, status = os.waitpid(self.pid, 0)
        self.ended = now_ms()
        return os.waitstatus_to_exitcode(status)

    def kill(self):
        self.peak = self.peak_kib()
        os.kill(self.pid, signal.SIGKILL)
        self.wait()

    def close(self):
        for fd in (self.stdin, self.stdout, self.stderr):
            try:
                os.close(fd)
            except OSError:
                pass
        self.folder.cleanup()


def summary(values, unit):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
    return "median %.2f %s, p90 %.2f %s, max %.2f %s (%d runs)" % (
        statistics.median(values), unit, p90, unit, values[-1], unit, len(values))


def echo_line_ms():
    """Wall time from exec of /bin/echo to its line on a pipe, as the guard's ready line is read."""
    out_r, out_w = os.pipe()
    os.set_inheritable(out_r, False)
    started = now_ms()
    pid = os.posix_spawn(ECHO, [ECHO, "ready"], os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out_w, 1)])
    os.close(out_w)
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(out_r, 64)
        if not chunk:
            break
        data += chunk
    at = now_ms()
    os.close(out_r)
    os.waitpid(pid, 0)
    assert data == b"ready\n", data
    return at - started


def measure_ready(program, runs, peaks, echo=None):
    """Wall time from exec to the ready line, and the CPU time the guard used for it; with a list
    in `echo`, an exec of /bin/echo before each run, so both see the same machine."""
    times, cpu = [], []
    for _ in range(runs):
        if echo is not None:
            echo.append(echo_line_ms())
        guard = Guard(program)
        try:
            line, at = guard.read_line(guard.stdout)
            assert line == b"ready\n", line
            times.append(at - guard.started)
            cpu.append(guard.cpu_ns() / 1e6)  # after the line it only sleeps in poll
            guard.kill()
            peaks.append(guard.peak)
        finally:
            guard.close()
    return times, cpu


def measure_loading(program, runs):
    """Exec to exit of the program refusing to start (no argument): loading the program and its
    libraries, the floor under the ready line on this machine."""
    times = []
    for _ in range(runs):
        started = now_ms()
        pid = os.posix_spawn(program, [program], os.environ)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 2
        times.append(now_ms() - started)
    return times


def measure_recovery_start(program, runs, peaks):
    times = []
    for _ in range(runs):
        guard = Guard(program, faults=[FAIL_FIRST_LISTING])
        try:
            guard.read_line(guard.stdout)
            time.sleep(0.3)  # the watch is asleep in poll, as it is when a host really dies
            closed = now_ms()
            os.close(guard.stdin)
            line, at = guard.read_line(guard.stderr)
            assert line.startswith(b"Tovrel recovery: Read displays failed"), line
            times.append(at - closed)
            assert guard.wait() == 0
        finally:
            guard.close()
    return times


def measure_recovery_exit(program, runs, peaks):
    times = []
    for _ in range(runs):
        guard = Guard(program)
        try:
            guard.read_line(guard.stdout)
            time.sleep(0.3)
            closed = now_ms()
            os.close(guard.stdin)
            status = guard.wait()
            assert status == 0, status
            times.append(guard.ended - closed)
        finally:
            guard.close()
    return times


def measure_idle(program, seconds, peaks):
    guard = Guard(program)
    try:
        guard.read_line(guard.stdout)
        stop = threading.Event()

        def heartbeat():
            while not stop.wait(2.0):
                os.write(guard.stdin, b"h")

        beating = threading.Thread(target=heartbeat)
        beating.start()
        time.sleep(0.5)
        cpu_before, wall_before = guard.cpu_ns(), time.monotonic_ns()
        time.sleep(seconds)
        cpu_after, wall_after = guard.cpu_ns(), time.monotonic_ns()
        idle_peak = guard.peak_kib()
        stop.set()
        beating.join()
        # Then the host goes: the peak of the whole life, recovery included.
        os.close(guard.stdin)
        assert guard.wait(sample_peak=True) == 0
        peaks.append(guard.peak)
        return cpu_after - cpu_before, wall_after - wall_before, idle_peak
    finally:
        guard.close()


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_program = os.path.join(root, "build-restore", "bin", "TovrelRestore")
    if not os.access(default_program, os.X_OK):
        default_program = os.path.join(root, "build", "bin", "TovrelRestore")
    parser.add_argument("--program", default=default_program)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of idle watching")
    parser.add_argument("--startup-only", action="store_true",
                        help="only exec -> ready beside /bin/echo")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s (build it, or give --program)" % args.program)

    peaks = []
    with open("/proc/loadavg") as load:
        load_average = load.read().split()[0]
    # A few runs first, unmeasured, so that both programs start from the page cache.
    measure_ready(args.program, 3, [], [])
    echo = []
    ready, ready_cpu = measure_ready(args.program, args.runs, peaks, echo)
    ratio = statistics.median(ready) / statistics.median(echo)

    def verdict(ok):
        return "ok" if ok else "MISSED"

    def print_startup():
        print("exec -> ready line:             %s  [goal <= %.0f ms: %s]" % (
            summary(ready, "ms"), GOALS["ready"],
            verdict(statistics.median(ready) <= GOALS["ready"])))
        print("  CPU time used up to it:       %s" % summary(ready_cpu, "ms"))
        print("exec -> line of %s:      %s  (in turn with the guard's runs)" % (
            ECHO, summary(echo, "ms")))
        print("ready / echo (medians):         %.2f  [goal <= %.1f: %s]" % (
            ratio, GOALS["ready_vs_echo"], verdict(ratio <= GOALS["ready_vs_echo"])))

    if args.startup_only:
        print("TovrelRestore: %s (load average %s on %d cores)" % (
            args.program, load_average, os.cpu_count()))
        print_startup()
        return
    loading = measure_loading(args.program, args.runs)
    start = measure_recovery_start(args.program, args.runs, peaks)
    finish = measure_recovery_exit(args.program, max(5, args.runs // 3), peaks)
    cpu_ns, wall_ns, idle_hwm = measure_idle(args.program, args.idle, peaks)
    idle_cpu = 100.0 * cpu_ns / wall_ns
    peak = max(peaks)

    print("TovrelRestore: %s (load average %s on %d cores)" % (
        args.program, load_average, os.cpu_count()))
    print("exec -> exit 2, no argument:    %s  (loading only: the floor)" % summary(loading, "ms"))
    print_startup()
    print("pipe closed -> first restore:   %s  [goal <= %.0f ms: %s]" % (
        summary(start, "ms"), GOALS["recovery"],
        verdict(statistics.median(start) <= GOALS["recovery"])))
    print("pipe closed -> exit 0:          %s  (restore, 0.3 s pause, check)" % summary(
        finish, "ms"))
    print("idle CPU over %.0f s:            %.4f %% (%.2f ms)  [goal < %.1f %%: %s]" % (
        wall_ns / 1e9, idle_cpu, cpu_ns / 1e6, GOALS["idle_cpu"],
        verdict(idle_cpu < GOALS["idle_cpu"])))
    print("peak resident memory (VmHWM):   %d KiB, recovery included (%d KiB while idle)  "
          "[goal < %d KiB: %s]" % (peak, idle_hwm, GOALS["peak_rss"],
                                   verdict(peak < GOALS["peak_rss"])))


if __name__ == "__main__":
    main()
