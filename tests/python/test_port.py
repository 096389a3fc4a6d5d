"""volmik.Port, the docstrings from volmik.h, the version and where the library is found."""

import errno
import os
import pydoc
import re
import select
import subprocess
import sys
import textwrap

import pytest

import volmik


def read_all(fd, n, timeout=2.0):
    data = b""
    while len(data) < n and select.select([fd], [], [], timeout)[0]:
        data += os.read(fd, n - len(data))
    return data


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


def test_the_single_port_is_held_by_one_port_object(port_map, pty_device):
    port_map({"COM1": pty_device[1]})
    with volmik.Port("COM1:9600,N,8,1"):
        with pytest.raises(volmik.Error, match="give an index") as e:
            volmik.Port("COM1:9600,N,8,1")
        assert e.value.errno == errno.EBUSY


@pytest.mark.parametrize("index", [None, 5])
def test_a_device_that_goes_away_raises(port_map, index):
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    port_map({"COM1": path})
    p = volmik.Port("COM1:9600,N,8,1", index=index, timeout=0.05)
    os.close(master)  # unplugged
    with pytest.raises(volmik.Error, match="COM1: the device went away") as e:
        p.read(1)
    assert e.value.errno == errno.EIO and p.closed


def test_open_com_with_refused_settings_says_it_opened_and_holds_the_port(port_map, pty_device):
    port_map({"COM1": pty_device[1]})
    with pytest.raises(volmik.Error, match="COM1 opened, but the settings were refused"):
        volmik.open_com("COM1:9600,N,5,2")
    assert volmik.GETCOM() != 0
    volmik.CLOSECOM()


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
