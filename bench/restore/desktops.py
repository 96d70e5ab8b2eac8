#!/usr/bin/env python3
"""The display services on every desktop beside the desktop's own tools, in one run.

  bench/restore/desktops.py [--build DIR] [--runs N] [--servers NAME,...] [--no-callgrind]
                            [--callgrind-only | --callgrind-operations | --calls |
                             --system-calls]

Starts each private server in turn (Xorg with the dummy driver, Mutter 43 and 48.7 headless,
KWin 5.27 and 6.3 virtual, sway 1.10 headless; the Debian 13 ones from the root that
scripts/debian13-root makes), each with three outputs and its own folders, and stops it before
the next. On each, in interleaved rounds so that both sides of a pair see the same machine:

  ready   TovrelRestore from exec to its "ready" line  beside  an exec of /bin/echo to its line
  census  `tovrel-layout snapshot`, `tovrel-layout show`  beside  the server's own query tool
          (xrandr --current, gdbus GetCurrentState, kscreen-doctor -o, wlr-randr)
  change  `tovrel-layout exclusive` then `tovrel-layout restore` (the pacing file set to an old
          switch-off between the two, untimed, so that restore does not wait)  beside  the
          server's tool switching the same outputs off and on again (xrandr twice, gdbus
          ApplyMonitorsConfig twice, kscreen-doctor twice, wlr-randr twice)

Each ratio is ours over theirs of the medians of wall time from exec to exit (to the line for
"ready"); the spread is the 10th to 90th percentile of the ratios of the single rounds. Client
CPU (user + system of the process, from wait4) is given beside. And once per server, the
instructions TovrelRestore runs to "ready" under callgrind, which repeat exactly whatever the
load: the figure to follow on a shared machine. Each line ends MET or MISSED against its goal.
--callgrind-operations gives instead the client's instructions for each operation beside the
server's tool's, as exactly repeatable. --calls counts instead what each of `exclusive` and
`restore` asks of the server: on Mutter the bus calls by method (dbus-monitor), on X the
connections it opens (strace), where the tools are there. --system-calls gives, from strace, what
each operation waits on: connections made, waits for an answer (poll), files made durable
(fsync), and all system calls, ours beside the server's tool's.

Needs root (Xorg, the chroot of the Debian 13 servers, sway as nobody). Not a test: it asserts
nothing; its exit status is 0 whether or not the goals are met, 1 when a server did not start.
"""

import argparse
import base64
import glob
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

GOALS = {"ready": 1.5, "census": 1.0, "change": 1.0}
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEBIAN13 = os.environ.get("TOVREL_DEBIAN13_ROOT", "/var/cache/tovrel/debian13-root")
FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
           "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
           "XDG_STATE_HOME", "QT_QPA_PLATFORM", "TOVREL_STANDIN_DISPLAYS", "LD_PRELOAD")
# Any well-formed snapshot: the guard says "ready" before it compares it with anything.
GUARD_SNAPSHOT = base64.b64encode(json.dumps(
    {"main": 1, "sessionDisplay": 5,
     "screens": [{"id": 1, "x": 0, "y": 0}, {"id": 5, "x": 1512, "y": 0}]}).encode()).decode()


def clean_environment():
    return {k: v for k, v in os.environ.items() if k not in FOREIGN}


def wait_for(check, limit, what, process=None):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(what + ": the server ended at start")
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(what + ": not up within %d s" % limit)


def quiet(command, environment):
    return subprocess.run(command, env=environment, capture_output=True, text=True)


def stop(*processes):
    for process in processes:
        if process is None or process.poll() is not None:
            continue
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Server:
    """One private server: `environment` points a client at it; `query` is its own census tool;
    `peer_off` and `peer_on` switch the first two outputs off and on again; `session` names the
    third output for `tovrel-layout exclusive`."""

    name = ""
    processes = ()

    def stop(self):
        stop(*self.processes)
        shutil.rmtree(self.folder, ignore_errors=True)

    def arrange(self):
        """Puts the saved arrangement (all three on) in place before the rounds."""
        subprocess.run(self.peer_on, env=self.environment, capture_output=True, check=True)


