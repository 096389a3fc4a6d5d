"""How the contracts are read from the header's comments (python/contracts.py)."""

import importlib.util
import os

# Loaded from its file: the source folder on the path would hide the built package.
_SPEC = importlib.util.spec_from_file_location(
    "contracts", os.path.join(os.path.dirname(__file__), "..", "..", "python", "contracts.py"))
contracts = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(contracts)

HEADER = """
#define VOLMIK_API

/* Pins: the group's comment,
 * over two lines */
/* a note above the run */
/* 1 on, 0 off */
VOLMIK_API int32_t VOLMIK_CALL CTS(void);
VOLMIK_API int32_t VOLMIK_CALL DSR(void); /* beside DSR alone */
/* 0 */
VOLMIK_API int32_t VOLMIK_CALL DTR(int32_t on,
                                   int32_t unused);

VOLMIK_API int32_t VOLMIK_CALL BARE(const uint8_t* buffer);
"""


def test_groups_runs_notes_and_the_comment_beside_a_declaration():
    found = {c.name: c for c in contracts.read(HEADER)}
    assert list(found) == ["CTS", "DSR", "DTR", "BARE"]
    cts, dsr, dtr, bare = found.values()
    assert cts.group is dsr.group is dtr.group and cts.group.title == "Pins"
    assert cts.group.text == "Pins: the group's comment,\nover two lines"
    # The comments above a run belong to each of it; the nearest tells what it gives.
    assert cts.above == dsr.above == ["a note above the run", "1 on, 0 off"]
    assert (cts.result, dsr.result) == ("1 on, 0 off", "1 on, 0 off\nbeside DSR alone")
    assert (dtr.above, dtr.result) == (["0"], "0")
    assert dtr.prototype == "int32_t DTR(int32_t on, int32_t unused)"
    assert dtr.arguments == ["on", "unused"]
    # After a blank line a new group begins: one without a comment states nothing.
    assert (bare.group.title, bare.result, bare.arguments) == ("", "", ["buffer"])


def test_a_docstring_keeps_the_headers_line_breaks():
    docs = contracts.parse(HEADER)
    assert docs["DSR"] == ("int32_t DSR()\n\nPins: the group's comment,\nover two lines\n\n"
                           "a note above the run\n\n1 on, 0 off\n\nbeside DSR alone")
    assert docs["BARE"] == "int32_t BARE(const uint8_t* buffer)"
