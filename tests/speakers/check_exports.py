#!/usr/bin/env python3
"""Checks that a driver module exports exactly one symbol: its factory, TovrelSpeakers_Create."""
import subprocess
import sys

module = sys.argv[1]
listing = subprocess.run(["nm", "-D", "--defined-only", module], check=True,
                         capture_output=True, text=True).stdout
exported = sorted(line.split()[-1] for line in listing.splitlines() if line.strip())
if exported != ["TovrelSpeakers_Create"]:
    print(f"{module} exports {exported}, expected only TovrelSpeakers_Create")
    sys.exit(1)
print(f"{module} exports only TovrelSpeakers_Create")