class XServer(Server):
    name = "X (Xorg dummy)"

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tovrel-bench-x-")
        read_end, write_end = os.pipe()
        os.makedirs(os.path.join(self.folder, "conf.d"))
        self.server = subprocess.Popen(
            ["Xorg", "-config", os.path.join(ROOT, "tests", "support", "xorg-dummy.conf"),
             "-configdir", os.path.join(self.folder, "conf.d"),
             "-logfile", os.path.join(self.folder, "log"), "-noreset", "-nolisten", "tcp",
             "-displayfd", str(write_end)],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes = (self.server,)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as ready:
            number = ready.readline().decode().strip()
        if not number:
            raise RuntimeError("Xorg did not start; see " + self.folder + "/log")
        self.environment = clean_environment()
        self.environment.update(DISPLAY=":" + number,
                                XDG_DATA_HOME=os.path.join(self.folder, "data"))
        self.query = ["xrandr", "--current"]
        self.peer_off = ["xrandr", "--output", "DUMMY0", "--off", "--output", "DUMMY1", "--off",
                         "--output", "DUMMY2", "--pos", "0x0", "--primary"]
        self.peer_on = ["xrandr", "--output", "DUMMY1", "--auto", "--pos", "0x0",
                        "--output", "DUMMY0", "--auto", "--pos", "1920x0", "--primary",
                        "--output", "DUMMY2", "--auto", "--pos", "3432x0"]
        self.session = "DUMMY2"


def root_folder(prefix):
    """A folder inside the Debian 13 root, seen at the same path less the root from inside."""
    os.makedirs(os.path.join(DEBIAN13, "tmp"), exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=os.path.join(DEBIAN13, "tmp"))


def session_bus(folder, environment, config=None):
    command = ["dbus-daemon", "--nofork", "--nopidfile",
               "--address=unix:path=" + os.path.join(folder, "bus"), "--print-address=1"]
    command.insert(1, "--config-file=" + config if config else "--session")
    bus = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           env=environment)
    return bus, bus.stdout.readline().decode().strip()


def debian13_path():
    return os.path.join(ROOT_BUILD, "debian13-bin") + os.pathsep + os.environ.get("PATH", "")


