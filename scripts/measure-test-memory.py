#!/usr/bin/env python3
"""Measures the peak memory of every test, each run on its own in a memory
cgroup of its own, so that what a test starts (the program, a worker) counts
with it and nothing else does; the X server the window tests draw on runs
outside, as in the suite, where it is not any one test's.

  measure-test-memory.py <build folder> [-j <jobs>] [-R <regex>] [--out <file>] [--first <regex>]
                         [--keep <file>]

A test's peak is the larger of two figures: the highest resident memory of
its cgroup (anonymous and shared memory, sampled every 20 ms: the page cache
of the files it reads and writes is left out, the kernel reclaims that when
memory runs short) and the largest resident size any one of its processes
reached (the kernel's own count, which no sampling misses, libraries
included). The cgroup's charged peak, page cache and all, is written beside
them. The table, one test a line, goes to <build>/test-out/test-memory.tsv
unless --out names another file; a summary per suite follows on the output:
its peak and the declaration that peak asks for (a quarter more, at least
50 MB more, rounded up to 50 MB).

--keep <file> (tests/suite/measured_test_memory.txt) writes into that file
the peak of every test measured that reaches KEPT_FROM_MB, replacing the
lines of the tests measured and keeping the others: ctest's check
suite.TestMemory.NoTestDeclaresLessThanItWasMeasuredToTake holds the
declarations to it. (A suite's name may stand in two programs, each with
its own figure: the file names tests.)

It needs to make cgroups (root, or a delegated cgroup v2 subtree). The tests
run as the suite runs them: the command ctest lists, in its folder, with its
environment, a fresh temporary home, software OpenGL and a virtual X server
when there is no display; the tests that set up a fixture first. Tests run
side by side (-j) still measure their own memory: only how long they take
depends on the load."""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

MB = 1 << 20


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("-R", "--regex", default="")
    parser.add_argument("--out")
    parser.add_argument("--keep")
    # The long tests first, so that they do not run alone at the end.
    parser.add_argument("--first", default=r"^(e2e|gui\.(ScanRun|QuitScan|EndOfFilm|ScanWindow|CalibrationFlow)|pipeline\.Emulated)")
    return parser.parse_args()


def listed_tests(build):
    environment = {k: v for k, v in os.environ.items() if k != "OSTREL_TEST_MEMORY_MB"}
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True, env=environment).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "command" not in test:
            continue
        tests.append({"name": test["name"], "command": test["command"],
                      "folder": props.get("WORKING_DIRECTORY"), "environment": props.get("ENVIRONMENT", []),
                      "timeout": float(props.get("TIMEOUT", 1500)), "setup": bool(props.get("FIXTURES_SETUP")),
                      "cost": float(props.get("COST", 0)), "locks": sorted(props.get("RESOURCE_LOCK", [])),
                      "pass": props.get("PASS_REGULAR_EXPRESSION", []),
                      "fail": props.get("FAIL_REGULAR_EXPRESSION", []),
                      "will_fail": bool(props.get("WILL_FAIL")), "skip": props.get("SKIP_RETURN_CODE")})
    return tests


