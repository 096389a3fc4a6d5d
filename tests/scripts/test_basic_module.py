"""VOLMIK32.bas as the Windows download carries it: every export declared in both forms, in
the export list's order, with the types a BASIC caller must pass."""

import os
import re
import sys

import pytest

SOURCE = os.environ.get("VOLMIK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import basic_module  # noqa: E402


def read(*path):
    with open(os.path.join(SOURCE, *path)) as f:
        return f.read()


MAP = read("lib", "volmik.map")
HEADER = read("lib", "include", "volmik.h")


@pytest.fixture(scope="module")
def branches():
    text = basic_module.module(MAP, HEADER)
    assert "\n" not in text.replace("\r\n", "")  # CR LF throughout, as VB6 reads modules
    lines = text.split("\r\n")
    start, middle, end = (lines.index(l) for l in ("#If VBA7 Then", "#Else", "#End If"))
    return [[l for l in lines[a:b] if l.startswith("Declare")] for a, b in ((start, middle), (middle, end))]


def test_both_forms_declare_every_export_in_order(branches):
    names = basic_module.exports(MAP)
    assert len(names) == 83
    for declares, ptr_safe in zip(branches, (True, False)):
        declared = [re.search(r'Alias "(\w+)"', d) or re.match(r"Declare (?:PtrSafe )?Function (\w+)", d)
                    for d in declares]
        assert [m.group(1) for m in declared] == names
        assert all(d.startswith("Declare PtrSafe ") == ptr_safe for d in declares)


@pytest.mark.parametrize("name, expected", [
    ("CLEARERROR", "CLEARERROR Lib \"VOLMIK32.DLL\" () As Long"),
    ("OPENCOM", "OPENCOM Lib \"VOLMIK32.DLL\" (ByVal config As String) As Long"),
    ("SENDBYTE", "SENDBYTE Lib \"VOLMIK32.DLL\" (ByVal value As Long) As Long"),
    ("STRREAD", "STRREAD Lib \"VOLMIK32.DLL\" (ByVal buffer As String) As Long"),
    ("IX_DTR", "IX_DTR Lib \"VOLMIK32.DLL\" (ByVal index As Long, ByVal state As Long) As Long"),
    ("BLOCKEIN", "BLOCKEIN Lib \"VOLMIK32.DLL\" (ByRef buffer As Byte, ByVal blocks As Long) As Long"),
    ("MESSUNGEN", "MESSUNGEN Lib \"VOLMIK32.DLL\" (ByRef buffer As Byte) As Long"),
    ("PROGLOAD", "PROGLOAD Lib \"VOLMIK32.DLL\" (ByVal path As String) As Long"),
    ("PARAMETER3", "PARAMETER3 Lib \"VOLMIK32.DLL\" (ByVal first As Long, ByVal middle As Long, "
                   "ByVal third As Long) As Long"),
    # The language's own Time keeps its name; the export is reached through an Alias.
    ("TIME", "VTIME Lib \"VOLMIK32.DLL\" Alias \"TIME\" () As Double"),
])
def test_declarations(branches, name, expected):
    for declares, prefix in zip(branches, ("Declare PtrSafe Function ", "Declare Function ")):
        assert prefix + expected in declares


def reasons_by_errno(lines):
    """{errno name: Windows code name} from the rows of the header's table as the module has them."""
    table = {}
    for line in lines:
        row = re.fullmatch(r"'\s+(E[A-Z]+(?:, E[A-Z]+)*|any other)\s+(ERROR_\w+) \(\d+\).*", line)
        if row:
            table.update({err: row.group(2) for err in row.group(1).split(", ")})
    return table


def test_the_module_says_what_err_lastdllerror_gives_as_the_library_sets_it():
    lines = basic_module.module(MAP, HEADER).split("\r\n")
    in_module = reasons_by_errno(lines)
    # The library's table: each errno gives the code of its first row.
    layer = read("lib", "platform", "win32", "failure.cpp")
    rows = re.search(r"kReasons\[\] = \{(.*?)\n\};", layer, re.S).group(1)
    in_library = {}
    for err, code in re.findall(r"\{(E[A-Z]+), (ERROR_\w+)\}", rows):
        in_library.setdefault(err, code)
    in_library["any other"] = re.search(r"kOtherCode = (ERROR_\w+);", layer).group(1)
    assert in_module == in_library
    assert in_module["EINVAL"] == "ERROR_INVALID_PARAMETER"
    assert any("Err.LastDllError" in line for line in lines)


@pytest.mark.parametrize("header, message", [
    ("", "not declared in the header: CLEARERROR"),
    (HEADER.replace("/* On Windows, errno ", "/* "), "does not say what Err.LastDllError gives"),
    (HEADER.replace("int32_t VOLMIK_CALL SENDBYTE(int32_t byte)",
                    "int32_t VOLMIK_CALL SENDBYTE(int64_t byte)"), "SENDBYTE: no Visual Basic type"),
    (HEADER.replace("double VOLMIK_CALL TIME", "float VOLMIK_CALL TIME"), "TIME: no Visual Basic type"),
])
def test_a_header_the_module_cannot_follow_is_refused(header, message):
    with pytest.raises(basic_module.Error, match=message):
        basic_module.module(MAP, header)
