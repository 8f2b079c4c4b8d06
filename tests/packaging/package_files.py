"""What the packaging tests share: the files the package must hold, the
package unpacked into a temporary folder, and a small PNG reader (the tests
use no Python packages beyond the standard library)."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Every file of the package, and nothing else. The ONNX Runtime library is
# there only in a build that embeds an orientation model.
INSTALLED_FILES = [
    "/usr/bin/ostrel",
    "/usr/share/applications/ostrel.desktop",
    "/usr/share/metainfo/io.github.ostrel.Ostrel.metainfo.xml",
    "/usr/share/icons/hicolor/64x64/apps/ostrel.png",
    "/usr/share/icons/hicolor/scalable/apps/ostrel.svg",
    "/lib/udev/rules.d/70-ostrel.rules",
    "/usr/share/doc/ostrel/copyright",
    "/usr/share/doc/ostrel/changelog.Debian.gz",
    "/usr/share/doc/ostrel/usb-capture.md",
    "/usr/share/man/man1/ostrel.1.gz",
    "/usr/lib/ostrel/libostrel_image_codecs.so",
]
ONNX_RUNTIME = "/usr/lib/ostrel/libonnxruntime.so.1"


def expected_files(with_onnx_runtime):
    files = list(INSTALLED_FILES)
    if with_onnx_runtime:
        files.append(ONNX_RUNTIME)
    return sorted(files)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


class Unpacked:
    """The package's files in a temporary folder, removed on leaving."""

    def __init__(self, deb):
        self.deb = deb

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="ostrel-deb-")
        self.root = self._tmp.name
        r = run(["dpkg-deb", "-x", self.deb, self.root])
        if r.returncode != 0:
            sys.exit(f"dpkg-deb -x {self.deb} failed: {r.stderr}")
        return self

    def path(self, installed):
        return os.path.join(self.root, installed.lstrip("/"))

    def __exit__(self, *exc):
        self._tmp.cleanup()


class Failures:
    """Collects failed checks, so that one run names all of them."""

    def __init__(self):
        self.items = []

    def check(self, ok, why):
        if not ok:
            self.items.append(why)
        return ok

    def finish(self):
        for item in self.items:
            print("FAILED:", item)
        if self.items:
            sys.exit(1)
        print("all checks passed")


def read_png_rgba(path):
    """Width, height and rows of 8-bit RGBA pixels of a non-interlaced PNG
    (colour type 6 or 2)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace is read here")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, p = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if bpp == 3:
            line = bytearray(v for i in range(width) for v in (*line[i * 3:i * 3 + 3], 255))
        rows.append(line)
    return width, height, rows
