#!/usr/bin/env python3
"""Fails when a test does not say to ctest how much memory it holds: every
test whose name matches one of the patterns given must carry one resource
group "memory:<MB>" (ostrel_tests, ostrel_test_memory), and a pattern written
"<pattern>=<MB>" asks for at least that figure, so that a heavy suite that
fell back to the light tests' share is caught. scripts/run-tests.sh can then
keep ctest from starting more tests than the host's memory holds. A pattern
that matches no test fails too: a renamed suite would otherwise drop out of
the check unseen.

With --cap <MB> the tests are listed a second time as run-tests.sh has ctest
read them on a host with that much memory for the suite (OSTREL_TEST_MEMORY_MB):
each test must then ask for its own figure or the whole of the cap, whichever
is smaller, and some test must have asked for more than the cap, or the
check proves nothing.

With --measured <file> every test the file names (a line "<MB> <test>", its
peak measured by scripts/measure-test-memory.py) must declare at least that
figure, and must still be there: a declaration below what a test was seen
to take lets ctest start more tests at once than the memory holds.

Usage: check_test_memory.py <ctest> <build> [--cap <MB>] [--measured <file>] <pattern>[=<MB>]..."""
import json
import os
import re
import subprocess
import sys

ctest, build, args = sys.argv[1], sys.argv[2], sys.argv[3:]
cap = None
if args[:1] == ["--cap"]:
    cap, args = int(args[1]), args[2:]
measured = None
if args[:1] == ["--measured"]:
    measured, args = args[1], args[2:]


def listed_tests(environment):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True, env=environment).stdout
    return json.loads(listing)["tests"]


def declared_megabytes(test):
    figures = [need["slots"] for prop in test.get("properties", []) if prop["name"] == "RESOURCE_GROUPS"
               for group in prop["value"] for need in group.get("requirements", [])
               if need.get(".type") == "memory" and need.get("slots", 0) > 0]
    # ctest adds up the groups a test was given: one declared twice would
    # hold back more tests than it should, or seem to be another figure.
    return figures[0] if len(figures) == 1 else None


plain = {k: v for k, v in os.environ.items() if k != "OSTREL_TEST_MEMORY_MB"}
tests = listed_tests(plain)
failed = False
for arg in args:
    pattern, _, least = arg.partition("=")
    least = int(least) if least else 1
    matching = [t for t in tests if re.search(pattern, t["name"])]
    short = [(t["name"], declared_megabytes(t)) for t in matching if (declared_megabytes(t) or 0) < least]
    print(f"{pattern}: {len(matching)} tests, {len(short)} without at least {least} MB declared")
    for name, megabytes in short:
        print(f"  {name}: {'no memory declared once' if megabytes is None else f'{megabytes} MB'}")
    failed = failed or not matching or bool(short)

if measured is not None:
    peaks = {}
    with open(measured) as f:
        for line in f:
            # Test names may hold spaces and "#" (a parameter's description).
            if line.strip() and not line.startswith("#"):
                megabytes, name = line.rstrip("\n").split(" ", 1)
                peaks[name] = int(megabytes)
    listed = {t["name"]: declared_megabytes(t) for t in tests}
    below = [(name, listed[name], peak) for name, peak in peaks.items()
             if name in listed and (listed[name] or 0) < peak]
    gone = sorted(name for name in peaks if name not in listed)
    print(f"{len(peaks)} tests measured: {len(below)} declare less than measured, {len(gone)} gone")
    for name, megabytes, peak in below:
        print(f"  {name}: declares {megabytes} MB, measured {peak} MB")
    for name in gone:
        print(f"  {name}: no such test")
    failed = failed or not peaks or bool(below) or bool(gone)

if cap is not None:
    own = {t["name"]: declared_megabytes(t) for t in tests}
    capped = {t["name"]: declared_megabytes(t) for t in listed_tests(dict(plain, OSTREL_TEST_MEMORY_MB=str(cap)))}
    above = [name for name, megabytes in own.items() if megabytes and megabytes > cap]
    wrong = [(name, own[name], capped.get(name)) for name in own
             if own[name] is not None and capped.get(name) != min(own[name], cap)]
    print(f"with {cap} MB for the suite: {len(above)} tests ask for it all, {len(wrong)} ask for another figure")
    for name, megabytes, got in wrong:
        print(f"  {name}: declares {megabytes} MB, asks for {got} MB")
    failed = failed or not above or bool(wrong)
sys.exit(1 if failed else 0)
