#!/usr/bin/env python3
"""serve on Debian 13's PipeWire 1.4 and WirePlumber 0.5, as a user of that distribution runs it:
the audio host built inside the cached Debian 13 root against its PipeWire, and the root's own
desktop sound stack, players and recorders, run there with chroot. Checks that the loop gives
back every frame played, bit for bit with no silent run inside it (again after WirePlumber
restarted alone, with recorders started once their link has settled, and pw-loopback's started
after it), that nothing played before a pause comes back after it, that the loop loses nothing
and repeats nothing across changes of the quantum (max-quantum lowered below it too) beside
PipeWire's own loop, that WirePlumber 0.5 lists the devices as sinks and sources, that serve's
xruns are the server's (pw-top's errors of its nodes), and that serve prints nothing on standard
error.

Exits 77 (skipped) with a line saying why when the root cannot be had (making it needs root)."""

import array
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import wave
from pathlib import Path

SKIPPED = 77
SOURCE = Path(__file__).resolve().parents[3]
NOISE_FRAMES = 96000
# Inside the root, one place for each checkout: the sources are copied there with their times,
# so a build left there from other sources that are older on disk would not be built again and
# would be what runs; and two checkouts tested at once would overwrite each other's files.
PLACE = Path("opt") / ("tovrel-audio-test-" + hashlib.sha256(str(SOURCE).encode()).hexdigest()[:12])


def root_path():
    if os.geteuid() != 0:
        return None, "needs root for chroot and the root's making"
    made = subprocess.run([str(SOURCE / "scripts" / "debian13-root")], capture_output=True, text=True)
    if made.returncode != 0:
        return None, "scripts/debian13-root failed: " + made.stderr.strip()
    return Path(made.stdout.strip()), ""


def build_in(root):
    """Copies the sources the audio host needs into the root and builds it there."""
    place = root / PLACE
    source = place / "src"
    shutil.rmtree(source, ignore_errors=True)
    for part in ["CMakeLists.txt", "cmake", "platform", "speakers", "tools"]:
        origin = SOURCE / part
        if origin.is_dir():
            shutil.copytree(origin, source / part, symlinks=True)
        else:
            source.mkdir(parents=True, exist_ok=True)
            shutil.copy2(origin, source / part)
    shutil.copy2(SOURCE / "tests" / "speakers" / "debian13" / "scenario.sh", place / "scenario.sh")
    inside = "/" + str(PLACE)
    command = (f"cmake -S {inside}/src -B {inside}/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
               "-DTOVREL_BUILD_TESTS=OFF -DTOVREL_BUILD_BENCHMARKS=OFF -DTOVREL_BUILD_DISPLAY=OFF "
               f"-DTOVREL_WERROR=ON >/dev/null && cmake --build {inside}/build "
               "--target tovrel-audio-host TovrelSpeakers")
    built = subprocess.run(["chroot", str(root), "/bin/sh", "-c", command], capture_output=True, text=True)
    if built.returncode != 0:
        sys.exit("building in the Debian 13 root failed:\n" + built.stdout[-4000:] + built.stderr[-4000:])


def write_noise(path):
    """48 kHz stereo float noise with no silent sample, then a little silence."""
    rng = random.Random(7)
    samples = array.array("f", (rng.uniform(0.05, 0.9) * rng.choice((-1, 1)) for _ in range(2 * NOISE_FRAMES)))
    samples.extend([0.0] * 2 * 4096)
    data = samples.tobytes()
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 3, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", len(data)))
    path.write_bytes(header + data)
    return samples[: 2 * NOISE_FRAMES]