class Cgroups:
    """Cgroups of one test each under a parent of this run's, v1 or v2."""

    def __init__(self):
        v1 = "/sys/fs/cgroup/memory"
        if os.path.isfile(os.path.join(v1, "memory.limit_in_bytes")):
            self.version, base = 1, v1
        elif os.path.isfile("/sys/fs/cgroup/cgroup.controllers"):
            self.version = 2
            with open("/proc/self/cgroup") as f:
                own = next(line.split("::", 1)[1].strip() for line in f if line.startswith("0::"))
            base = "/sys/fs/cgroup" + own
        else:
            sys.exit("no memory cgroup to measure in")
        self.parent = os.path.join(base, f"ostrel_measure_{os.getpid()}")
        os.mkdir(self.parent)
        if self.version == 2:
            with open(os.path.join(self.parent, "cgroup.subtree_control"), "w") as f:
                f.write("+memory")
        self.count = 0
        self.lock = threading.Lock()

    def make(self):
        with self.lock:
            self.count += 1
            folder = os.path.join(self.parent, f"test{self.count}")
        os.mkdir(folder)
        return folder

    def resident(self, folder):
        stat = {}
        with open(os.path.join(folder, "memory.stat")) as f:
            for line in f:
                key, value = line.split()
                stat[key] = int(value)
        if self.version == 1:
            return stat.get("total_rss", 0) + stat.get("total_shmem", 0)
        return stat.get("anon", 0) + stat.get("shmem", 0)

    def charged_peak(self, folder):
        name = "memory.max_usage_in_bytes" if self.version == 1 else "memory.peak"
        try:
            with open(os.path.join(folder, name)) as f:
                return int(f.read())
        except OSError:
            return 0

    def processes(self, folder):
        with open(os.path.join(folder, "cgroup.procs")) as f:
            return [int(pid) for pid in f.read().split()]

    def remove(self, folder):
        # What the test left running (ours: it was started here) goes first.
        for _ in range(50):
            left = self.processes(folder)
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        try:
            os.rmdir(folder)
        except OSError as e:
            print(f"cannot remove {folder}: {e}", file=sys.stderr)

    def close(self):
        try:
            os.rmdir(self.parent)
        except OSError as e:
            print(f"cannot remove {self.parent}: {e}", file=sys.stderr)


LOCKS = {}
LOCKS_GUARD = threading.Lock()


def run_one(test, cgroups, environment, scratch):
    # Tests that share a resource lock (the build tree) run one at a time, as ctest runs them.
    with LOCKS_GUARD:
        locks = [LOCKS.setdefault(name, threading.Lock()) for name in test["locks"]]
    for lock in locks:
        lock.acquire()
    try:
        return _run_one(test, cgroups, environment, scratch)
    finally:
        for lock in reversed(locks):
            lock.release()


def outcome(test, status, output):
    """0 when the test passed as ctest judges it, "skipped", or the exit status."""
    if test["skip"] is not None and status == int(test["skip"]):
        return "skipped"
    if test["pass"]:
        passed = any(re.search(p, output) for p in test["pass"])
    else:
        passed = status == 0
    if any(re.search(p, output) for p in test["fail"]):
        passed = False
    if test["will_fail"]:
        passed = not passed
    return 0 if passed else (status or 1)


