#!/usr/bin/env python3
"""Fails when a test of the suite has no time limit: a test that hangs must
fail at its limit instead of stalling the whole run. Lists every test that
ctest knows in the build folder given, with its properties."""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]
unlimited = []
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if float(props.get("TIMEOUT", 0)) <= 0:
        unlimited.append(test["name"])
print(f"{len(tests)} tests, {len(unlimited)} without a time limit")
for name in unlimited:
    print(f"  no time limit: {name}")
# The listing holds this check itself and the tests of at least one area.
sys.exit(1 if unlimited or len(tests) < 2 else 0)
