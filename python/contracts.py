"""The functions' contracts, read from volmik.h: docstrings for the package, and the results
that docs/library.md tabulates.

Run when the package is built (setup.py, and the CMake build for its own copy), so that the
header stays the one place the contracts are written:

    python3 contracts.py HEADER OUTPUT      # writes OUTPUT as a module with DOCS = {...}

How the header lays out a contract:
- a group starts after a blank line; its first comment, "Title: text", is the group's;
- the comments above a run of declarations (up to the next comment or blank line) belong to
  each declaration of the run, the last of them stating what it gives, the ones before it
  notes (the errno table above OPENCOM);
- a comment on a declaration's own line belongs to it alone.
"""

import re
import sys
from dataclasses import dataclass, field

_DECLARATION = re.compile(
    r"VOLMIK_API\s+(?P<result>\w+)\s+VOLMIK_CALL\s+(?P<name>[A-Z_0-9]+)\s*\((?P<args>[^)]*)\)\s*;")
_TOKENS = re.compile(r"(?P<comment>/\*.*?\*/)|(?P<declaration>VOLMIK_API[^;]*;)|"
                     r"(?P<blank>\n[ \t]*\n)|(?P<directive>^#[^\n]*)", re.S | re.M)


@dataclass
class Group:
    text: str = ""  # the group's comment, line breaks kept

    @property
    def title(self):
        return self.text.partition(":")[0] if ":" in self.text else ""


@dataclass
class Contract:
    name: str
    prototype: str  # "int32_t OPENCOM(const char* config)"
    arguments: list  # the arguments' names
    group: Group
    above: list = field(default_factory=list)  # the comments above its run, in order
    beside: str = ""  # the comment on its own line

    @property
    def result(self):
        """What it gives, as the comment nearest above it and the one beside it state."""
        return "\n".join(part for part in [*self.above[-1:], self.beside] if part)

    @property
    def docstring(self):
        parts = [self.prototype, self.group.text, *self.above, self.beside]
        return "\n\n".join(part for part in parts if part)


def _comment_text(comment):
    """The comment's words without its frame, each line as written (a table stays a table)."""
    lines = [re.sub(r"^\s*\*?\s?", "", line).rstrip() for line in comment[2:-2].splitlines()]
    return "\n".join(lines).strip()


def _contract(declaration, group, above):
    m = _DECLARATION.match(" ".join(declaration.split()))
    if m is None:
        return None
    args = m.group("args").strip()
    args = "" if args == "void" else args
    names = [re.findall(r"\w+", arg)[-1] for arg in args.split(",")] if args else []
    return Contract(m.group("name"), f"{m.group('result')} {m.group('name')}({args})", names,
                    group, list(above))


def read(text):
    """The contracts of the functions declared in the header text, in the header's order."""
    contracts = []
    group, above, in_run, last = Group(), [], False, None
    last_end = 0
    for token in _TOKENS.finditer(text):
        if token.group("blank") or token.group("directive"):
            group, above, in_run, last = Group(), [], False, None
        elif token.group("comment"):
            words = _comment_text(token.group("comment"))
            if last is not None and "\n" not in text[last_end:token.start()]:
                last.beside = words
            elif not group.text and not above and not in_run and last is None:
                group.text = words
            else:
                if in_run:  # a comment after declarations begins the next run
                    above, in_run = [], False
                above.append(words)
            last = None
        else:
            contract = _contract(token.group("declaration"), group, above)
            if contract is not None:
                contracts.append(contract)
                in_run, last = True, contract
        last_end = token.end()
    return contracts


def parse(text):
    """{name: docstring} for every function declared in the header text."""
    return {c.name: c.docstring for c in read(text)}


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
