#!/usr/bin/env python3
"""The package's icons are the program's built-in icon: the 64 px one is
assets/icon.png itself, and the scalable one is the same picture drawn as
vectors: rendered at 64 px by librsvg it matches assets/icon.png pixel for
pixel, up to the smoothing of edges.

usage: icon_test.py <deb> <built-in icon png> <work folder>"""
import os
import sys

from package_files import Failures, Unpacked, read_png_rgba, run

deb, png, work = sys.argv[1], sys.argv[2], sys.argv[3]
f = Failures()
os.makedirs(work, exist_ok=True)
rendered = os.path.join(work, "packaging.Icon.scalable-at-64.png")
with Unpacked(deb) as u:
    fixed = open(u.path("/usr/share/icons/hicolor/64x64/apps/ostrel.png"), "rb").read()
    f.check(fixed == open(png, "rb").read(), "the 64 px icon is not the built-in icon")
    r = run(["rsvg-convert", "-w", "64", "-h", "64", "-o", rendered,
             u.path("/usr/share/icons/hicolor/scalable/apps/ostrel.svg")])
if r.returncode != 0:
    sys.exit(f"rsvg-convert failed: {r.stderr}")

w1, h1, want = read_png_rgba(png)
w2, h2, got = read_png_rgba(rendered)
f.check((w1, h1) == (w2, h2) == (64, 64), f"sizes {w1}x{h1} and {w2}x{h2}")
# Colours weighted by coverage, so that a transparent pixel's colour, which
# shows nowhere, does not count.
total, worst, far = 0.0, 0.0, 0
for y in range(64):
    for x in range(64):
        a, b = want[y][x * 4:x * 4 + 4], got[y][x * 4:x * 4 + 4]
        diffs = [abs(a[c] * a[3] - b[c] * b[3]) / 255 for c in range(3)] + [abs(a[3] - b[3])]
        total += sum(diffs)
        worst = max(worst, max(diffs))
        far += max(diffs) > 32
mean = total / (64 * 64 * 4)
print(f"mean difference {mean:.3f} of 255, largest {worst:.0f}, {far} pixel(s) off by more than 32")
# An edge pixel's coverage may differ; a shape or colour out of place makes
# many pixels differ a lot.
f.check(mean < 1.0, f"the drawings differ on average by {mean:.3f}")
f.check(worst <= 64, f"a pixel differs by {worst:.0f}")
f.finish()