class Mutter(Server):
    DESTINATION = "org.gnome.Mutter.DisplayConfig"
    MODES = {"Meta-0": "1512x982@60.000", "Meta-1": "1920x1080@60.000",
             "Meta-2": "1366x1024@60.000"}

    def __init__(self, debian13):
        self.name = "Mutter 48.7" if debian13 else "Mutter 43"
        self.folder = root_folder("tovrel-bench-mutter-") if debian13 else tempfile.mkdtemp(
            prefix="tovrel-bench-mutter-")
        for sub in ("runtime", "home", "cache", "config", "data"):
            os.makedirs(os.path.join(self.folder, sub))
        os.chmod(os.path.join(self.folder, "runtime"), 0o700)
        base = clean_environment()
        self.bus, address = session_bus(
            self.folder, base, os.path.join(ROOT, "tests", "support", "dbus-session.conf"))
        server_environment = dict(
            base, DBUS_SESSION_BUS_ADDRESS=address, HOME=os.path.join(self.folder, "home"),
            XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"),
            XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
            XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
            XDG_DATA_HOME=os.path.join(self.folder, "data"), GSETTINGS_BACKEND="memory")
        if debian13:
            server_environment["PATH"] = debian13_path()
        command = ["mutter", "--headless", "--wayland", "--no-x11",
                   "--wayland-display=tovrel-bench"]
        for size in ("1512x982", "1920x1080", "1366x1024"):
            command += ["--virtual-monitor", size]
        with open(os.path.join(self.folder, "mutter.log"), "wb") as log:
            self.mutter = subprocess.Popen(command, stdout=log, stderr=log, env=server_environment)
        self.processes = (self.mutter, self.bus)
        # A client of Mutter sees its bus; the rest of the session does not matter here.
        self.environment = dict(base, DBUS_SESSION_BUS_ADDRESS=address,
                                XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"),
                                XDG_DATA_HOME=os.path.join(self.folder, "data"))
        self.query = self.gdbus("GetCurrentState")
        wait_for(lambda: quiet(self.query, self.environment).stdout.count("'is-current'") == 3,
                 30, self.name, self.mutter)
        state = quiet(self.query, self.environment).stdout
        serial = state.split(",")[0].split()[-1]
        alone = "[" + self.logical(0, 0, True, "Meta-2") + "]"
        saved = "[" + ", ".join([self.logical(1920, 0, True, "Meta-0"),
                                 self.logical(0, 0, False, "Meta-1"),
                                 self.logical(3432, 0, False, "Meta-2")]) + "]"
        self.peer_off = self.gdbus("ApplyMonitorsConfig", serial, "1", alone, "{}")
        self.peer_on = self.gdbus("ApplyMonitorsConfig", serial, "1", saved, "{}")
        self.session = "Meta-2"

    def gdbus(self, method, *arguments):
        return ["gdbus", "call", "--session", "--dest", self.DESTINATION, "--object-path",
                "/org/gnome/Mutter/DisplayConfig", "--method",
                f"{self.DESTINATION}.{method}", *arguments]

    def logical(self, x, y, primary, connector):
        return (f"({x}, {y}, 1.0, uint32 0, {'true' if primary else 'false'}, "
                f"[('{connector}', '{self.MODES[connector]}', @a{{sv}} {{}})])")


class KWin(Server):
    WIDTH, HEIGHT = 1366, 1024

    def __init__(self, debian13):
        self.name = "KWin 6.3" if debian13 else "KWin 5.27"
        self.folder = root_folder("tovrel-bench-kwin-") if debian13 else tempfile.mkdtemp(
            prefix="tovrel-bench-kwin-")
        for sub in ("home", "runtime", "data"):
            os.makedirs(os.path.join(self.folder, sub))
        os.chmod(os.path.join(self.folder, "runtime"), 0o700)
        base = clean_environment()
        if debian13:
            base["PATH"] = debian13_path()
        self.bus, address = session_bus(self.folder, base)
        base.update(HOME=os.path.join(self.folder, "home"),
                    XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"),
                    DBUS_SESSION_BUS_ADDRESS=address)
        command = ["kwin_wayland", "--virtual", "--socket", "tovrel-bench", "--no-lockscreen",
                   "--no-global-shortcuts", "--no-kactivities", "--width", str(self.WIDTH),
                   "--height", str(self.HEIGHT), "--output-count", "3"]
        with open(os.path.join(self.folder, "kwin.log"), "wb") as log:
            try:
                self.kwin = subprocess.Popen(command, env=base, stdout=log, stderr=log)
            except PermissionError:
                # A container may refuse the binary's file capability; a copy has none.
                os.makedirs(os.path.join(self.folder, "bin"))
                copy = os.path.join(self.folder, "bin", "kwin_wayland")
                shutil.copy(shutil.which("kwin_wayland"), copy)
                self.kwin = subprocess.Popen([copy] + command[1:], env=base, stdout=log,
                                             stderr=log)
        self.processes = (self.kwin, self.bus)
        self.environment = dict(base, WAYLAND_DISPLAY="tovrel-bench", QT_QPA_PLATFORM="wayland",
                                XDG_DATA_HOME=os.path.join(self.folder, "data"))
        self.query = ["kscreen-doctor", "-o"]
        wait_for(lambda: quiet(self.query, self.environment).stdout.count("Output:") == 3, 60,
                 self.name, self.kwin)
        w = self.WIDTH
        self.peer_off = ["kscreen-doctor", "output.Virtual-0.disable", "output.Virtual-1.disable",
                         "output.Virtual-2.position.0,0", "output.Virtual-2.primary"]
        self.peer_on = ["kscreen-doctor", "output.Virtual-0.enable", "output.Virtual-1.enable",
                        "output.Virtual-2.enable", "output.Virtual-0.position.0,0",
                        f"output.Virtual-1.position.{w},0", f"output.Virtual-2.position.{2 * w},0",
                        "output.Virtual-0.primary"]
        self.session = "Virtual-2"


