"""volmik.Port, the docstrings from volmik.h, the version and where the library is found."""

import errno
import json
import os
import pydoc
import re
import select
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import volmik


def read_all(fd, n, timeout=2.0):
    data = b""
    while len(data) < n and select.select([fd], [], [], timeout)[0]:
        data += os.read(fd, n - len(data))
    return data


def wait_until(condition, seconds=10):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "not in time"
        time.sleep(0.01)


@pytest.mark.parametrize("index", [None, 3])
def test_a_port_carries_bytes_sets_lines_and_closes_on_exit(port_map, pty_device, index):
    master, path = pty_device
    port_map({"COM1": path})
    with volmik.Port("COM1:9600,N,8,1", index=index, timeout=0.3) as p:
        assert p.write(b"a\0b\r") == 4, "a NUL byte is sent too"
        assert read_all(master, 4) == b"a\0b\r"
        os.write(master, b"ok\0!")
        assert p.read(4) == b"ok\0!"
        assert p.read(2) == b"", "nothing more came within the time-out"
        assert p.timeout == 0.3
        p.dtr = False
        p.rts = True
        assert (p.dtr, p.rts) == (False, True)
        assert p.dsr is False and p.cts is False, "a pseudo-terminal has no modem lines"
    assert p.closed
    with volmik.Port("COM1:9600,N,8,1", index=index):
        pass  # closed on exit: it opens again


def test_a_failed_open_and_refused_settings_raise(port_map, pty_device, tmp_path):
    port_map({"COM1": str(tmp_path / "ttyUSB9"), "COM2": pty_device[1]})
    for index in (None, 2):
        with pytest.raises(volmik.Error) as e:
            volmik.Port("COM1:9600,N,8,1", index=index)
        assert e.value.errno == errno.ENOENT and "COM1 does not open" in str(e.value)
        with pytest.raises(volmik.Error, match="COM2 opened.*but the settings were refused"):
            volmik.Port("COM2:9600,N,5,2", index=index)
    assert volmik.GETCOM() == 0, "a Port that refused its settings is closed again"
    with pytest.raises(ValueError):
        volmik.Port("COM2:9600,N,8,1", index=8)


@pytest.mark.parametrize("index, hint", [(None, "give an index"), (4, "give another index")])
def test_a_port_is_held_by_one_port_object(port_map, pty_device, index, hint):
    port_map({"COM1": pty_device[1]})
    with volmik.Port("COM1", index=index) as held:
        with pytest.raises(volmik.Error, match=hint) as e:
            volmik.Port("COM1", index=index)
        assert e.value.errno == errno.EBUSY and repr(held) in str(e.value)
        assert held.write(b"x") == 1, "the holder keeps its port"


def test_a_bare_name_opens_pyserials_default_and_the_keywords_set_the_line(simulator, tmp_path):
    trace = tmp_path / "trace"
    simulator("COM1=loopback", "COM2=loopback", trace=trace)
    with volmik.Port("COM1") as p:
        assert repr(p) == "<volmik.Port COM1:9600,N,8,1 open>"
        assert (p.baudrate, p.bytesize, p.parity, p.stopbits) == (9600, 8, "N", 1)
    with volmik.Port("COM2", index=1, baudrate=19200, bytesize=7, parity="E", stopbits=2) as p:
        assert repr(p) == "<volmik.Port COM2:19200,E,7,2 index=1 open>"
    events = [json.loads(line) for line in trace.read_text().splitlines()]
    settings = {(e["device"], e["baud"], e["parity"], e["data"], e["stop"])
                for e in events if e["event"] == "settings"}
    assert {("COM1", 9600, "N", 8, "1"), ("COM2", 19200, "E", 7, "2")} <= settings


