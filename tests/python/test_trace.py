"""Port.trace against the simulator's square wave, and the trace files beside the C++ writer's
(the program VOLMIK_TRACE_TEXT) and read back by Debian's sigrok-cli."""

import errno
import json
import os
import re
import statistics
import subprocess
import threading
import time

import pytest

import volmik

LINES = ["DSR", "CTS", "DCD", "RI", "DTR", "RTS", "TXD"]
DATE = "2026-03-02 10:00:00 +0100"
VERSION = f"volmik {volmik.__version__}"


def sim_events(trace, event):
    """(t_us, value) of COM1's events in the simulator's trace, in its own clock."""
    events = [json.loads(line) for line in trace.read_text().splitlines() if line]
    return [(e["t_us"], e["value"]) for e in events
            if e["device"] == "COM1" and e["event"] == event]


def durations(edges):
    """{level: [how long each stretch at that level lasted]} between consecutive edges, as
    (time, level) pairs."""
    stretches = {0: [], 1: []}
    for (at, level), (until, _) in zip(edges, edges[1:]):
        stretches[level].append(until - at)
    return stretches


def sigrok_edges(vcd):
    """[(time_s, line, level)] as sigrok-cli reads the VCD (a row a microsecond), the levels
    at 0 first."""
    r = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", str(vcd), "-O",
                        "csv:header=false:label=channel"], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    rows = [line for line in r.stdout.splitlines() if line and not line.startswith(("META", ";"))]
    assert rows[0] == ",".join(LINES), rows[0]  # the wires, named after the lines
    edges = [(0.0, name, int(level)) for name, level in zip(LINES, rows[1].split(","))]
    last = rows[1]
    for us, row in enumerate(rows[1:]):
        if row != last:
            edges += [(us / 1e6, name, int(now))
                      for name, before, now in zip(LINES, last.split(","), row.split(","))
                      if now != before]
            last = row
    return edges