class Sway(Server):
    name = "sway 1.10"
    NOBODY = 65534

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tovrel-bench-sway-", dir=os.path.join(DEBIAN13, "run"))
        os.chmod(self.folder, 0o700)
        os.chown(self.folder, self.NOBODY, self.NOBODY)
        os.chmod(os.path.join(DEBIAN13, "dev", "shm"), 0o1777)
        with open(os.path.join(self.folder, "config"), "w") as config:
            config.write("# no bar, no bindings: only outputs\n")
        inside = "/" + os.path.relpath(self.folder, DEBIAN13)
        with open(os.path.join(self.folder, "compositor.log"), "wb") as log:
            self.sway = subprocess.Popen(
                ["/usr/sbin/chroot", DEBIAN13, "/usr/bin/setpriv", "--reuid=65534",
                 "--regid=65534", "--clear-groups", "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                 "HOME=" + inside, "XDG_RUNTIME_DIR=" + inside, "WLR_BACKENDS=headless",
                 "WLR_HEADLESS_OUTPUTS=3", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                 "sway", "-c", inside + "/config"], stdout=log, stderr=log,
                stdin=subprocess.DEVNULL)
        self.processes = (self.sway,)
        self.data = tempfile.mkdtemp(prefix="tovrel-bench-sway-data-")
        # The clients' runtime folder is their own (the display services keep their record
        # there only in a folder of this user); sway's socket is named by its whole path.
        self.runtime = tempfile.mkdtemp(prefix="tovrel-bench-sway-runtime-")
        self.environment = clean_environment()
        self.environment.update(XDG_RUNTIME_DIR=self.runtime, XDG_DATA_HOME=self.data)
        # wlr-randr of the root needs only libwayland-client: it runs here as it is, one exec
        # like ours, without the chroot's.
        wlr_randr = os.path.join(DEBIAN13, "usr", "bin", "wlr-randr")

        def socket_up():
            sockets = [name for name in os.listdir(self.folder)
                       if name.startswith("wayland-") and not name.endswith(".lock")]
            if sockets:
                self.environment["WAYLAND_DISPLAY"] = os.path.join(self.folder, sockets[0])
                listed = quiet([wlr_randr, "--json"], self.environment).stdout
                try:
                    return len(json.loads(listed)) == 3
                except ValueError:
                    return False
            return False

        wait_for(socket_up, 30, self.name, self.sway)
        self.query = [wlr_randr]
        self.peer_off = [wlr_randr, "--output", "HEADLESS-1", "--off", "--output", "HEADLESS-2",
                         "--off", "--output", "HEADLESS-3", "--pos", "0,0"]
        self.peer_on = [wlr_randr, "--output", "HEADLESS-1", "--on", "--pos", "0,0",
                        "--output", "HEADLESS-2", "--on", "--pos", "1920,0",
                        "--output", "HEADLESS-3", "--on", "--pos", "3840,0"]
        self.session = "HEADLESS-3"

    def stop(self):
        Server.stop(self)
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(self.runtime, ignore_errors=True)


def resolved(command, environment):
    """The command with its program found on the environment's PATH, as a shell would."""
    program = shutil.which(command[0], path=environment.get("PATH")) or command[0]
    return [program] + list(command[1:])