def wav_samples(path):
    blob = path.read_bytes()
    at = 12
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        if kind == b"data":
            data = blob[at + 8:at + 8 + size]
            samples = array.array("f")
            samples.frombytes(data[: len(data) // 8 * 8])
            return samples
        at += 8 + size + (size & 1)
    return array.array("f")


def raw_samples(path):
    samples = array.array("f")
    data = path.read_bytes()
    samples.frombytes(data[: len(data) // 8 * 8])
    return samples


def loop_problem(recording, noise):
    """Empty when the recording is silence, the noise whole and bit for bit, then silence."""
    first = next((i for i, s in enumerate(recording) if s != 0.0), None)
    if first is None:
        return f"the recording of {len(recording) // 2} frames is silent"
    if first % 2 != 0:
        return "the recording starts on its right channel"
    heard = recording[first:first + len(noise)]
    if len(heard) < len(noise):
        return f"the recording ends {(len(noise) - len(heard)) // 2} frames into the noise"
    if heard != noise:
        wrong = [i for i in range(len(noise)) if heard[i] != noise[i]]
        zeros = sum(1 for i in wrong if heard[i] == 0.0)
        return (f"{len(wrong) // 2} frames differ from the noise (first at frame {wrong[0] // 2}, "
                f"{zeros // 2} of them silent)")
    if any(s != 0.0 for s in recording[first + len(noise):]):
        return "sound after the noise"
    return ""


def noise_places(recording, noise):
    """For each channel, the noise frame each recorded frame is (None: silence, -1: not noise).
    A sample is known by itself and its neighbour in the channel: single values recur in noise
    this long."""
    places = []
    for c in range(2):
        played = noise[c::2]
        where = {}
        for i in range(len(played) - 1):
            where.setdefault((played[i], played[i + 1]), i)
        heard = recording[c::2]
        channel = []
        for k, sample in enumerate(heard):
            if sample == 0.0:
                channel.append(None)
                continue
            place = where.get((sample, heard[k + 1])) if k + 1 < len(heard) else None
            if place is None and k > 0:
                before = where.get((heard[k - 1], sample))
                place = before + 1 if before is not None else None
            channel.append(-1 if place is None else place)
        places.append(channel)
    return places


def quantum_problem(ours, theirs, noise):
    """Empty when our loop, across the changes of the quantum, passed every frame that PipeWire's
    own loop passed from the same player, each once and in order, and put only silence where the
    graph gave it nothing to pass: in the cycle where the quantum grows the player gives a buffer
    of the old size, and the rest of the cycle is silence (pw-loopback repeats its last frames
    there)."""
    if not any(s != 0.0 for s in theirs):
        return "pw-loopback's recording is silent"
    our_places = noise_places(ours, noise)
    their_places = noise_places(theirs, noise)
    for c, name in enumerate(["left", "right"]):
        heard = [p for p in our_places[c] if p is not None]
        if -1 in heard:
            return f"the {name} channel holds {heard.count(-1)} samples that are not the noise"
        if any(b <= a for a, b in zip(heard, heard[1:])):
            at = next(i for i, (a, b) in enumerate(zip(heard, heard[1:])) if b <= a)
            return f"the {name} channel goes back in the noise after frame {heard[at]}"
        missing = set(p for p in their_places[c] if p is not None and p >= 0) - set(heard)
        if missing:
            return (f"the {name} channel lost {len(missing)} frames that pw-loopback passed "
                    f"(first noise frame {min(missing)})")
    return ""


def server_errors(table, names):
    """The ERR column of pw-top's last table for each node named, summed; None when one is not in it."""
    last = table.split("S   ID")[-1].splitlines()[1:]
    errors = {}
    for row in last:
        fields = row.split()
        if len(fields) > 9 and fields[-1] in names and fields[8].isdigit():
            errors[fields[-1]] = int(fields[8])
    return sum(errors.values()) if len(errors) == len(names) else None


def summary_xruns(serve_out, device):
    for line in serve_out.splitlines():
        if line.startswith(f'"{device}": ') and " xruns," in line:
            count = line.split(" cycles, ")[1].split(" xruns,")[0]
            return int(count) if count.isdigit() else None
    return None


def main():
    root, why = root_path()
    if root is None:
        print("skipped: the Debian 13 root cannot be had: " + why)
        return SKIPPED
    build_in(root)
    place = root / PLACE
    out = place / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    noise = write_noise(place / "noise.wav")
    inside = "/" + str(PLACE)
    ran = subprocess.run(["timeout", "180", "unshare", "--mount", "--pid", "--fork",
                          "--mount-proc=" + str(root / "proc"), "chroot", str(root), "/bin/bash",
                          f"{inside}/scenario.sh", f"{inside}/build", f"{inside}/out", f"{inside}/noise.wav"],
                         capture_output=True, text=True)
    failures = []
    if ran.returncode != 0:
        failures.append(f"the scenario ended with status {ran.returncode}: {ran.stderr[-2000:]}")
    serve_out = (out / "serve.out").read_text() if (out / "serve.out").exists() else ""
    serve_err = (out / "serve.err").read_text() if (out / "serve.err").exists() else "(none)"
    status = (out / "serve.status").read_text().strip() if (out / "serve.status").exists() else "?"
    if serve_err != "":
        failures.append("serve wrote on standard error: " + serve_err)
    if status != "0":
        failures.append("serve ended with status " + status)
    loops = [("PipeWire's player and recorder", wav_samples(out / "pw-loop.wav")),
             ("PulseAudio's player and recorder", raw_samples(out / "pulse-loop.raw")),
             ("PipeWire's player and recorder after a WirePlumber restart",
              wav_samples(out / "restart-pw-loop.wav")),
             ("PulseAudio's player and recorder after a WirePlumber restart",
              raw_samples(out / "restart-pulse-loop.raw")),
             ("pw-loopback started after a WirePlumber restart",
              wav_samples(out / "restart-reference-loop.wav"))]
    for name, samples in loops:
        problem = loop_problem(samples, noise)
        if problem:
            failures.append(f"the loop with {name}: {problem}")
    both = wav_samples(out / "quanta.wav")
    ours = array.array("f", (s for i, s in enumerate(both) if i % 4 < 2))
    theirs = array.array("f", (s for i, s in enumerate(both) if i % 4 >= 2))
    problem = quantum_problem(ours, theirs, noise)
    if problem:
        failures.append("the loop across changes of the quantum: " + problem)
    after = wav_samples(out / "after-pause.wav")
    if len(after) == 0:
        failures.append("the recording after the pause is empty")
    elif any(s != 0.0 for s in after):
        loud = next(i for i, s in enumerate(after) if s != 0.0)
        failures.append(f"the recording after the pause has sound at frame {loud // 2}")
    status_text = (out / "wpctl.txt").read_text() if (out / "wpctl.txt").exists() else ""
    sinks = status_text.split("Sinks:")[1].split("Sources:")[0] if "Sinks:" in status_text else ""
    sources = status_text.split("Sources:")[1].split("Filters:")[0] if "Sources:" in status_text else ""
    if "Tovrel Microphone" not in sinks or "Tovrel Speakers" not in sinks or "Tovrel Microphone" not in sources:
        failures.append("wpctl status does not list the devices as sinks and sources:\n" + status_text)
    # serve's xruns are the server's: what pw-top shows as the errors of the device's sink and
    # source (a cycle or two may fall between pw-top's last table and serve's end).
    table = (out / "pw-top.txt").read_text() if (out / "pw-top.txt").exists() else ""
    counted = server_errors(table, {"tovrel_microphone_sink", "tovrel_microphone"})
    said = summary_xruns(serve_out, "Tovrel Microphone")
    if counted is None or said is None:
        failures.append("no xrun figures to compare: pw-top gave\n" + table[-2000:])
    elif not counted <= said <= counted + 2:
        failures.append(f"serve counted {said} xruns of Tovrel Microphone, the server {counted}")
    print(serve_out, end="")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{10 - min(len(failures), 10)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
