#!/usr/bin/env python3
"""The program's real window, read back from the X server, carries the class
that the menu entry names in StartupWMClass, so that docks and task bars
group the running program under its entry and show its icon.

The program is the one the package installs, run from the unpacked package.
The window is the one whose _NET_WM_PID is the started program's, so other
windows on the same server (other tests) do not count.

usage: window_class_test.py <deb> <work folder>
Exit status 77 (skipped) without an X server."""
import configparser
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from package_files import Failures, Unpacked, run

deb, work = sys.argv[1], sys.argv[2]
if not os.environ.get("DISPLAY"):
    print("no X server (DISPLAY is not set)")
    sys.exit(77)
f = Failures()



def windows_of(pid):
    """The top-level windows of the process `pid` as (id, WM_CLASS words)."""
    tree = run(["xwininfo", "-root", "-children"]).stdout
    found = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        props = run(["xprop", "-id", window, "_NET_WM_PID", "WM_CLASS"]).stdout
        m = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
        if m and int(m.group(1)) == pid:
            c = re.search(r"WM_CLASS\(STRING\) = (.*)", props)
            found.append((window, re.findall(r'"([^"]*)"', c.group(1)) if c else []))
    return found


def start_and_read_windows(unpacked):
    """Starts the packaged program, waits for its window, ends it; returns the
    entry's StartupWMClass and the windows found."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(unpacked.path("/usr/share/applications/ostrel.desktop"), encoding="utf-8")
    wm_class = parser["Desktop Entry"].get("StartupWMClass")
    f.check(wm_class == "ostrel", f"the entry's StartupWMClass is {wm_class!r}")

    home = os.path.join(work, "packaging_window_home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if not k.startswith("OSTREL_")}
    env.update(HOME=home, OSTREL_EMULATE_SCANNER="1", OSTREL_LOG_UPLOAD_URL="")
    log = open(os.path.join(work, "packaging_window.log"), "w")
    child = subprocess.Popen([unpacked.path("/usr/bin/ostrel")], env=env, stdout=log, stderr=subprocess.STDOUT)
    windows = []
    try:
        # Generous: a loaded machine with software rendering starts slowly; a
        # window that never comes fails here.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and child.poll() is None:
            windows = windows_of(child.pid)
            if windows:
                break
            time.sleep(0.2)
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        log.close()
    return wm_class, windows


with Unpacked(deb) as unpacked:
    wm_class, windows = start_and_read_windows(unpacked)
if f.check(len(windows) == 1, f"the program showed {len(windows)} window(s) (its output: {work}/packaging_window.log)"):
    window, words = windows[0]
    print(f"window {window}: WM_CLASS {words}")
    # WM_CLASS holds the instance name, then the class; docks compare the class.
    f.check(words == [wm_class, wm_class], f"WM_CLASS is {words}, the entry names {wm_class!r}")
f.finish()