def run_timed(command, environment):
    """Wall seconds from exec to exit and the CPU seconds of the process (user + system)."""
    command = resolved(command, environment)
    started = time.perf_counter()
    pid = os.posix_spawn(command[0], command, environment,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s ended with %d" % (" ".join(command[:3]),
                                                 os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime


def line_timed(command, environment, expected):
    """Wall seconds from exec to the first line on standard output, and the CPU seconds of the
    process; it is killed after the line (a guard would otherwise wait for its host)."""
    command = resolved(command, environment)
    out_r, out_w = os.pipe()
    in_r, in_w = os.pipe()
    os.set_inheritable(out_r, False)
    os.set_inheritable(in_w, False)
    started = time.perf_counter()
    pid = os.posix_spawn(command[0], command, environment,
                         file_actions=[(os.POSIX_SPAWN_DUP2, in_r, 0),
                                       (os.POSIX_SPAWN_DUP2, out_w, 1),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    os.close(out_w)
    os.close(in_r)
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(out_r, 64)
        if not chunk:
            break
        data += chunk
    wall = time.perf_counter() - started
    if data != expected:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise RuntimeError("%s said %r" % (command[0], data))
    # The guard would wait for its host; after its line it only sleeps, so its CPU time at exit
    # is its CPU time to the line. echo has ended by itself.
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    _, _, usage = os.wait4(pid, 0)
    cpu = usage.ru_utime + usage.ru_stime
    os.close(out_r)
    os.close(in_w)
    return wall, cpu


def callgrind_to_ready(guard, environment):
    """Instructions the guard runs from exec to the write of its ready line, and the share of
    them in the dynamic linker."""
    if shutil.which("valgrind") is None:
        return None
    folder = tempfile.mkdtemp(prefix="tovrel-bench-callgrind-")
    out = os.path.join(folder, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
               "--dump-before=*writeStandardOutput*", guard, GUARD_SNAPSHOT]
    process = subprocess.Popen(command, env=environment, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdout.readline()
    process.kill()
    process.wait()
    parts = sorted(glob.glob(out + ".*"))
    try:
        if not parts:
            return None
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100",
                                    parts[0]], capture_output=True, text=True).stdout
        total, linker = None, 0
        for line in annotated.splitlines():
            words = line.split()
            if not words or not words[0][0].isdigit():
                continue
            count = int(words[0].replace(",", ""))
            if "PROGRAM TOTALS" in line:
                total = count
            elif "/ld-linux" in line or "dl-" in line.split(":")[0] or "rtld" in line:
                linker += count
        return (total, linker) if total else None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))]


def pacing_reset(environment):
    path = os.path.join(environment["XDG_DATA_HOME"], "Tovrel", "display-switch.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write('{"lastOff":1000}')


def bench(server, build, runs, with_callgrind):
    environment = server.environment
    layout = os.path.join(build, "bin", "tovrel-layout")
    guard = os.path.join(build, "bin", "TovrelRestore")
    server.arrange()
    snapshot = subprocess.run([layout, "snapshot", "--session", server.session], env=environment,
                              capture_output=True, text=True, check=True).stdout.strip()
    exclusive = [layout, "exclusive", server.session, snapshot]
    restore = [layout, "restore", snapshot]
    pairs = {
        "ready": (lambda: line_timed([guard, GUARD_SNAPSHOT], environment, b"ready\n"),
                  lambda: line_timed(["/bin/echo", "ready"], environment, b"ready\n")),
        "census (snapshot)": (lambda: run_timed([layout, "snapshot"], environment),
                              lambda: run_timed(server.query, environment)),
        "census (show)": (lambda: run_timed([layout, "show"], environment),
                          lambda: run_timed(server.query, environment)),
    }

    def ours_change():
        wall, cpu = run_timed(exclusive, environment)
        pacing_reset(environment)  # untimed: the last switch-off long ago
        more = run_timed(restore, environment)
        return wall + more[0], cpu + more[1]

    def theirs_change():
        first = run_timed(server.peer_off, environment)
        second = run_timed(server.peer_on, environment)
        return first[0] + second[0], first[1] + second[1]

    pairs["change"] = (ours_change, theirs_change)
    for ours, theirs in pairs.values():  # warm the file cache once
        ours()
        theirs()
    figures = {name: ([], []) for name in pairs}
    for _ in range(runs):
        for name, (ours, theirs) in pairs.items():
            figures[name][0].append(ours())
            figures[name][1].append(theirs())
    restored = subprocess.run([layout, "is-restored", snapshot], env=environment,
                              capture_output=True, text=True)
    instructions = callgrind_to_ready(guard, environment) if with_callgrind else None
    echo_instructions = callgrind_to_ready_echo(environment) if with_callgrind else None
    return figures, restored, instructions, echo_instructions


_ECHO_INSTRUCTIONS = {}


def callgrind_to_ready_echo(environment):
    """Instructions of a whole exec of /bin/echo, for scale (measured once)."""
    if "echo" not in _ECHO_INSTRUCTIONS:
        folder = tempfile.mkdtemp(prefix="tovrel-bench-callgrind-")
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                        "/bin/echo", "ready"], env=environment, capture_output=True)
        total = None
        with open(out) as data:
            for line in data:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
        shutil.rmtree(folder, ignore_errors=True)
        _ECHO_INSTRUCTIONS["echo"] = total
    return _ECHO_INSTRUCTIONS["echo"]


