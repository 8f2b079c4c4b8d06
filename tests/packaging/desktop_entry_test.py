#!/usr/bin/env python3
"""The menu entry and the software-centre listing that the package installs:
desktop-file-validate and appstreamcli accept them, the entry holds the keys
a menu and a dock need (and no MimeType: Ostrel is not a program to offer for
every folder), and the listing launches that entry and names the scanner.

usage: desktop_entry_test.py <deb>"""
import configparser
import sys
import xml.etree.ElementTree as ET

from package_files import Failures, Unpacked, run

deb = sys.argv[1]
f = Failures()
ENTRY = "/usr/share/applications/ostrel.desktop"
LISTING = "/usr/share/metainfo/io.github.ostrel.Ostrel.metainfo.xml"

with Unpacked(deb) as u:
    r = run(["desktop-file-validate", u.path(ENTRY)])
    f.check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}{r.stderr}")

    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(u.path(ENTRY), encoding="utf-8")
    entry = dict(parser["Desktop Entry"]) if parser.has_section("Desktop Entry") else {}
    want = {
        "Type": "Application",
        "Name": "Ostrel",
        "GenericName": "Film scanner",
        "Exec": "ostrel",
        "Icon": "ostrel",
        "Terminal": "false",
        "Categories": "Graphics;Photography;Scanning;",
        "StartupWMClass": "ostrel",
    }
    for key, value in want.items():
        f.check(entry.get(key) == value, f"{key} is {entry.get(key)!r}, not {value!r}")
    f.check(bool(entry.get("Comment", "").strip()), "the entry has no Comment")
    f.check(bool(entry.get("Keywords", "").strip(";")), "the entry has no Keywords")
    f.check("MimeType" not in entry, "the entry offers Ostrel for file types")
    # The icon the entry names is installed under that name in both sizes.
    for icon in ("/usr/share/icons/hicolor/64x64/apps/ostrel.png", "/usr/share/icons/hicolor/scalable/apps/ostrel.svg"):
        try:
            open(u.path(icon), "rb").close()
        except OSError:
            f.check(False, f"the entry's icon {icon} is not in the package")

    r = run(["appstreamcli", "validate", "--no-net", u.path(LISTING)])
    f.check(r.returncode == 0, f"appstreamcli validate: {r.stdout}{r.stderr}")
    root = ET.parse(u.path(LISTING)).getroot()
    f.check(root.findtext("id") == "io.github.ostrel.Ostrel", f"the listing's id is {root.findtext('id')!r}")
    launchable = root.find("launchable[@type='desktop-id']")
    f.check(launchable is not None and launchable.text == "ostrel.desktop", "the listing does not launch ostrel.desktop")
    f.check(root.findtext("name") == entry.get("Name"), "the listing and the entry give different names")
    aliases = {m.text for m in root.iter("modalias")}
    for product in ("00C3", "00C4"):
        f.check(f"usb:v34B4p{product}d*" in aliases, f"the listing does not name the scanner 34B4:{product}")
    release = root.find("releases/release")
    f.check(release is not None and release.get("version") == "2.1.0", "the listing's release is not 2.1.0")

f.finish()
