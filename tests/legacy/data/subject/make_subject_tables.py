#!/usr/bin/env python3
# Writes subject_tables.json: the parts of a Legacy tables bundle that turn
# the subject step on, all synthetic. The tests lay them over the built-in
# tables (which carry none of them) to make the subject test bundle:
#   skin_map      64 x 64; an elliptic skin zone of value 5 around red-green
#                 index 40 and blue-green index 20, 0 elsewhere (row index
#                 from blue-green, column index from red-green)
#   templates_20  four 20 x 20 faces on the normalised luma levels (356 dark,
#                 650 skin, 779 bright): an oval face with two eyes and a
#                 mouth, the same moved left and right, and a wider one
#   templates_10  the same four faces drawn on a 10 x 10 grid
# Run from this folder; the output is checked in.
import json

MAP_SIDE = 64
SKIN = 5
DARK, MID, BRIGHT = 356, 650, 779


def skin_map():
    rows = []
    for v in range(MAP_SIDE):
        row = []
        for u in range(MAP_SIDE):
            inside = ((u - 40) / 12.0) ** 2 + ((v - 20) / 10.0) ** 2 <= 1.0
            row.append(SKIN if inside else 0)
        rows.append(row)
    return rows


def face(n, shift, width):
    """A face on an n x n grid: bright surround, a skin oval, dark eyes and
    mouth. shift moves it across in grid fractions, width scales the oval."""
    cx = 0.5 + shift
    out = []
    for j in range(n):
        y = (j + 0.5) / n
        row = []
        for i in range(n):
            x = (i + 0.5) / n
            level = BRIGHT
            if ((x - cx) / (0.32 * width)) ** 2 + ((y - 0.5) / 0.42) ** 2 <= 1.0:
                level = MID
                for ex in (cx - 0.13 * width, cx + 0.13 * width):
                    if ((x - ex) / 0.07) ** 2 + ((y - 0.4) / 0.05) ** 2 <= 1.0:
                        level = DARK
                if abs(x - cx) <= 0.12 * width and abs(y - 0.7) <= 0.04:
                    level = DARK
            row.append(level)
        out.append(row)
    return out


def faces(n):
    return [face(n, 0.0, 1.0), face(n, -0.08, 1.0), face(n, 0.08, 1.0), face(n, 0.0, 1.25)]


def main():
    doc = {"skin_map": skin_map(), "templates_10": faces(10), "templates_20": faces(20)}
    with open("subject_tables.json", "w") as f:
        # One row of a table a line keeps the file readable.
        f.write("{\n")
        keys = list(doc)
        for k, key in enumerate(keys):
            value = doc[key]
            f.write(f'  "{key}": [\n')
            if key == "skin_map":
                lines = [json.dumps(r, separators=(",", ":")) for r in value]
                f.write(",\n".join("    " + l for l in lines))
            else:
                blocks = []
                for t in value:
                    rows = ",\n".join("      " + json.dumps(r, separators=(",", ":")) for r in t)
                    blocks.append("    [\n" + rows + "\n    ]")
                f.write(",\n".join(blocks))
            f.write("\n  ]" + ("," if k + 1 < len(keys) else "") + "\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
