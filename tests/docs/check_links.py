#!/usr/bin/env python3
"""Every relative link (Markdown links and images, <img src>, <a href>) in README.md and
docs/*.md names a file of the tree, and an anchor (#section) names a heading of that page.
Usage: check_links.py SOURCE_DIR"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)\)|<(?:img|a)\s[^>]*?(?:src|href)=\"([^\"]+)\"")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose(text, keep_code=False):
    """The lines outside fenced code blocks, with inline code taken out unless kept."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line if keep_code else re.sub(r"`[^`]*`", "", line)


def anchors(page):
    """The anchors a renderer gives the page's headings: lower case, punctuation dropped,
    blanks made hyphens, a repeated one numbered."""
    seen = {}
    result = set()
    for _, line in prose(page.read_text(encoding="utf-8"), keep_code=True):
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def check(page, root):
    faults = []
    text = page.read_text(encoding="utf-8")
    # A link's text may run over a line break: join the prose lines, keep their numbers.
    lines = list(prose(text))
    joined = "\n".join(line for _, line in lines)
    for match in LINK.finditer(joined):
        target = match.group(1) or match.group(2)
        if re.match(r"[a-z][a-z0-9+.-]*:", target):  # http:, mailto: ...
            continue
        number = lines[joined.count("\n", 0, match.start())][0]
        path, _, anchor = target.partition("#")
        file = (page.parent / path).resolve() if path else page
        where = f"{page.relative_to(root)}:{number}: {target}"
        if not file.exists() or root not in file.parents and file != root:
            faults.append(f"{where}: no such file in the tree")
        elif anchor and (file.suffix != ".md" or anchor not in anchors(file)):
            faults.append(f"{where}: no heading #{anchor} there")
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    faults = [fault for page in pages for fault in check(page, root)]
    print("\n".join(faults) or f"{len(pages)} pages, every relative link resolves")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
