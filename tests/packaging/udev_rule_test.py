#!/usr/bin/env python3
"""The udev rule, read line by line the way udev reads it.

  lines: every line of 70-ostrel.rules is a comment or one of the expected
         rules: the five id pairs each get the uaccess tag, the plugdev group
         and mode 0660 (never world access), and only the scanner's two ids,
         on "add", run the guarded raise of the USB buffer pool.
  pool:  the raise command, taken out of the rule as udev would run it, and
         the same raise in postinst, run against a temporary file standing in
         for the kernel parameter, turn 16 into 512 and leave 0, 512, 1024
         and anything that is not a plain number alone.

usage: udev_rule_test.py lines|pool <rules file> <postinst> <work folder>"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

from package_files import Failures

mode, rules_path, postinst_path, work = sys.argv[1:5]
f = Failures()
os.makedirs(work, exist_ok=True)
POOL = "/sys/module/usbcore/parameters/usbfs_memory_mb"
ACCESS_IDS = [("34b4", "00c3"), ("34b4", "00c4"), ("34b4", "00c0"), ("04b4", "00f3"), ("04b4", "4720")]
SCANNER_IDS = [("34b4", "00c3"), ("34b4", "00c4")]


def parse_rule(line):
    """A rule line as a list of (key, operator, value), with the value
    unescaped as udev does (\\" is a quote); fails on anything else."""
    pairs, pos = [], 0
    token = re.compile(r'\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')
    while pos < len(line):
        m = token.match(line, pos)
        if not m:
            raise ValueError(f"cannot read the rule from column {pos}: {line[pos:]!r}")
        pairs.append((m.group(1), m.group(2), m.group(3).replace('\\"', '"')))
        pos = m.end()
    return pairs


def run_program(value):
    """The argument list udev runs for a RUN value: "$$" stands for "$", no
    other substitution may appear, and the words split as a shell would."""
    if re.search(r"\$(?!\$)|%", value.replace("$$", "")):
        raise ValueError(f"the command uses udev substitutions: {value!r}")
    return shlex.split(value.replace("$$", "$"))


def rules():
    out = []
    for number, line in enumerate(open(rules_path, encoding="utf-8"), 1):
        line = line.strip()
        if line and not line.startswith("#"):
            out.append((number, line))
    return out


def raise_commands():
    """The raise as the rule runs it (one per scanner id) and as postinst runs it."""
    commands = []
    for number, line in rules():
        for key, op, value in parse_rule(line):
            if key == "RUN":
                try:
                    argv = run_program(value)
                except ValueError as e:
                    f.check(False, f"line {number}: {e}")
                    continue
                f.check(argv[:2] == ["/bin/sh", "-c"] and len(argv) == 3, f"line {number} does not run /bin/sh -c")
                f.check(argv[2].count(POOL) == 1, f"line {number} does not name {POOL} once")
                commands.append((f"rule line {number}", lambda path, s=argv[2]: ["/bin/sh", "-c", s.replace(POOL, path)]))
    text = open(postinst_path, encoding="utf-8").read()
    m = re.search(r"^raise_usbfs_pool\(\) \{\n.*?^\}\n", text, re.M | re.S)
    f.check(m is not None, "postinst defines no raise_usbfs_pool")
    f.check(f"raise_usbfs_pool {POOL}\n" in text, f"postinst does not raise {POOL}")
    if m:
        body = m.group(0)
        commands.append(("postinst", lambda path: ["/bin/sh", "-c", body + 'raise_usbfs_pool "$1"', "sh", path]))
    return commands


if mode == "lines":
    seen_access, seen_raise = [], []
    for number, line in rules():
        try:
            pairs = parse_rule(line)
        except ValueError as e:
            f.check(False, f"line {number}: {e}")
            continue
        rule = {(k, op): v for k, op, v in pairs}
        f.check(len(rule) == len(pairs), f"line {number} repeats a key")
        f.check(rule.get(("SUBSYSTEM", "==")) == "usb", f"line {number} does not match SUBSYSTEM==\"usb\"")
        f.check(rule.get(("ENV{DEVTYPE}", "==")) == "usb_device", f"line {number} does not match usb_device")
        ids = (rule.get(("ATTR{idVendor}", "==")), rule.get(("ATTR{idProduct}", "==")))
        if ("RUN", "+=") in rule:
            f.check(set(rule) == {("ACTION", "=="), ("SUBSYSTEM", "=="), ("ENV{DEVTYPE}", "=="), ("ATTR{idVendor}", "=="),
                                  ("ATTR{idProduct}", "=="), ("RUN", "+=")}, f"line {number} holds more than the raise")
            f.check(rule.get(("ACTION", "==")) == "add", f"line {number} runs on more than \"add\"")
            seen_raise.append(ids)
        else:
            f.check(set(rule) == {("SUBSYSTEM", "=="), ("ENV{DEVTYPE}", "=="), ("ATTR{idVendor}", "=="),
                                  ("ATTR{idProduct}", "=="), ("TAG", "+="), ("GROUP", "="), ("MODE", "=")},
                    f"line {number} is not an access rule: {sorted(rule)}")
            f.check(rule.get(("TAG", "+=")) == "uaccess", f"line {number} lacks the uaccess tag")
            f.check(rule.get(("GROUP", "=")) == "plugdev", f"line {number} does not give the device to plugdev")
            f.check(rule.get(("MODE", "=")) == "0660", f"line {number} gives mode {rule.get(('MODE', '='))}")
            seen_access.append(ids)
    f.check(sorted(seen_access, key=str) == sorted(ACCESS_IDS, key=str), f"access is given to {seen_access}, not {ACCESS_IDS}")
    f.check(sorted(seen_raise, key=str) == sorted(SCANNER_IDS, key=str), f"the pool is raised for {seen_raise}, not {SCANNER_IDS}")
    f.check(len(raise_commands()) == 3, "the rule's two raises and postinst's were not all found")
    # Both raises are the same command, so the two cannot drift apart.
    runs = [v for _, line in rules() for k, _, v in parse_rule(line) if k == "RUN"]
    f.check(len(set(runs)) == 1, "the two scanner ids run different commands")
    # The rule must come before 73-seat-late.rules, which turns uaccess into access.
    f.check(os.path.basename(rules_path) < "73-seat-late.rules", "the rule file sorts after 73-seat-late.rules")

elif mode == "pool":
    cases = [  # what the parameter holds, what it must hold after the raise
        ("16\n", "512\n"),
        ("511\n", "512\n"),
        ("0\n", "0\n"),
        ("512\n", "512\n"),
        ("1024\n", "1024\n"),
        ("4294967295\n", "4294967295\n"),
        ("", ""),
        ("sixteen\n", "sixteen\n"),
        ("-16\n", "-16\n"),
    ]
    commands = raise_commands()
    f.check(len(commands) == 3, f"found {len(commands)} raise commands, not 3")
    with tempfile.TemporaryDirectory(prefix="ostrel-pool-", dir=work) as tmp:
        for name, command in commands:
            for before, after in cases:
                path = os.path.join(tmp, "usbfs_memory_mb")
                with open(path, "w") as out:
                    out.write(before)
                r = subprocess.run(command(path), capture_output=True, text=True)
                now = open(path).read()
                f.check(now == after, f"{name}: {before!r} became {now!r}, not {after!r}")
                f.check(r.returncode == 0, f"{name}: {before!r} ended with status {r.returncode}: {r.stderr}")
            # No parameter at all (no usbcore, a container): nothing is made.
            missing = os.path.join(tmp, "absent", "usbfs_memory_mb")
            r = subprocess.run(command(missing), capture_output=True, text=True)
            f.check(not os.path.exists(missing), f"{name} created {missing}")
            f.check(r.returncode == 0, f"{name}: a missing parameter ended with status {r.returncode}")
else:
    sys.exit(f"unknown mode {mode}")

f.finish()
