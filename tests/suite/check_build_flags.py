#!/usr/bin/env python3
"""Fails when the code that ships is not compiled with the build type's own
optimisation and debug flags, or when the test programs' sources are not
compiled with theirs. The test programs are built lighter than the program
(OSTREL_TEST_PROGRAM_FLAGS) to keep the suite's build small; that must never
reach the areas' libraries or the program, or the suite would no longer test
the code as it ships. Reads the build folder's compile commands:
check_build_flags.py <build folder> <build type> <sanitizers on: ON or OFF>."""
import json
import re
import shlex
import sys
from pathlib import Path

build = Path(sys.argv[1])
build_type = sys.argv[2]
sanitized = sys.argv[3].upper() in ("ON", "TRUE", "1", "YES")


def cache_value(name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return ""


def level_flags(words):
    """The optimisation and debug flags that take effect: the last of each."""
    optimise = [w for w in words if re.fullmatch(r"-O[0-3sgz]?", w)]
    debug = [w for w in words if re.fullmatch(r"-g[0-3]?", w)]
    return (optimise[-1] if optimise else "-O0", debug[-1] if debug else "-g0")


shipped = level_flags(cache_value(f"CMAKE_CXX_FLAGS_{build_type.upper()}").split())
light = not sanitized and build_type in ("RelWithDebInfo", "Release")
tests = level_flags(cache_value("OSTREL_TEST_PROGRAM_FLAGS").split(";")) if light else shipped
# A source of the program may ask for more optimisation than its build type
# (the hot loops at -O3), never for less.
RANK = {"-O0": 0, "-O1": 1, "-Og": 1, "-O": 1, "-Os": 2, "-Oz": 2, "-O2": 2, "-O3": 3}


def shipped_as_it_should(got):
    return RANK[got[0]] >= RANK[shipped[0]] and got[1] == shipped[1]


# An area's library (src/<area>, the worker beside them) and the program.
shipped_object = re.compile(r"^((src/\w+|worker)/CMakeFiles/ostrel_\w+\.dir|CMakeFiles/ostrel\.dir)/")
test_object = re.compile(r"^tests/\w+/CMakeFiles/\w+_tests\.dir/")

counts = {"shipped": 0, "test": 0}
wrong = []
for entry in json.loads((build / "compile_commands.json").read_text()):
    if not entry["file"].endswith((".cpp", ".cxx")):
        continue  # the assembled resources have flags of their own
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    output = entry.get("output") or words[words.index("-o") + 1]
    got = level_flags(words)
    if shipped_object.match(output):
        counts["shipped"] += 1
        if not shipped_as_it_should(got):
            wrong.append(f"  {output}: {' '.join(got)}, less than the program's {' '.join(shipped)}")
    elif test_object.match(output):
        counts["test"] += 1
        if got != tests:
            wrong.append(f"  {output}: {' '.join(got)} where the test programs' {' '.join(tests)} belong")

print(f"{counts['shipped']} objects of the program at {' '.join(shipped)}, "
      f"{counts['test']} of the test programs at {' '.join(tests)}")
for line in wrong:
    print(line)
# Both kinds must be there, or the check would pass on an empty listing.
sys.exit(1 if wrong or not counts["shipped"] or not counts["test"] else 0)
