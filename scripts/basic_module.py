#!/usr/bin/env python3
"""Writes VOLMIK32.bas, the Visual Basic 6 and VBA module that declares every function of
VOLMIK32.DLL: the names and their order from the export list (lib/volmik.map), the arguments
and results from the header (lib/include/volmik.h), and from the header too, as comments, why
a call failed (Err.LastDllError).

usage: basic_module.py MAP HEADER OUT
"""

import re
import sys

DLL = "VOLMIK32.DLL"

# C argument types and how Visual Basic passes them. A String ByVal is handed over as a
# pointer to its 8-bit text, and what the function writes into it comes back.
ARGUMENTS = {
    "int32_t": "ByVal {} As Long",
    "const char*": "ByVal {} As String",
    "char*": "ByVal {} As String",
    "const uint8_t*": "ByRef {} As Byte",
    "uint8_t*": "ByRef {} As Byte",
}
RESULTS = {"int32_t": "Long", "double": "Double"}

# Names the language keeps for itself: an export is declared under another name with an
# Alias, an argument is renamed.
BUILT_INS = {"TIME": "VTIME"}
ARGUMENT_NAMES = {"byte": "value", "on": "state", "name": "path", "second": "middle"}

PROTOTYPE = re.compile(
    r"VOLMIK_API\s+(?P<result>\w+)\s+VOLMIK_CALL\s+(?P<name>\w+)\s*\((?P<args>[^)]*)\)\s*;")


# The header's comment on the thread's last-error value on Windows.
REASONS = re.compile(r"/\*( On Windows, errno .*?)\*/", re.S)


class Error(Exception):
    pass


def exports(map_text):
    return re.findall(r"^\s+([A-Z][A-Z0-9_]*);\s*$", map_text, re.M)


def prototypes(header_text):
    """{name: (result type, [(argument type, argument name)])}"""
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    found = {}
    for m in PROTOTYPE.finditer(text):
        args = []
        for arg in m.group("args").split(","):
            arg = " ".join(arg.split())
            if arg in ("void", ""):
                continue
            a = re.fullmatch(r"(.*?)\s*(\w+)", arg)
            if not a:
                raise Error("%s: cannot read the argument '%s'" % (m.group("name"), arg))
            args.append((a.group(1).replace(" *", "*"), a.group(2)))
        found[m.group("name")] = (m.group("result"), args)
    return found


def reasons(header_text):
    """The header's lines on why a call failed on Windows, without the comment's marks."""
    m = REASONS.search(header_text)
    if not m:
        raise Error("the header does not say what Err.LastDllError gives")
    return [re.sub(r"^ ?\* ?", "", line).rstrip() for line in m.group(1).strip().splitlines()]


def declare(name, result, args, ptr_safe):
    if result not in RESULTS:
        raise Error("%s: no Visual Basic type for the result %s" % (name, result))
    parts = []
    for c_type, arg in args:
        if c_type not in ARGUMENTS:
            raise Error("%s: no Visual Basic type for the argument type %s" % (name, c_type))
        parts.append(ARGUMENTS[c_type].format(ARGUMENT_NAMES.get(arg, arg)))
    vb_name = BUILT_INS.get(name, name)
    alias = ' Alias "%s"' % name if vb_name != name else ""
    return 'Declare %sFunction %s Lib "%s"%s (%s) As %s' % (
        "PtrSafe " if ptr_safe else "", vb_name, DLL, alias, ", ".join(parts),
        RESULTS[result])


def module(map_text, header_text):
    names = exports(map_text)
    found = prototypes(header_text)
    missing = [n for n in names if n not in found]
    if missing:
        raise Error("not declared in the header: %s" % ", ".join(missing))
    lines = [
        'Attribute VB_Name = "VOLMIK32"',
        "' %s for Visual Basic 6 and VBA: one Declare for each of its %d functions, in the"
        % (DLL, len(names)),
        "' order of their ordinals. Made from the library's export list and header.",
        "'",
        "' Numbers are Long (32 bits), TIME gives a Double. Texts go ByVal As String. A function",
        "' that fills a text (READSTRING, STRREAD, IX_READSTRING, IX_STRREAD, PROGSAVE, PROGLOAD)",
        "' writes into the String passed, which must be long enough already:",
        "'     path = String$(256, vbNullChar)",
        "' A block buffer is a Byte array, passed by its first element:",
        "'     Dim block(30719) As Byte:  n = BLOCKEIN(block(0), 1)",
        "'",
        "' Why a call failed, as volmik.h says it:",
    ]
    lines += [("' " + line).rstrip() for line in reasons(header_text)]
    lines += [
        "' For example:",
        "'     If OPENCOM(\"COM2:19200,N,8,2\") = 0 Then MsgBox \"COM2: \" & Err.LastDllError",
        "'",
    ]
    for name, vb_name in BUILT_INS.items():
        lines.append("' %s has the name of the language's own %s: it is declared as %s."
                     % (name, name.capitalize(), vb_name))
    lines += ["Option Explicit", "", "#If VBA7 Then",
              "' VBA 7 (Office 2010 and later), 32-bit and 64-bit."]
    lines += [declare(n, *found[n], ptr_safe=True) for n in names]
    lines += ["#Else", "' Visual Basic 6, and VBA before Office 2010."]
    lines += [declare(n, *found[n], ptr_safe=False) for n in names]
    lines += ["#End If", ""]
    return "\r\n".join(lines)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1]) as m, open(argv[2]) as h:
        try:
            text = module(m.read(), h.read())
        except Error as e:
            print("basic_module.py: %s" % e, file=sys.stderr)
            return 1
    with open(argv[3], "w", newline="") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
