#!/usr/bin/env python3
"""Fails when a test that holds much memory does not say so to ctest: every
test whose name matches one of the patterns given must carry a resource group
"memory:<MB>" (ostrel_test_memory), so that scripts/run-tests.sh can keep
ctest from starting more of them than the host's memory holds. A pattern that
matches no test fails too: a renamed suite would otherwise drop out of the
check unseen. Usage: check_test_memory.py <ctest> <build> <pattern>..."""
import json
import re
import subprocess
import sys

ctest, build, patterns = sys.argv[1], sys.argv[2], sys.argv[3:]
listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]


def declared_megabytes(test):
    for prop in test.get("properties", []):
        if prop["name"] != "RESOURCE_GROUPS":
            continue
        for group in prop["value"]:
            for need in group.get("requirements", []):
                if need.get(".type") == "memory" and need.get("slots", 0) > 0:
                    return need["slots"]
    return None


failed = False
for pattern in patterns:
    matching = [t for t in tests if re.search(pattern, t["name"])]
    undeclared = [t["name"] for t in matching if declared_megabytes(t) is None]
    print(f"{pattern}: {len(matching)} tests, {len(undeclared)} without their memory")
    for name in undeclared:
        print(f"  no memory declared: {name}")
    failed = failed or not matching or bool(undeclared)
sys.exit(1 if failed else 0)
