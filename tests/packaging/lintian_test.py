#!/usr/bin/env python3
"""lintian finds no error in the package, and every warning it gives is one
that packaging/lintian-overrides accepts with a reason. An entry there that
matches no warning any more fails too, so the list stays true.

usage: lintian_test.py <deb> <lintian-overrides>"""
import re
import sys

from package_files import Failures, run

deb, overrides_path = sys.argv[1], sys.argv[2]


def matches(context, pattern):
    """lintian's own rule: "*" stands for any text, everything else for itself."""
    return re.fullmatch(".*".join(re.escape(part) for part in pattern.split("*")), context) is not None


f = Failures()

# Entries: "ostrel: <tag> [<context>]", each with a comment just above.
entries, comment = [], []
for number, line in enumerate(open(overrides_path, encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if line.startswith("#"):
        comment.append(line[1:].strip())
        continue
    if not line.strip():
        comment = []
        continue
    m = re.fullmatch(r"ostrel: (\S+)(?: (.*))?", line)
    if not f.check(m is not None, f"{overrides_path}:{number} is not an override line: {line!r}"):
        continue
    f.check(any(comment), f"{overrides_path}:{number} gives no reason for {m.group(1)}")
    entries.append({"tag": m.group(1), "context": m.group(2) or "*", "line": number, "used": False})

# lintian as installed, with its default profile; overrides are applied here,
# by this test, so that the package need not carry them.
result = run(["lintian", "--no-tag-display-limit", "--allow-root", deb])
f.check(result.returncode in (0, 1, 2), f"lintian did not run: {result.stderr}")
hints = []
for line in result.stdout.splitlines():
    m = re.fullmatch(r"([EWIPXO]): ostrel(?: [a-z]+)?: (\S+)(?: (.*))?", line)
    if m:
        hints.append((m.group(1), m.group(2), m.group(3) or ""))
    elif line.strip() and not line.startswith("N:"):
        f.check(False, f"lintian wrote a line this test cannot read: {line!r}")

for level, tag, context in hints:
    if level == "E":
        f.check(False, f"lintian error: {tag} {context}")
    elif level == "W":
        match = [e for e in entries if e["tag"] == tag and matches(context, e["context"])]
        for e in match:
            e["used"] = True
        f.check(bool(match), f"lintian warning not accepted in {overrides_path}: {tag} {context}")
for e in entries:
    f.check(e["used"], f"{overrides_path}:{e['line']} accepts {e['tag']}, which lintian no longer reports")

print(f"lintian: {len(hints)} hint(s), {len(entries)} accepted warning(s)")
f.finish()