BAD_CONSTRUCTORS = [
    (dict(timeout=-1), ValueError),
    (dict(timeout="1"), TypeError),
    (dict(write_timeout=-0.5), ValueError),
    (dict(baudrate=0), ValueError),
    (dict(parity="X"), ValueError),
    (dict(bytesize=9), ValueError),
    (dict(stopbits=3), ValueError),
    (dict(xonxoff=True, rtscts=True), ValueError),
    (dict(config="COM1:9600,N,8,1", baudrate=19200), ValueError),
    (dict(config="COM1:9600,N,5,2"), volmik.Error),  # opened, its settings refused
]


@pytest.mark.parametrize("index", [None, 6])
@pytest.mark.parametrize("arguments, raised", BAD_CONSTRUCTORS)
def test_a_constructor_that_raises_leaves_nothing_held(port_map, pty_device, index, arguments,
                                                       raised):
    port_map({"COM1": pty_device[1]})
    arguments = dict(arguments)
    with pytest.raises(raised):
        volmik.Port(arguments.pop("config", "COM1"), index=index, **arguments)
    assert volmik.GETCOM() == 0
    with volmik.Port("COM1", index=index):
        pass  # neither the Port nor the device is held


def test_write_takes_bytes_only(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    with volmik.Port("COM1") as p:
        for wrong in (5, "text", 3.5, None):
            with pytest.raises(TypeError):
                p.write(wrong)
        assert p.write(bytearray(b"ab")) + p.write(memoryview(b"cd")) == 4
        assert read_all(master, 5, timeout=0.3) == b"abcd", "nothing else was sent"


def test_timeouts_are_pyserials(loop_plug):
    with volmik.Port("COM1", baudrate=115200, timeout=0) as p:
        assert p.read(5000) == b"", "0: what has come, and nothing has"
        p.write(b"abc")
        wait_until(lambda: p.in_waiting == 3)
        start = time.monotonic()
        assert p.read(5000) == b"abc"
        assert time.monotonic() - start < 1, "not a wait for each byte asked"

        p.timeout = 0.3
        start = time.monotonic()
        assert p.read(5000) == b""
        took = time.monotonic() - start
        assert 0.3 <= took < 2, "the time-out is the whole read's"

        p.timeout = None  # the whole count, however long it takes
        later = threading.Timer(0.3, p.write, [b"world"])
        later.start()
        p.write(b"hello ")
        assert p.read(11) == b"hello world"
        later.join()


def test_a_time_out_ends_the_whole_read_while_bytes_trickle_in(loop_plug):
    with volmik.Port("COM1", baudrate=115200, timeout=0.5) as p:
        stop = threading.Event()

        def trickle():
            while not stop.wait(0.05):
                p.write(b".")

        writer = threading.Thread(target=trickle)
        writer.start()
        try:
            start = time.monotonic()
            got = p.read(1000)
            took = time.monotonic() - start
        finally:
            stop.set()
            writer.join()
        assert got and set(got) == {ord(".")}
        assert 0.5 <= took < 2.5, "each byte that comes does not start the time-out anew"


def test_lines_buffers_and_reads_until(loop_plug):
    with volmik.Port("COM1", baudrate=115200, timeout=2) as p:
        p.write(b"one\ntwo\nthree")
        assert p.readline() == b"one\n"
        assert p.read_until(b"\nth") == b"two\nth"
        wait_until(lambda: p.in_waiting == 3)
        assert p.readline(2) == b"re", "at most size bytes"
        p.timeout = 0.2
        assert p.readline() == b"e", "no end of line within the time-out"
        p.write(b"gone")
        wait_until(lambda: p.in_waiting == 4)
        p.reset_input_buffer()
        assert p.in_waiting == 0 and p.read(4) == b""
        p.reset_output_buffer()
        p.flush()
        assert p.out_waiting == 0


def test_nul_bytes_go_out_as_they_are_without_a_pause(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    with volmik.Port("COM1") as p:
        start = time.monotonic()
        received = []
        reader = threading.Thread(target=lambda: received.append(read_all(master, 5000)))
        reader.start()
        assert p.write(bytes(5000)) == 5000
        reader.join()
        assert received == [bytes(5000)]
        assert time.monotonic() - start < 5, "not 2 ms a NUL byte (10 s)"


def test_nul_and_ff_bytes_cross_a_network_port(simulator):
    simulator("COM1=loopback")
    data = bytes(range(256)) * 2
    with volmik.Port("COM1", baudrate=1000000, timeout=10) as p:
        assert p.write(data) == len(data)
        assert p.read(len(data)) == data


def test_a_slow_device_is_waited_for_up_to_the_write_timeout(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    data = bytes(range(256)) * 1024  # far more than a pseudo-terminal holds
    with volmik.Port("COM1", write_timeout=0.2) as p:
        start = time.monotonic()
        with pytest.raises(volmik.Error) as e:
            p.write(data)  # nobody reads the other end
        assert e.value.errno == errno.ETIMEDOUT and time.monotonic() - start >= 0.2
        assert not p.closed, "a slow device has not gone away"
        p.reset_output_buffer()
        while select.select([master], [], [], 0.2)[0]:
            os.read(master, 65536)

        p.write_timeout = 0
        sent = p.write(data)
        assert 0 < sent < len(data), "0: what goes at once"
        while select.select([master], [], [], 0.2)[0]:
            os.read(master, 65536)

        p.write_timeout = None
        received = []
        reader = threading.Timer(0.3, lambda: received.append(read_all(master, len(data))))
        reader.start()
        assert p.write(data) == len(data)
        reader.join()
        assert received == [data]


LOST_DEVICE_CALLS = [
    ("read", lambda p: p.read(1)),
    ("write", lambda p: p.write(b"x" * 100000)),
    ("dsr", lambda p: p.dsr),
    ("cts", lambda p: p.cts),
    ("dcd", lambda p: p.dcd),
    ("ri", lambda p: p.ri),
    ("dtr", lambda p: setattr(p, "dtr", False)),
    ("rts", lambda p: setattr(p, "rts", True)),
    ("send_break", lambda p: p.send_break(0.01)),
    ("in_waiting", lambda p: p.in_waiting),
    ("trace", lambda p: p.trace(5)),
]


@pytest.mark.parametrize("index", [None, 5])
@pytest.mark.parametrize("what, call", LOST_DEVICE_CALLS)
def test_a_pty_that_goes_away_raises_eio(port_map, index, what, call):
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    port_map({"COM1": path})
    p = volmik.Port("COM1:9600,N,8,1", index=index, timeout=0.05)
    os.close(master)  # unplugged
    with pytest.raises(volmik.Error, match="COM1: the device went away") as e:
        call(p)
    assert e.value.errno == errno.EIO and p.closed
    assert volmik.GETCOM() == 0, "the port is released"


@pytest.mark.parametrize("what, call", LOST_DEVICE_CALLS)
def test_a_network_port_whose_server_goes_away_raises_eio(simulator, what, call):
    sim = simulator("COM1=loopback")
    p = volmik.Port("COM1", index=2, timeout=1, write_timeout=2)
    assert p.dsr is True, "DTR is on after the open"
    sim.terminate()
    sim.wait(timeout=10)
    with pytest.raises(volmik.Error, match="COM1: the device went away") as e:
        call(p)
    assert e.value.errno == errno.EIO and p.closed


def test_settings_set_anew_keep_the_lines(simulator, tmp_path):
    trace = tmp_path / "trace"
    simulator("COM1=loopback", trace=trace)
    with volmik.Port("COM1", index=0, timeout=5) as p:
        p.dtr = False
        p.rts = True
        p.write(b"before")
        wait_until(lambda: p.in_waiting == 6)
        p.baudrate = 57600
        waiting = []
        reader = threading.Thread(target=lambda: waiting.append(p.read(6 + 15)))
        reader.start()
        time.sleep(0.2)  # into its wait: the reader steps aside, then goes on
        p.parity = "E"
        assert repr(p) == "<volmik.Port COM1:57600,E,8,1 index=0 open>"
        assert (p.dsr, p.cts) == (False, True), "the lines stay as they were set"
        assert p.write(b"at the new rate") == 15
        reader.join(10)
        assert waiting == [b"beforeat the new rate"], "what had come is kept"
        with pytest.raises(ValueError):
            p.baudrate = -5
        with pytest.raises(volmik.Error, match="settings were refused") as e:
            p.set_line(bytesize=5, stopbits=2)  # 2 stop bits need 6 data bits or more
        assert e.value.errno == errno.EINVAL
        assert p.config == "COM1:57600,E,8,1" and not p.closed, "the old settings are back"
        assert p.write(b"still") == 5 and p.read(5) == b"still"
    events = [json.loads(line) for line in trace.read_text().splitlines()]
    assert {"baud": 57600, "parity": "E"}.items() <= [
        e for e in events if e["event"] == "settings"][-1].items()


def test_a_process_refused_the_library_says_so(port_map, pty_device, tmp_path):
    """Two other processes with one lock folder: the second is refused the library."""
    port_map({"COM1": pty_device[1]})
    run_dir = tmp_path / "run"
    run_dir.mkdir(mode=0o700)
    env = dict(os.environ, VOLMIK_LOCK_DIR=str(run_dir))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    holder = subprocess.Popen([sys.executable, "-c", "import volmik, sys; print('ready', flush=True);"
                               " sys.stdin.read()"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "ready"
        script = textwrap.dedent("""
            import volmik
            for open_port in (lambda: volmik.Port("COM1:9600,N,8,1"),
                              lambda: volmik.open_com("COM1:9600,N,8,1"),
                              lambda: volmik.ix_open_com(1, "COM1:9600,N,8,1")):
                try:
                    open_port()
                except volmik.Error as e:
                    print(e.errno, e.strerror)
        """)
        r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                           text=True, timeout=30, stdin=subprocess.DEVNULL)
        lines = r.stdout.splitlines()
        assert len(lines) == 3, r.stdout + r.stderr
        for line in lines:
            err, _, words = line.partition(" ")
            assert int(err) == errno.EPERM, line
            assert "another program is using the library" in words and "busy" not in words
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


def test_every_function_has_its_contract_as_docstring():
    for name in volmik._SIGNATURES:
        doc = getattr(volmik, name).__doc__
        assert doc and f" {name}(" in doc.splitlines()[0], name
    assert "config: text, or NULL (0)" in pydoc.render_doc(volmik.OPENCOM)
    assert "Probes COM1 to COM8" in volmik.FINDHARD.__doc__
    assert volmik.IX_RI.__doc__.startswith("int32_t IX_RI(int32_t index)\n\nIndexed ports: 0 to 7")


def test_help_shows_what_a_function_gives_with_the_headers_line_breaks():
    timeout = pydoc.render_doc(volmik.TIMEOUT, renderer=pydoc.plaintext)
    assert "the ms set before (30 at first); -1, the ms\n" in timeout, timeout
    # The errno table stays a table: one reason a line, its words in a column.
    lines = pydoc.render_doc(volmik.OPENCOM, renderer=pydoc.plaintext).splitlines()
    reasons = [line for line in lines if re.match(r"\s+E[A-Z]+\s{2,}\S", line)]
    assert len(reasons) >= 10, lines
    assert len({line.index(line.split()[1]) for line in reasons}) == 1, reasons


def test_the_version_is_the_builds():
    assert volmik.__version__.startswith(os.environ["VOLMIK_VERSION"] + ".")


def test_a_library_not_found_names_the_places_tried(tmp_path):
    env = dict(os.environ, VOLMIK_LIBRARY=str(tmp_path / "nothing.so"))
    r = subprocess.run([sys.executable, "-c", "import volmik"], env=env, capture_output=True,
                       text=True, timeout=30)
    assert r.returncode != 0
    assert f"Tried:\n  {tmp_path / 'nothing.so'} (not there)\n" in r.stderr, r.stderr
    assert "Set VOLMIK_LIBRARY to its path" in r.stderr
