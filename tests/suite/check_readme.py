#!/usr/bin/env python3
"""Keeps the README a page a newcomer scans: check_readme.py <source folder>
<check>, the check one of

  paragraphs  no paragraph of text longer than 1,200 characters (tables and
              code blocks left out), and the whole page under 15,000;
              detail goes to a page under docs/.
  links       every link and picture of the README and of the pages under
              docs/ that points into the source tree names a file there.

Prints each fault with its line and exits 1 when there is one."""
import re
import sys
from pathlib import Path

PARAGRAPH_LIMIT = 1200
PAGE_LIMIT = 15000


def blocks(text):
    """(first line number, text) of each block between blank lines, code
    blocks whole."""
    found = []
    lines = text.split("\n")
    start, current, in_code = None, [], False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            in_code = not in_code
        if not in_code and line.strip() == "" and not line.startswith("```"):
            if current:
                found.append((start, "\n".join(current)))
            start, current = None, []
            continue
        if start is None:
            start = number
        current.append(line)
    if current:
        found.append((start, "\n".join(current)))
    return found


def long_paragraphs(text):
    faults = []
    if len(text) >= PAGE_LIMIT:
        faults.append(f"README.md: {len(text)} characters (under {PAGE_LIMIT} wanted)")
    for line, block in blocks(text):
        if block.startswith("#") or block.startswith("```") or block.startswith("|"):
            continue
        # Each item of a list is a paragraph of its own.
        for item in re.split(r"\n(?=- |\d+\. )", block):
            if len(item) > PARAGRAPH_LIMIT:
                faults.append(f"README.md:{line}: a paragraph of {len(item)} characters (at most {PARAGRAPH_LIMIT}): "
                              f"{item[:60]}...")
    return faults


LINK = re.compile(r"\]\(([^)\s]+)\)")


def broken_links(source, page):
    faults = []
    text = page.read_text(encoding="utf-8")
    for number, line in enumerate(text.split("\n"), 1):
        for target in LINK.findall(line):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            path = (page.parent / target.split("#", 1)[0]).resolve()
            if not path.is_file() or source.resolve() not in path.parents:
                faults.append(f"{page.relative_to(source)}:{number}: the link {target} names no file of the tree")
    return faults


def main():
    source = Path(sys.argv[1])
    check = sys.argv[2]
    readme = source / "README.md"
    if check == "paragraphs":
        faults = long_paragraphs(readme.read_text(encoding="utf-8"))
    elif check == "links":
        pages = [readme] + sorted((source / "docs").glob("*.md"))
        faults = [fault for page in pages for fault in broken_links(source, page)]
    else:
        print(f"no check named {check}")
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
