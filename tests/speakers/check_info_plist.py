#!/usr/bin/env python3
"""Checks the driver bundle's generated Info.plist: a valid property list that registers the
factory TovrelSpeakers_Create under the audio server driver type."""
import plistlib
import re
import sys

DRIVER_TYPE = "443ABAB8-E7B3-491A-B985-BEB9187030DB"
UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


def fail(message):
    print(f"{sys.argv[1]}: {message}")
    sys.exit(1)


with open(sys.argv[1], "rb") as file:
    try:
        info = plistlib.load(file)
    except Exception as error:  # any parse failure means the bundle would not load
        fail(f"not a valid property list: {error}")

for key, expected in [("CFBundleExecutable", "TovrelSpeakers"), ("CFBundlePackageType", "BNDL")]:
    if info.get(key) != expected:
        fail(f"{key} is {info.get(key)!r}, expected {expected!r}")
if not info.get("CFBundleIdentifier"):
    fail("no CFBundleIdentifier")

factories = info.get("CFPlugInFactories")
if not isinstance(factories, dict) or len(factories) != 1:
    fail(f"CFPlugInFactories should name one factory: {factories!r}")
(factory_uuid, function), = factories.items()
if not UUID.match(factory_uuid):
    fail(f"factory UUID {factory_uuid!r} is not an upper-case UUID")
if function != "TovrelSpeakers_Create":
    fail(f"the factory function is {function!r}")

types = info.get("CFPlugInTypes")
if not isinstance(types, dict) or types.get(DRIVER_TYPE) != [factory_uuid]:
    fail(f"CFPlugInTypes does not register {factory_uuid} for {DRIVER_TYPE}: {types!r}")
print("Info.plist registers TovrelSpeakers_Create for the audio server driver type")
