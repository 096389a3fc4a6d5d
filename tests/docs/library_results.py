#!/usr/bin/env python3
"""docs/library.md's tables of results are volmik.h's contracts: each block between
<!-- volmik.h: Title, Title --> and <!-- end of volmik.h --> shows those groups of the header,
each group's comment and then a row for each function (or run of functions) with what it
gives. Every group shows in one block, every function states what it gives, and the table of
families names each export once.

Usage: library_results.py SOURCE_DIR [--write]     (--write brings the page up to date)
"""
import difflib
import pathlib
import re
import sys

BLOCK = re.compile(r"(<!-- volmik\.h: (?P<titles>[^>]*?) -->\n)(?P<body>.*?)"
                   r"(<!-- end of volmik\.h -->)", re.S)
FAMILIES = re.compile(r"^## The functions by family\n(?P<section>.*?)^## ", re.S | re.M)
MARKDOWN = re.compile(r"([\\`*_|<\[\]])")


def load_contracts(root):
    sys.path.insert(0, str(root / "python"))
    import contracts

    return contracts.read((root / "lib" / "include" / "volmik.h").read_text(encoding="utf-8"))


def prose(text, names):
    """Comment text as one Markdown line: the functions' names as code, the rest escaped."""
    words = " ".join(text.split())
    # A name with the arguments written after it, AIN(1), is code as a whole.
    pieces = re.split(r"\b((?:%s)\b(?:\([^()\s]*\))?)" % "|".join(names), words)
    return "".join(f"`{p}`" if i % 2 else MARKDOWN.sub(r"\\\1", p) for i, p in enumerate(pieces))


def rows(contracts, names):
    """One row a function, or a run of functions that give the same."""
    merged = []
    for c in contracts:
        if merged and merged[-1][1] == c.result:
            merged[-1][0].append(c)
        else:
            merged.append(([c], c.result))
    for run, result in merged:
        calls = ", ".join(f"`{c.name}({', '.join(c.arguments)})`" for c in run)
        yield f"| {calls} | {prose(result, names)} |"


def render(titles, contracts):
    names = [c.name for c in contracts]
    out = []
    for title in titles:
        members = [c for c in contracts if c.group.title == title]
        text = members[0].group.text
        out += [f"**{title}**: {prose(text[len(title) + 1:], names)}", "",
                "| Function | Result |", "|---|---|", *rows(members, names), ""]
    return "\n".join(out)


def faults_of_contracts(contracts):
    faults = []
    groups = {id(c.group): c.group for c in contracts}.values()
    titles = [g.title for g in groups if g.title]
    faults += [f"volmik.h: {titles.count(t)} groups have the title '{t}'"
               for t in sorted(set(titles)) if titles.count(t) > 1]
    for c in contracts:
        if not c.group.title:
            faults.append(f"volmik.h: {c.name}'s group has no comment of the form 'Title: text'")
        if not c.result:
            faults.append(f"volmik.h: {c.name} states nothing it gives (a comment above it or "
                          "beside it)")
    return faults


def faults_of_families(page, contracts):
    section = FAMILIES.search(page)
    if section is None:
        return ["docs/library.md: no section 'The functions by family'"]
    listed = re.findall(r"`([A-Z][A-Z0-9_]*)`", section.group("section"))
    names = [c.name for c in contracts]
    faults = [f"docs/library.md: the families name {n} {listed.count(n)} times"
              for n in names if listed.count(n) != 1]
    faults += [f"docs/library.md: the families name {n}, which volmik.h does not declare"
               for n in sorted(set(listed) - set(names))]
    return faults


def rewrite(page, contracts):
    """The page with every block made anew from the header, and the faults found."""
    faults, shown = [], []
    known = {c.group.title for c in contracts}

    def block(match):
        titles = [t.strip() for t in match.group("titles").split(",")]
        for t in titles:
            if t not in known:
                faults.append(f"docs/library.md: volmik.h has no group '{t}'")
        shown.extend(titles)
        good = [t for t in titles if t in known]
        return match.group(1) + "\n" + render(good, contracts) + "\n" + match.group(4)

    text = BLOCK.sub(block, page)
    for title in sorted(known):
        if title and shown.count(title) != 1:
            faults.append(f"docs/library.md: the group '{title}' shows in {shown.count(title)} "
                          "blocks of results, not 1")
    return text, faults


def main(argv):
    if len(argv) not in (2, 3) or argv[2:] not in ([], ["--write"]):
        sys.exit(__doc__)
    root = pathlib.Path(argv[1])
    path = root / "docs" / "library.md"
    page = path.read_text(encoding="utf-8")
    contracts = load_contracts(root)
    text, faults = rewrite(page, contracts)
    faults = faults_of_contracts(contracts) + faults_of_families(page, contracts) + faults
    if argv[2:] == ["--write"] and text != page:
        path.write_text(text, encoding="utf-8")
        print(f"{path}: results written from volmik.h")
    elif text != page:
        sys.stdout.writelines(difflib.unified_diff(page.splitlines(True), text.splitlines(True),
                                                   "docs/library.md", "made from volmik.h"))
        faults.append("docs/library.md: its results differ from volmik.h's; bring them up to "
                      "date with: python3 tests/docs/library_results.py . --write")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
