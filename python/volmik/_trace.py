"""Line traces: a port's lines over time as (time_s, line, level) tuples, and their files, a
Value Change Dump (for PulseView, GTKWave, sigrok-cli) and CSV, written byte for byte as the
``volmik trace`` command writes them."""

import math
import numbers
import os
import time

from . import Error
from ._save import save_file
from ._version import __version__

# The seven lines, the inputs first: the files' order, and each line's identifier in a VCD.
LINES = ("DSR", "CTS", "DCD", "RI", "DTR", "RTS", "TXD")
INPUTS = LINES[:4]
_VCD_IDS = "acditsx"
_INDEX = {name: i for i, name in enumerate(LINES)}
_US = 1_000_000


class Trace(list):
    """What :meth:`volmik.Port.trace` gives: a list of ``(time_s, line, level)`` tuples, first
    each line's level at 0 s (the seven lines in the files' order, DSR, CTS, DCD, RI, DTR, RTS,
    TXD), then an edge a tuple in time order. ``time_s`` is seconds from the trace's start to
    the microsecond, ``level`` 1 on (+12 V; TXD on is a break) or 0 off. Beside the list:

    - ``seconds``: how long the trace went on (to the microsecond);
    - ``start_ns``: ``time.monotonic_ns()`` (CLOCK_MONOTONIC) at its time 0;
    - ``port``: the configuration string of the port traced;
    - ``looks``: how many times the inputs were looked at.
    """

    def __init__(self, edges=(), *, seconds=0.0, start_ns=0, port="", looks=0):
        super().__init__(edges)
        self.seconds, self.start_ns, self.port, self.looks = seconds, start_ns, port, looks

    def __repr__(self):
        return (f"Trace({list.__repr__(self)}, seconds={self.seconds!r}, "
                f"start_ns={self.start_ns!r}, port={self.port!r}, looks={self.looks!r})")


def _microseconds(seconds, what):
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real) or \
            not math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"{what} {seconds!r}: seconds from the trace's start, 0 or more")
    return round(seconds * _US)


def _edge_of(edge):
    """(microseconds, line index, on) of one tuple; ValueError for what is not an edge."""
    try:
        time_s, line, level = edge
    except (TypeError, ValueError):
        raise ValueError(f"an edge is (time_s, line, level), not {edge!r}") from None
    if line not in _INDEX:
        raise ValueError(f"line {line!r} in {edge!r}: one of {', '.join(LINES)}")
    if level not in (0, 1):
        raise ValueError(f"level {level!r} in {edge!r}: 1 on or 0 off")
    return _microseconds(time_s, "time"), _INDEX[line], bool(level)


def _levels_and_edges(edges):
    """Each line's level at 0 s (its first tuple, where that is at 0 s; else off) and the
    other tuples in time order, as (microseconds, line index, on)."""
    levels, rest = [None] * len(LINES), []
    for us, i, on in map(_edge_of, edges):
        if us == 0 and levels[i] is None:
            levels[i] = on
        else:
            rest.append((us, i, on))
    rest.sort(key=lambda e: e[0])  # stable: edges of one moment stay in their order
    return [bool(level) for level in levels], rest


def _section(keyword, text):
    """A VCD section of the caller's words: a '$' (which would end it) and control characters
    become '_'."""
    clean = "".join("_" if c == "$" or ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)
    return f"${keyword} {clean} $end\n"


def _vcd_level(i, on):
    return f"{int(on)}{_VCD_IDS[i]}\n"


def _seconds_text(us):
    """Seconds to the microsecond, from whole numbers (no rounding of a float)."""
    return f"{us // _US}.{us % _US:06d}"


def vcd_text(edges, date, version, comment, end_us=None):
    """The VCD of the edges: its header, the levels at 0, each change, and the end's time
    when it is after the last edge."""
    levels, rest = _levels_and_edges(edges)
    out = [_section("date", date), _section("version", version), _section("comment", comment),
           "$timescale 1 us $end\n", "$scope module serial $end\n"]
    out += [f"$var wire 1 {_VCD_IDS[i]} {name} $end\n" for i, name in enumerate(LINES)]
    out.append("$upscope $end\n$enddefinitions $end\n#0\n")
    out += [_vcd_level(i, on) for i, on in enumerate(levels)]
    at = 0
    for us, i, on in rest:
        if us > at:
            at = us
            out.append(f"#{us}\n")
        out.append(_vcd_level(i, on))
    if end_us is not None and end_us > at:
        out.append(f"#{end_us}\n")
    return "".join(out)


def csv_text(edges):
    """The CSV of the edges: "time_s,line,level", each line's level at 0 s, a row an edge."""
    levels, rest = _levels_and_edges(edges)
    rows = ["time_s,line,level\n"]
    rows += [f"{_seconds_text(us)},{LINES[i]},{int(on)}\n"
             for us, i, on in [(0, i, on) for i, on in enumerate(levels)] + rest]
    return "".join(rows)


def _local_time():
    return time.strftime("%Y-%m-%d %H:%M:%S %z", time.localtime())


def trace_comment(port, start_ns):
    """What was traced, and the monotonic clock at time 0, to set the trace beside other
    records of the same machine (the words the command-line tool writes)."""
    clock = f"{start_ns // 1_000_000_000}.{start_ns % 1_000_000_000 // 1000:06d} s"
    return f"port {port}; time 0 is CLOCK_MONOTONIC {clock}"


def _save(path, text):
    try:
        save_file(path, text.encode("utf-8"))
    except OSError as e:
        raise Error(e.errno, f"trace file cannot be written: {e.strerror}",
                    os.fsdecode(path)) from None


def write_vcd(path, edges, *, comment=None, date=None, end=None):
    """Writes the edges ((time_s, line, level) tuples, as :meth:`Port.trace` gives them) as a
    Value Change Dump, ``$timescale 1 us``, one wire a line named after it. Each line's first
    tuple at 0 s is its level at the start (a line without one starts off); the others are
    put in time order. ``end`` (seconds) is where the trace ends, so that viewers show its last
    stretch; ``comment`` and ``date`` are the file's words. For a :class:`Trace` they default
    to its length and to the port and clock it was taken on, as ``volmik trace`` writes them;
    ``date`` to now. ValueError for what is not an edge (nothing is written); Error with the
    errno when the file cannot be written. The file is put in place whole (written beside it,
    then renamed), so a failure leaves an earlier file as it was."""
    traced = isinstance(edges, Trace)
    if comment is None:
        comment = trace_comment(edges.port, edges.start_ns) if traced else ""
    if end is None and traced:
        end = edges.seconds
    end_us = None if end is None else _microseconds(end, "end")
    text = vcd_text(edges, _local_time() if date is None else date, f"volmik {__version__}",
                    comment, end_us)
    _save(path, text)


def write_csv(path, edges):
    """Writes the edges as CSV, "time_s,line,level": each line's level at 0 s, then a row an
    edge in time order ("0.012400,DSR,0", seconds to the microsecond). Errors as
    :func:`write_vcd`'s."""
    _save(path, csv_text(edges))