def callgrind_whole(command, environment):
    """Instructions of a whole run of `command` under callgrind, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    folder = tempfile.mkdtemp(prefix="tovrel-bench-callgrind-")
    out = os.path.join(folder, "callgrind.out")
    try:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
                       + resolved(command, environment), env=environment, capture_output=True)
        total = None
        for part in glob.glob(out + "*"):
            with open(part) as data:
                for line in data:
                    if line.startswith("summary:") or line.startswith("totals:"):
                        total = max(total or 0, int(line.split()[1]))
        return total
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def per_operation(server, build, measure, names):
    """`measure(command, environment)` of each operation in `names` (snapshot, show, exclusive,
    restore) and of the server's tool doing the same (query, peer off, peer on), from the
    arrangement the server starts with, the pacing reset before each change."""
    environment = server.environment
    layout = os.path.join(build, "bin", "tovrel-layout")
    server.arrange()
    snapshot = subprocess.run([layout, "snapshot", "--session", server.session], env=environment,
                              capture_output=True, text=True, check=True).stdout.strip()
    commands = {"snapshot": [layout, "snapshot"], "show": [layout, "show"],
                "query": server.query,
                "exclusive": [layout, "exclusive", server.session, snapshot],
                "restore": [layout, "restore", snapshot],
                "peer off": server.peer_off, "peer on": server.peer_on}
    counted = {}
    for name in names:
        if name in ("exclusive", "restore"):
            pacing_reset(environment)
        counted[name] = measure(commands[name], environment)
    return counted


def callgrind_operations(server, build):
    """The client's instructions for each operation, ours beside the server's tool, which
    repeat exactly whatever the load."""
    counted = per_operation(server, build, callgrind_whole,
                            ["snapshot", "show", "query", "exclusive", "restore", "peer off",
                             "peer on"])
    if None in counted.values():
        print(f"{server.name}: callgrind gave nothing")
        return
    m = {name: value / 1e6 for name, value in counted.items()}
    print(f"{server.name}: client instructions (M): snapshot {m['snapshot']:.3f}, show "
          f"{m['show']:.3f} / {' '.join(server.query)} {m['query']:.3f}; exclusive "
          f"{m['exclusive']:.3f} + restore {m['restore']:.3f} = "
          f"{m['exclusive'] + m['restore']:.3f} / off {m['peer off']:.3f} + on "
          f"{m['peer on']:.3f} = {m['peer off'] + m['peer on']:.3f}")


def bus_calls(server, command):
    """The method calls `command` makes on the server's session bus, by method name."""
    monitor = subprocess.Popen(["dbus-monitor", "--session", "type='method_call'"],
                               env=server.environment, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    time.sleep(0.5)  # dbus-monitor becomes a monitor only once it has said Hello
    subprocess.run(command, env=server.environment, capture_output=True)
    time.sleep(0.3)
    monitor.terminate()
    out, _ = monitor.communicate()
    counts = {}
    for line in out.splitlines():
        if not line.startswith("method call"):
            continue
        fields = dict(part.split("=", 1) for part in line.split() if "=" in part)
        member = fields.get("member", "")
        if member in ("Hello", "GetCurrentState", "ApplyMonitorsConfig"):
            counts[member] = counts.get(member, 0) + 1
    return counts


def x_connections(server, command):
    """How many connections to the X server `command` opens (connect calls to its socket)."""
    folder = tempfile.mkdtemp(prefix="tovrel-bench-strace-")
    out = os.path.join(folder, "trace")
    try:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=connect", "-o", out]
                       + resolved(command, server.environment), env=server.environment,
                       capture_output=True)
        with open(out) as trace:
            return sum(1 for line in trace if "X11-unix" in line or ".X11" in line)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def calls(server, build):
    """What `exclusive` and `restore` ask of the server, beside the server's tool doing the same."""
    if isinstance(server, Mutter) and shutil.which("dbus-monitor"):
        def count(command, environment):
            counted = bus_calls(server, command)
            return ", ".join(f"{member} {n}" for member, n in sorted(counted.items()))
    elif isinstance(server, XServer) and shutil.which("strace"):
        def count(command, environment):
            return f"{x_connections(server, command)} connections"
    else:
        print(f"{server.name}: no way to count calls here")
        return
    for name, told in per_operation(server, build, count, ["exclusive", "restore"]).items():
        print(f"{server.name}: {name}: {told}")