def _run_one(test, cgroups, environment, scratch):
    folder = cgroups.make()
    home = tempfile.mkdtemp(prefix="home.", dir=scratch)
    env = dict(environment, HOME=home)
    for assignment in test["environment"]:
        key, _, value = assignment.partition("=")
        env[key] = value

    def enter():
        with open(os.path.join(folder, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))
        os.setsid()

    start = time.monotonic()
    log = tempfile.TemporaryFile(dir=scratch)
    process = subprocess.Popen(test["command"], cwd=test["folder"], env=env, preexec_fn=enter,
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    resident = 0
    status = None
    while True:
        pid, wait_status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            status = os.waitstatus_to_exitcode(wait_status)
            break
        try:
            resident = max(resident, cgroups.resident(folder))
        except OSError:
            pass
        if time.monotonic() - start > test["timeout"]:
            os.killpg(process.pid, signal.SIGKILL)
        time.sleep(0.02)
    process.returncode = status
    seconds = time.monotonic() - start
    log.seek(0)
    status = outcome(test, status, log.read().decode(errors="replace"))
    log.close()
    result = {"name": test["name"], "resident_mb": resident / MB, "largest_process_mb": usage.ru_maxrss / 1024,
              "charged_mb": cgroups.charged_peak(folder) / MB, "seconds": seconds, "status": status}
    result["peak_mb"] = max(result["resident_mb"], result["largest_process_mb"])
    cgroups.remove(folder)
    shutil.rmtree(home, ignore_errors=True)
    return result


HEADER = "test\tpeak_mb\tresident_mb\tlargest_process_mb\tcharged_mb\tseconds\tstatus\n"


def row(r):
    return (f"{r['name']}\t{r['peak_mb']:.0f}\t{r['resident_mb']:.0f}\t{r['largest_process_mb']:.0f}\t"
            f"{r['charged_mb']:.0f}\t{r['seconds']:.1f}\t{r['status']}\n")


def suite_of(name):
    return ".".join(name.split(".")[:2])


# The tests whose peaks the tree keeps: those a wrong declaration matters
# for, as the lightest declaration is 100 MB.
KEPT_FROM_MB = 100


def keep(path, results):
    kept = {}
    header = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    if not kept:
                        header.append(line)
                    continue
                megabytes, name = line.rstrip("\n").split(" ", 1)
                kept[name] = int(megabytes)
    for r in results:
        kept.pop(r["name"], None)
        if r["peak_mb"] >= KEPT_FROM_MB:
            kept[r["name"]] = int(-(-r["peak_mb"] // 1))
    with open(path, "w") as f:
        f.writelines(header)
        for name in sorted(kept):
            f.write(f"{kept[name]} {name}\n")


def declaration_mb(peak_mb):
    """A quarter more than the peak, at least 50 MB more, in steps of 50 MB."""
    wanted = max(peak_mb * 1.25, peak_mb + 50)
    return int(-(-wanted // 50) * 50)


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    out = args.out or os.path.join(build, "test-out", "test-memory.tsv")
    tests = [t for t in listed_tests(build) if re.search(args.regex, t["name"])]
    scratch = tempfile.mkdtemp(prefix="ostrel-measure.", dir=os.environ.get("TMPDIR"))
    environment = {k: v for k, v in os.environ.items() if k != "OSTREL_TEST_MEMORY_MB"}
    environment.update(LIBGL_ALWAYS_SOFTWARE="1", TMPDIR=scratch)
    server = None
    if not environment.get("DISPLAY"):
        display = f":{200 + os.getpid() % 500}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        environment["DISPLAY"] = display
    cgroups = Cgroups()
    results = []
    # Each result as it comes, so that a run cut short keeps what it measured.
    os.makedirs(os.path.dirname(out), exist_ok=True)
    progress = open(out + ".partial", "w")
    progress.write(HEADER)

    written = threading.Lock()

    def measure(test):
        result = run_one(test, cgroups, environment, scratch)
        with written:
            progress.write(row(result))
            progress.flush()
        return result

    try:
        for test in [t for t in tests if t["setup"]]:
            results.append(measure(test))
        rest = sorted((t for t in tests if not t["setup"]), 
                      key=lambda t: (-t["cost"], not re.search(args.first, t["name"])))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for done, result in enumerate(pool.map(measure, rest), 1):
                results.append(result)
                if done % 100 == 0:
                    print(f"{done} of {len(rest)} measured", file=sys.stderr, flush=True)
    finally:
        progress.close()
        cgroups.close()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    with open(out, "w") as f:
        f.write(HEADER)
        for r in sorted(results, key=lambda r: r["name"]):
            f.write(row(r))
    suites = {}
    for r in results:
        s = suites.setdefault(suite_of(r["name"]), {"peak": 0, "tests": 0, "failed": 0, "seconds": 0})
        s["peak"] = max(s["peak"], r["peak_mb"])
        s["tests"] += 1
        s["failed"] += r["status"] not in (0, "skipped")
        s["seconds"] += r["seconds"]
    if args.keep:
        keep(args.keep, results)
    print("suite\ttests\tfailed\tpeak_mb\tdeclare_mb\tseconds")
    for name, s in sorted(suites.items(), key=lambda kv: -kv[1]["peak"]):
        print(f"{name}\t{s['tests']}\t{s['failed']}\t{s['peak']:.0f}\t{declaration_mb(s['peak'])}\t{s['seconds']:.0f}")
    print(f"{len(results)} tests measured, {sum(r['status'] not in (0, 'skipped') for r in results)} failed; table in {out}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