def cpp_text(kind, levels, edges, *args):
    """The file as the C++ writer makes it: levels at 0 by line, edges as (us, line, level)."""
    lines = [" ".join(str(int(levels[name])) for name in LINES)]
    lines += [f"{us} {LINES.index(line)} {int(level)}" for us, line, level in edges]
    r = subprocess.run([os.environ["VOLMIK_TRACE_TEXT"], kind, *map(str, args)],
                       input=("\n".join(lines) + "\n").encode(), capture_output=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


def as_tuples(levels, edges):
    """What Port.trace gives for the same: the levels at 0 s, then the edges in seconds."""
    return ([(0.0, name, int(levels[name])) for name in LINES] +
            [(us / 1e6, line, level) for us, line, level in edges])


def test_the_square_wave_and_outputs_switched_during_the_trace(simulator, tmp_path):
    sim_trace = tmp_path / "sim-trace"
    simulator("COM1=squarewave,high=12.4,low=7.6", trace=sim_trace)
    switched = []

    def switch(p):
        time.sleep(1)
        before = time.monotonic_ns()
        p.dtr = False
        switched.append((before, time.monotonic_ns()))
        p.rts = True  # as it was: no edge

    with volmik.Port("COM1") as p:
        p.rts = True
        thread = threading.Thread(target=switch, args=(p,))
        thread.start()
        t = p.trace(2)
        thread.join()

    assert isinstance(t, list) and t.seconds == 2.0 and t.port == "COM1:9600,N,8,1"
    assert [(when, name) for when, name, _ in t[:7]] == [(0.0, name) for name in LINES]
    start = {name: level for _, name, level in t[:7]}
    assert start == dict(start, CTS=0, DCD=0, RI=0, DTR=1, RTS=1, TXD=0), "as the Port set them"
    times = [when for when, _, _ in t]
    assert times == sorted(times) and times[-1] <= 2.0
    by_line = {name: [(when, level) for when, line, level in t[7:] if line == name]
               for name in LINES}
    assert all(by_line[name] == [] for name in ("CTS", "DCD", "RI", "RTS", "TXD")), by_line
    # DTR, where the other thread switched it (a stamp is cut to the microsecond).
    (dtr_s, dtr_level), = by_line["DTR"]
    before, after = switched[0]
    assert dtr_level == 0 and before - 1000 <= t.start_ns + dtr_s * 1e9 <= after

    dsr = [(0.0, start["DSR"])] + by_line["DSR"]
    assert all(a[1] != b[1] for a, b in zip(dsr, dsr[1:])), "the edges alternate"
    # As many as the simulator sent in the trace's time, its clock tied to this one by the DTR
    # switch (where it saw it, within the switch's round trip): a machine loaded past its cores
    # may hold this process for longer than a pulse now and then, no more.
    truth = [(us / 1e6, level) for us, level in sim_events(sim_trace, "dsr")]
    offset = (before + after) / 2e9 - t.start_ns / 1e9 - sim_events(sim_trace, "dtr")[-1][0] / 1e6
    sent = sum(0 < s + offset < t.seconds for s, _ in truth)
    assert 0.95 * sent - 2 <= len(by_line["DSR"]) <= sent + 2, (len(by_line["DSR"]), sent)
    # The on and off times as the simulator's own: medians, which a machine loaded past its
    # cores (a look held for milliseconds now and then) does not move.
    ours, theirs = durations(by_line["DSR"]), durations(truth)
    for level, nominal in ((1, 0.0124), (0, 0.0076)):
        assert abs(statistics.median(ours[level]) - statistics.median(theirs[level])) <= 0.0005
        assert abs(statistics.median(ours[level]) - nominal) <= 0.0005

    # The files: the C++ writer's bytes, and what sigrok-cli reads back is the trace itself.
    vcd, csv = tmp_path / "t.vcd", tmp_path / "t.csv"
    volmik.write_vcd(vcd, t)
    volmik.write_csv(csv, t)
    clock = f"{t.start_ns // 10**9}.{t.start_ns % 10**9 // 1000:06d}"
    comment = f"port COM1:9600,N,8,1; time 0 is CLOCK_MONOTONIC {clock} s"
    text = vcd.read_text()
    date = re.search(r"^\$date (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}) \$end$", text, re.M)
    assert date, text[:200]
    edges = [(round(when * 1e6), line, level) for when, line, level in t[7:]]
    assert vcd.read_bytes() == cpp_text("vcd", start, edges, date[1], VERSION, comment, 2000000)
    assert csv.read_bytes() == cpp_text("csv", start, edges)
    assert sigrok_edges(vcd) == list(t)


OFF = dict.fromkeys(LINES, 0)
SOME_ON = dict(OFF, DSR=1, DTR=1)
# (levels at 0, edges as (us, line, level), the end in us or None, the comment)
SAME_AS_CPP = [
    (OFF, [], None, ""),
    (SOME_ON, [(12400, "DSR", 0), (20000, "DSR", 1), (20000, "DTR", 0), (20000, "TXD", 1)],
     25000, "COM1"),
    (SOME_ON, [(0, "DSR", 0), (0, "DSR", 1), (1, "RI", 1), (999999, "CTS", 1),
               (1000000, "RTS", 1), (12345678901, "DCD", 1)], 12345678901, "ends at its last"),
    (dict.fromkeys(LINES, 1), [(5, "TXD", 0), (7, "TXD", 0)], 3, "an end before the last edge"),
    (OFF, [(40, "CTS", 1)], None, "today $end\n#5\n1a\x7f\tGrüße"),
]


@pytest.mark.parametrize("levels, edges, end_us, comment", SAME_AS_CPP)
def test_the_files_are_the_cpp_writers_byte_for_byte(tmp_path, levels, edges, end_us, comment):
    vcd, csv = tmp_path / "t.vcd", tmp_path / "t.csv"
    tuples = as_tuples(levels, edges)
    volmik.write_vcd(vcd, tuples, comment=comment, date=DATE,
                     end=None if end_us is None else end_us / 1e6)
    volmik.write_csv(csv, tuples)
    end = [] if end_us is None else [end_us]
    assert vcd.read_bytes() == cpp_text("vcd", levels, edges, DATE, VERSION, comment, *end)
    assert csv.read_bytes() == cpp_text("csv", levels, edges)


def test_edges_given_out_of_order_or_without_a_start_are_put_in_order(tmp_path):
    edges = [(30, "RTS", 1), (30, "DSR", 1), (50, "RTS", 0), (2000, "DSR", 0)]
    # Later times first, the edges of one moment in their order; only DSR and RTS at 0 s.
    given = ([(0.0, "RTS", 0), (0.0, "DSR", 0)] +
             [(us / 1e6, line, level) for us, line, level in edges[3:] + edges[2:3] + edges[:2]])
    volmik.write_vcd(tmp_path / "t.vcd", given, date=DATE)
    assert (tmp_path / "t.vcd").read_bytes() == cpp_text("vcd", OFF, edges, DATE, VERSION, "")


NOT_EDGES = [
    [(0.0, "DSR")],
    ["DSR"],
    [(0.5, "dsr", 1)],
    [(0.5, "DSR", 2)],
    [(0.5, "DSR", "1")],
    [(-0.001, "DSR", 1)],
    [(float("nan"), "DSR", 1)],
    [("0.5", "DSR", 1)],
]


@pytest.mark.parametrize("write", [volmik.write_vcd, volmik.write_csv])
@pytest.mark.parametrize("edges", NOT_EDGES)
def test_what_is_not_an_edge_raises_before_anything_is_written(tmp_path, write, edges):
    old = tmp_path / "old"
    old.write_text("kept")
    with pytest.raises(ValueError):
        write(old, as_tuples(OFF, []) + edges)
    assert old.read_text() == "kept" and os.listdir(tmp_path) == ["old"]


@pytest.mark.parametrize("write", [volmik.write_vcd, volmik.write_csv])
def test_a_path_that_cannot_be_written_raises_error_with_the_errno(tmp_path, write):
    for path, err in ((tmp_path, errno.EISDIR), (tmp_path / "none" / "t.vcd", errno.ENOENT),
                      ("/dev/null", errno.EINVAL), ("", errno.ENOENT)):
        with pytest.raises(volmik.Error) as e:
            write(path, as_tuples(OFF, []))
        assert e.value.errno == err and e.value.filename == str(path), path
        assert "trace file cannot be written" in str(e.value)


def test_a_file_is_put_in_place_whole_through_its_link_keeping_its_mode(tmp_path):
    target = tmp_path / "old.csv"
    target.write_text("old")
    target.chmod(0o640)
    link = tmp_path / "link.csv"
    link.symlink_to("old.csv")
    volmik.write_csv(link, as_tuples(SOME_ON, []))
    assert link.is_symlink() and target.read_bytes() == cpp_text("csv", SOME_ON, [])
    assert target.stat().st_mode & 0o7777 == 0o640
    volmik.write_csv(tmp_path / "new.csv", [])
    umask = os.umask(0o022)
    os.umask(umask)
    assert (tmp_path / "new.csv").stat().st_mode & 0o777 == 0o666 & ~umask
    assert sorted(os.listdir(tmp_path)) == ["link.csv", "new.csv", "old.csv"], "nothing aside"


@pytest.mark.parametrize("seconds, error", [(0, ValueError), (-1, ValueError),
                                            (float("inf"), ValueError), (float("nan"), ValueError),
                                            (1e300, ValueError),
                                            ("2", TypeError), (True, TypeError), (None, TypeError)])
def test_trace_takes_seconds_above_0(port_map, pty_device, seconds, error):
    port_map({"COM1": pty_device[1]})
    with volmik.Port("COM1") as p:
        with pytest.raises(error, match="how long to trace"):
            p.trace(seconds)


def test_a_close_from_another_thread_ends_the_trace_with_what_it_has(port_map, pty_device):
    port_map({"COM1": pty_device[1]})
    p = volmik.Port("COM1")
    p.dtr = False
    closer = threading.Timer(0.3, p.close)
    closer.start()
    t = p.trace(60)
    closer.join()
    assert p.closed and 0 < t.seconds < 30, t.seconds
    assert t == [(0.0, name, 0) for name in LINES], "a pseudo-terminal's inputs read off"
    assert t.looks > 1
