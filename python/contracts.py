"""Docstrings for the library's functions, read from the contracts in volmik.h.

Run when the package is built (setup.py, and the CMake build for its own copy), so that the
header stays the one place the contracts are written:

    python3 contracts.py HEADER OUTPUT      # writes OUTPUT as a module with DOCS = {...}
"""

import re
import sys

_DECLARATION = re.compile(
    r"VOLMIK_API\s+(?P<result>\w+)\s+VOLMIK_CALL\s+(?P<name>[A-Z_0-9]+)\s*\((?P<args>[^)]*)\)\s*;")


def _comment_text(comment):
    body = comment[2:-2]
    lines = [re.sub(r"^\s*\*?\s?", "", line).rstrip() for line in body.splitlines()]
    return " ".join(line for line in lines if line).strip()


def parse(text):
    """{name: docstring} for every function declared in the header text.

    A docstring is the C prototype, then the comment that opens the function's group (the
    first comment after a blank line), then the comments just above the declaration and the
    one after it on its line."""
    docs = {}
    section, local = None, []
    tokens = re.finditer(r"(?P<comment>/\*.*?\*/)|(?P<declaration>VOLMIK_API[^;]*;)|"
                         r"(?P<blank>\n[ \t]*\n)|(?P<directive>^#[^\n]*)", text, re.S | re.M)
    last_end, last_name = 0, None
    for token in tokens:
        if token.group("blank") or token.group("directive"):
            section, local, last_name = None, [], None
        elif token.group("comment"):
            words = _comment_text(token.group("comment"))
            between = text[last_end:token.start()]
            if last_name and "\n" not in between:  # trailing: belongs to the declaration before
                docs[last_name] += "\n\n" + words
            elif section is None and not local:
                section = words
            else:
                local.append(words)
            last_name = None
        else:
            m = _DECLARATION.match(" ".join(token.group("declaration").split()))
            if m is None:
                continue
            args = m.group("args").strip()
            prototype = f"{m.group('result')} {m.group('name')}({'' if args == 'void' else args})"
            parts = [prototype] + ([section] if section else []) + local
            docs[m.group("name")] = "\n\n".join(parts)
            local, last_name = [], m.group("name")
        last_end = token.end()
    return docs


def write(header, output):
    with open(header, encoding="utf-8") as f:
        docs = parse(f.read())
    with open(output, "w", encoding="utf-8") as f:
        f.write("# Written when the package is built, from the contracts in volmik.h.\n")
        f.write("DOCS = {\n")
        for name, doc in docs.items():
            f.write(f"    {name!r}: {doc!r},\n")
        f.write("}\n")
    return docs


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(sys.argv[1], sys.argv[2])