def system_calls(command, environment):
    """What one run of `command` waits on, from strace: {"connect", "poll", "fsync", "all"}."""
    if shutil.which("strace") is None:
        return None
    folder = tempfile.mkdtemp(prefix="tovrel-bench-strace-")
    out = os.path.join(folder, "strace.out")
    try:
        subprocess.run(["strace", "-f", "-c", "-o", out] + resolved(command, environment),
                       env=environment, capture_output=True)
        counted = {"connect": 0, "poll": 0, "fsync": 0, "all": 0}
        with open(out) as table:
            for line in table:
                words = line.split()
                if len(words) < 5 or not words[3].isdigit():
                    continue
                calls, name = int(words[3]), words[-1]
                if name == "total":
                    counted["all"] = calls
                elif name in counted:
                    counted[name] += calls
                elif name in ("ppoll", "fdatasync"):
                    counted["poll" if name == "ppoll" else "fsync"] += calls
        return counted
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def system_call_counts(server, build):
    """Connections, waits for an answer and durable writes of each operation, ours beside the
    server's tool's."""
    counted = per_operation(server, build, system_calls,
                            ["snapshot", "query", "exclusive", "restore", "peer off", "peer on"])
    if None in counted.values():
        print(f"{server.name}: strace gave nothing")
        return
    print(f"{server.name}: connections / waits for an answer (poll) / fsync / system calls")
    for name, figures in counted.items():
        print(f"  {name:10} {figures['connect']:3} / {figures['poll']:3} / {figures['fsync']:3} / "
              f"{figures['all']:4}")


PEERS = {"ready": "exec of /bin/echo", "census (snapshot)": "own query tool",
         "census (show)": "own query tool", "change": "own tool off, on"}


