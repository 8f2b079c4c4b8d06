#!/usr/bin/env python3
"""The package holds exactly the files a user needs, at their Debian places:
nothing more (nothing under /usr/local, no build folder, no test program),
nothing missing; every folder it lists holds one of those files; its text
files name no build or source path; its control data says what apt needs.

usage: deb_contents_test.py <deb> <source dir> <build dir> <with onnx runtime: 0|1>"""
import os
import sys

from package_files import Failures, Unpacked, expected_files, run

deb, source_dir, build_dir, with_onnx = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
f = Failures()

listing = run(["dpkg-deb", "-c", deb])
if listing.returncode != 0:
    sys.exit(f"dpkg-deb -c {deb} failed: {listing.stderr}")
files, folders = [], []
for line in listing.stdout.splitlines():
    fields = line.split(None, 5)
    mode, name = fields[0], fields[5]
    path = "/" + name[2:] if name.startswith("./") else name
    if mode.startswith("d"):
        folders.append(path.rstrip("/"))
    else:
        f.check(mode.startswith("-"), f"{path} is not a regular file ({mode})")
        files.append(path)
        f.check(mode.endswith(("rwxr-xr-x", "rw-r--r--")), f"{path} has mode {mode}")

want = expected_files(with_onnx)
f.check(sorted(files) == want,
        "the package's files differ from the list:\n  missing: {}\n  extra: {}".format(
            sorted(set(want) - set(files)), sorted(set(files) - set(want))))
f.check(any(l.split()[0] == "-rwxr-xr-x" and l.endswith("./usr/bin/ostrel") for l in listing.stdout.splitlines()),
        "/usr/bin/ostrel is not executable")
for folder in folders:
    f.check(any(p.startswith(folder + "/") for p in files),
            f"the folder {folder} holds none of the package's files")
for path in files + folders:
    f.check(not path.startswith("/usr/local"), f"{path} is under /usr/local")
    for build_path in (source_dir, build_dir):
        f.check(build_path not in path, f"{path} names the build path {build_path}")

info = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Section", "Depends", "Recommends"])
fields = dict(l.split(": ", 1) for l in info.stdout.splitlines() if ": " in l)
f.check(fields.get("Package") == "ostrel", f"Package is {fields.get('Package')!r}")
f.check(fields.get("Version") == "2.1.0-1", f"Version is {fields.get('Version')!r}")
f.check(fields.get("Architecture") == "amd64", f"Architecture is {fields.get('Architecture')!r}")
f.check(fields.get("Section") == "graphics", f"Section is {fields.get('Section')!r}")
f.check(fields.get("Recommends") == "xdg-utils, xdg-desktop-portal, zenity", f"Recommends is {fields.get('Recommends')!r}")
# Filled by dpkg-shlibdeps from the libraries the program links.
depends = fields.get("Depends", "")
for library in ("libc6", "libglfw3", "libopencv-core406", "libusb-1.0-0"):
    f.check(library + " " in depends or depends.endswith(library), f"Depends lacks {library}: {depends!r}")

with Unpacked(deb) as u:
    for path in want:
        if path.endswith((".desktop", ".xml", ".svg", ".rules", ".md", "copyright")):
            text = open(u.path(path), encoding="utf-8").read()
            for build_path in (source_dir, build_dir):
                f.check(build_path not in text, f"{path} names the build path {build_path}")
    copyright_text = open(u.path("/usr/share/doc/ostrel/copyright"), encoding="utf-8").read()
    f.check(("libonnxruntime.so.1" in copyright_text) == with_onnx,
            "the copyright file's ONNX Runtime notice does not follow the library's presence")
    run(["dpkg-deb", "-e", deb, os.path.join(u.root, "DEBIAN")])
    for script in ("postinst", "postrm", "triggers"):
        f.check(os.path.isfile(os.path.join(u.root, "DEBIAN", script)), f"the package has no {script}")

f.finish()