def report(server, runs, figures, restored, instructions, echo_instructions):
    print(f"{server.name}: {runs} interleaved rounds; ratio of medians of wall time "
          "[10th-90th percentile of the rounds' ratios]; client CPU ratio of medians")
    for name, (ours, theirs) in figures.items():
        goal = GOALS[name.split()[0]]
        wall_ours = statistics.median(w for w, _ in ours)
        wall_theirs = statistics.median(w for w, _ in theirs)
        ratio = wall_ours / wall_theirs
        rounds = [o[0] / t[0] for o, t in zip(ours, theirs)]
        cpu_ours = statistics.median(c for _, c in ours)
        cpu_theirs = statistics.median(c for _, c in theirs)
        cpu = "%.2f" % (cpu_ours / cpu_theirs) if cpu_theirs > 0 else "n/a"
        verdict = "MET" if ratio <= goal else "MISSED"
        print(f"  {name:18} {wall_ours * 1000:8.2f} ms / {wall_theirs * 1000:8.2f} ms "
              f"({PEERS[name]}) = {ratio:5.2f} [{percentile(rounds, 0.1):.2f}-"
              f"{percentile(rounds, 0.9):.2f}]  CPU {cpu}  goal <= {goal}: {verdict}")
    if instructions:
        total, linker = instructions
        scale = f", {total / echo_instructions:.1f} times a whole /bin/echo" if echo_instructions else ""
        print(f"  instructions to ready: {total / 1e6:.3f} M (dynamic linker {linker / total:.0%}"
              f"{scale})")
    print(f"  the saved arrangement at the end: {restored.stdout.strip() or restored.stderr.strip()}")
    sys.stdout.flush()


SERVERS = {
    "x": lambda: XServer(),
    "mutter43": lambda: Mutter(False),
    "mutter48": lambda: Mutter(True),
    "kwin5": lambda: KWin(False),
    "kwin6": lambda: KWin(True),
    "sway": lambda: Sway(),
}

ROOT_BUILD = os.path.join(ROOT, "build")


def main():
    global ROOT_BUILD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--servers", default=",".join(SERVERS),
                        help="a comma-separated choice of " + ", ".join(SERVERS))
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--callgrind-only", action="store_true",
                        help="only the instructions to ready on each server")
    parser.add_argument("--system-calls", action="store_true",
                        help="only what each operation waits on (strace): connections, polls, "
                             "fsyncs, ours and the server's tool's")
    parser.add_argument("--calls", action="store_true",
                        help="only what exclusive and restore ask of the server (Mutter: bus "
                             "calls by method; X: connections)")
    parser.add_argument("--callgrind-operations", action="store_true",
                        help="only the client's instructions for each operation, ours and the "
                             "server's tool's")
    arguments = parser.parse_args()
    ROOT_BUILD = os.path.abspath(arguments.build)
    build = ROOT_BUILD
    load = os.getloadavg()
    print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} CPUs "
          "(wall-time ratios are noisy on a loaded machine; the instruction counts are not)")
    failed = False
    for key in arguments.servers.split(","):
        try:
            server = SERVERS[key]()
        except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
            print(f"{key}: not started: {error}")
            failed = True
            continue
        try:
            if arguments.callgrind_operations:
                callgrind_operations(server, build)
                continue
            if arguments.system_calls:
                system_call_counts(server, build)
                continue
            if arguments.calls:
                calls(server, build)
                continue
            if arguments.callgrind_only:
                server.arrange()
                counted = callgrind_to_ready(os.path.join(build, "bin", "TovrelRestore"),
                                             server.environment)
                echo = callgrind_to_ready_echo(server.environment)
                if counted:
                    print(f"{server.name}: instructions to ready {counted[0] / 1e6:.3f} M "
                          f"(dynamic linker {counted[1] / counted[0]:.0%}; /bin/echo whole "
                          f"{echo / 1e6:.3f} M)")
                else:
                    print(f"{server.name}: callgrind gave nothing")
                continue
            figures, restored, instructions, echo = bench(server, build, arguments.runs,
                                                          not arguments.no_callgrind)
            report(server, arguments.runs, figures, restored, instructions, echo)
        except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
            print(f"{server.name}: failed: {error}")
            failed = True
        finally:
            server.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
