"""The Python package: declarations, text and file names, the buffer helpers, Error."""

import ctypes
import errno
import os
import re
import select
import signal
import threading
import time

import pytest

import volmik


def read_all(fd, n, timeout=2.0):
    data = b""
    while len(data) < n and select.select([fd], [], [], timeout)[0]:
        data += os.read(fd, n - len(data))
    return data


@pytest.fixture(autouse=True)
def close_ports():
    yield
    volmik.CLOSECOM()
    for i in range(8):
        volmik.IX_CLOSECOM(i)


def test_every_export_is_declared_with_its_types():
    with open(os.environ["VOLMIK_MAP_FILE"]) as f:
        exports = set(re.findall(r"^\s+([A-Z_0-9]+);", f.read(), re.M))
    assert len(exports) == 83
    assert set(volmik._SIGNATURES) == exports
    for name in exports:
        assert callable(getattr(volmik, name)), name
        fn = getattr(volmik._lib, name)
        assert fn.argtypes is not None, name
        assert fn.restype is (ctypes.c_double if name == "TIME" else ctypes.c_int32), name
    assert isinstance(volmik.TIME(), float)
    assert volmik.VERSION(0) == 110


def test_str_config_opens_and_text_goes_as_latin1(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    assert volmik.OPENCOM("COM1:9600,N,8,1") == 1
    assert volmik.SENDSTRING("Aé\r") == 3
    assert read_all(master, 3) == b"A\xe9\r"


def test_text_outside_latin1_is_refused_before_anything_is_sent(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    volmik.open_com("COM1:9600,N,8,1")
    with pytest.raises(ValueError, match=r"'€' \(U\+20AC\).*Latin-1"):
        volmik.SENDSTRING("5 €")
    assert volmik.GETCOM() != 0, "the port stays open"
    assert select.select([master], [], [], 0.2)[0] == []


def test_read_helpers_size_their_buffers(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    volmik.open_com("COM1:9600,N,8,1")
    os.write(master, b"12345678")
    assert volmik.read_string(8) == b"12345678"
    volmik.TIMEOUT(50)
    os.write(master, b"abc")
    assert volmik.read_string(8) == b"abc", "what came within the time-out"
    old = volmik.STRLENGTH(4)
    os.write(master, b"wxyz")
    assert volmik.str_read() == b"wxyz"
    assert volmik.str_read() == b"Fehler", "nothing came"
    volmik.STRLENGTH(old)


def test_buffers_the_library_writes_into_must_be_writable(port_map, pty_device):
    master, path = pty_device
    port_map({"COM1": path})
    volmik.open_com("COM1:9600,N,8,1")
    for immutable in (b"        ", "        "):
        with pytest.raises(TypeError, match="a writable buffer"):
            volmik.READSTRING(immutable)
    os.write(master, b"xy")
    into = bytearray(b"  \0")  # its length up to the 0 byte is what is read
    assert volmik.READSTRING(into) == 2
    assert into == b"xy\0"


@pytest.mark.parametrize(
    "entries, config, expected",
    [
        ({"COM1": "/nonexistent/ttyUSB7"}, "COM1:9600,N,8,1", errno.ENOENT),
        ({}, "COM1:9600,N,8,1", errno.ENODEV),
        ({"COM1": "bogus://x"}, "COM1:9600,N,8,1", errno.EPROTONOSUPPORT),
    ],
)
def test_a_failed_open_raises_error_with_its_reason(port_map, entries, config, expected):
    port_map(entries)
    with pytest.raises(volmik.Error) as e:
        volmik.open_com(config)
    assert e.value.errno == expected
    assert str(e.value).startswith(f"[Errno {expected}] COM1 does not open: ")
    assert volmik.OPENCOM(config) == 0, "the upper-case function gives its result as it is"
    with pytest.raises(volmik.Error) as e:
        volmik.ix_open_com(2, config)
    assert e.value.errno == expected


def test_refused_settings_raise_einval_and_leave_the_port_open(port_map, pty_device):
    port_map({"COM1": pty_device[1]})
    with pytest.raises(volmik.Error, match="settings were refused") as e:
        volmik.open_com("COM1:9600,N,5,2")
    assert e.value.errno == errno.EINVAL
    assert volmik.GETCOM() != 0


def test_block_buffer_sizes_and_file_names(tmp_path):
    assert len(volmik.block_buffer(volmik.ZELLE)) == 6146
    assert len(volmik.block_buffer(volmik.SIOS)) == 30720
    volmik.SETHARD(volmik.SIOS)
    buffer = volmik.block_buffer()
    buffer[0] = 7
    target = tmp_path / "Meßdaten.dat"  # a path-like, outside ASCII
    assert volmik.save_data(target, buffer) == 30720
    assert target.read_bytes()[0] == 7
    again = volmik.block_buffer()
    assert volmik.load_data(str(target), again) == 30720 and again.raw == buffer.raw
    volmik.SETHARD(0)


def test_the_file_helpers_raise_with_the_errno_the_library_left(tmp_path):
    read_only = tmp_path / "read-only.dat"
    read_only.write_bytes(b"kept")
    read_only.chmod(0o444)
    cases = [
        (lambda: volmik.load_data(tmp_path / "missing.dat", volmik.block_buffer()),
         errno.ENOENT, "missing.dat", "data file cannot be read"),
        (lambda: volmik.load_data(tmp_path, volmik.block_buffer()),
         errno.EISDIR, str(tmp_path), "data file cannot be read"),
        (lambda: volmik.save_data(tmp_path, volmik.block_buffer()),
         errno.EISDIR, str(tmp_path), "data file cannot be written"),
        (lambda: volmik.save_table(read_only, bytes(30720)),
         errno.EACCES, "read-only.dat", "table cannot be written"),
        (lambda: volmik.load_program(tmp_path / "missing.raw"),
         errno.ENOENT, "missing.raw", "program image cannot be read"),
    ]
    for call, expected, name, what in cases:
        with pytest.raises(volmik.Error) as e:
            call()
        assert e.value.errno == expected, what
        assert e.value.filename.endswith(name)
        assert e.value.strerror == f"{what}: {os.strerror(expected)}"
    assert read_only.read_bytes() == b"kept"


def test_find_hard_and_ain_on_the_simulated_sios(simulator):
    simulator("COM1=sios,ain1=100")
    assert volmik.find_hard() == volmik.SIOS
    assert volmik.AIN(1) == 100
    volmik.CLOSECOM()
    simulator("COM1=silent")
    with pytest.raises(volmik.Error, match="no measurement interface"):
        volmik.find_hard()


# Each call with a buffer the library would read or write past its end, and (where the call
# is quick without a port) one that fits.
V = volmik
SIZE_CASES = [
    (V.SIOS, lambda f: V.DATENLADEN(f, bytearray(16)), lambda f: V.DATENLADEN(f, bytearray(30720))),
    (8, lambda f: V.DATENLADEN(f, bytearray(6145)), lambda f: V.DATENLADEN(f, bytearray(6146))),
    (V.SIOS, lambda f: V.DATENSPEICHERN(f, b"123456"), lambda f: V.DATENSPEICHERN(f, bytes(30720))),
    (0, lambda f: V.save_table(f, bytes(6146)), lambda f: V.save_table(f, bytes(30720))),
    (V.SIOS, lambda f: V.BLOCKEIN(bytearray(6146), 1), None),
    (V.SIOS, lambda f: V.BLOCKINFO(bytearray(15), 1), lambda f: V.BLOCKINFO(bytearray(16), 1)),
    (0, lambda f: V.MESSUNGEN(bytes(1)), lambda f: V.MESSUNGEN(bytes(2))),
    (0, lambda f: V.DATENMENGE(bytes(5)), lambda f: V.DATENMENGE(bytes(6))),
    (0, lambda f: V.PROGLOAD(bytearray(255)), None),
    (0, lambda f: V.READSTRING(bytearray(b"        ")), lambda f: V.READSTRING(bytearray(b" \0"))),
    (0, lambda f: V.IX_READSTRING(0, bytearray(b"x" * 8)), None),
    (0, lambda f: V.STRREAD(bytearray(14)), lambda f: V.STRREAD(bytearray(15))),
    (0, lambda f: V.IX_STRREAD(0, bytearray(b"x" * 14)),
     lambda f: V.IX_STRREAD(0, bytearray(b"x" * 15))),
]


@pytest.mark.parametrize("kind, call, fits", SIZE_CASES)
def test_a_buffer_too_small_raises_before_the_call(tmp_path, kind, call, fits):
    volmik.SETHARD(kind)
    try:
        target = str(tmp_path / "data")
        with pytest.raises(ValueError, match="buffer|0 byte"):
            call(target)
        assert not os.path.exists(target), "nothing was written"
        if fits:
            fits(target)
    finally:
        volmik.SETHARD(0)


# The header decoders read bytes 0 to 5 whatever the kind, and the interval and the block
# count where the kind's header keeps them: (kind, decoder, the fewest bytes it takes, what it
# gives for that much of HEADER).
DECODER_NEEDS = [
    (volmik.ZELLE, "MESSUNGEN", 2, 100), (volmik.ZELLE, "KANALZAHL", 6, 2),
    (volmik.ZELLE, "ZEITINTERVALL", 8, 20), (volmik.ZELLE, "BLOCKZAHL", 10, 2),
    (volmik.ZELLE, "DATENMENGE", 10, 400),
    (volmik.SIOS, "ZEITINTERVALL", 12, 20), (volmik.SIOS, "BLOCKZAHL", 16, 2),
    (volmik.SIOS, "DATENMENGE", 16, 400),
    (0, "ZEITINTERVALL", 0, 0), (0, "BLOCKZAHL", 0, 0), (0, "DATENMENGE", 6, 0),
]
# 100 measurements of channels 1 and 3 every 20 ms, 2 blocks, laid out for a Zelle (interval
# code at 6, N and B at 8 and 9) and for a Sios (at 10, and 14 and 15) at once.
HEADER = bytes([0, 100, 1, 0, 3, 0, 0, 18, 2, 2, 0, 18, 2, 1, 2, 2])


@pytest.mark.parametrize("kind, name, need, result", DECODER_NEEDS)
def test_a_header_decoder_takes_the_bytes_it_reads(kind, name, need, result):
    volmik.SETHARD(kind)
    try:
        decode = getattr(volmik, name)
        assert decode(HEADER[:need]) == result
        if need:
            with pytest.raises(ValueError, match=f"a buffer of {need - 1} bytes; a block header "
                                                 f"of kind {kind} needs {need}"):
                decode(HEADER[:need - 1])
    finally:
        volmik.SETHARD(0)


def test_ix_strread_asks_no_room_where_it_writes_nothing(port_map, pty_device):
    empty = bytearray(1)
    assert volmik.IX_STRREAD(0, empty) == 0 and empty == bytearray(1), "an empty text"
    for index in (-1, 8):
        assert volmik.IX_STRREAD(index, bytearray(b"xy")) == 0, "an invalid index"
    master, path = pty_device
    port_map({"COM1": path})
    volmik.ix_open_com(2, "COM1:9600,N,8,1")
    volmik.IX_TIMEOUT(2, 20)
    with pytest.raises(ValueError, match="a length of 14 and its 0 byte needs 15"):
        volmik.IX_STRREAD(2, bytearray(b"x" * 3))
    text = bytearray(b"x" * 15)
    volmik.IX_STRREAD(2, text)
    assert text.startswith(b"Fehler\0"), "nothing came"


def test_a_short_strread_length_asks_for_room_for_fehler():
    old = volmik.STRLENGTH(3)
    try:
        with pytest.raises(ValueError, match="needs 7"):
            volmik.STRREAD(bytearray(4))
        assert volmik.STRREAD(bytearray(7)) == 0
    finally:
        volmik.STRLENGTH(old)


def test_a_nul_inside_a_name_or_a_text_raises(tmp_path, port_map, pty_device):
    keep = tmp_path / "keep.txt"
    keep.write_bytes(b"kept")
    with pytest.raises(ValueError, match=f"NUL byte at position {len(str(keep))}"):
        volmik.save_data(str(keep) + "\0.dat", volmik.block_buffer())
    with pytest.raises(ValueError, match="NUL"):
        volmik.TABELLESPEICHERN(os.fsencode(keep) + b"\0x", bytes(30720))
    assert keep.read_bytes() == b"kept"
    master, path = pty_device
    port_map({"COM1": path})
    volmik.open_com("COM1:9600,N,8,1")
    with pytest.raises(ValueError, match="text holds a NUL byte at position 2"):
        volmik.SENDSTRING("AB\0CD")
    with pytest.raises(ValueError, match="NUL"):
        volmik.IX_SENDSTRING(0, b"\0")
    assert select.select([master], [], [], 0.2)[0] == []
    with pytest.raises(ValueError, match="NUL"):
        volmik.open_com("COM1\0:9600,N,8,1")


def test_delay_takes_its_word_as_unsigned():
    # 0xFFFFFFFF and -1 are one word: a wait of 49.7 days, which only a stop signal ends.
    for word in (0xFFFFFFFF, -1):
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        start = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            volmik.DELAY(word)
        timer.join()
        assert time.monotonic() - start >= 0.19
    for beyond in (2**32, -(2**31) - 1):
        with pytest.raises(OverflowError, match="does not fit in a 32-bit word"):
            volmik.DELAY(beyond)


@pytest.mark.parametrize(
    "call",
    [
        lambda: volmik.IX_OPENCOM(2**32 + 1, "COM1:9600,N,8,1"),
        lambda: volmik.SENDBYTE(-(2**31) - 1),
        lambda: volmik.PARAMETER3(0, 2**31, 0),
        lambda: volmik.ix_str_read(2**40),
    ],
)
def test_an_integer_outside_32_bits_raises_overflow_error(call):
    with pytest.raises(OverflowError, match="does not fit in 32 bits"):
        call()


def test_the_32_bit_range_itself_is_taken():
    assert volmik.SENDBYTE(-(2**31)) == -1, "no port"
    assert volmik.IX_STRLENGTH(2**31 - 1, 0) == -1, "an index past the table"


def test_a_missing_file_name_raises_type_error_like_other_bad_names(tmp_path):
    for bad in (None, 12, 3.5):
        with pytest.raises(TypeError):
            volmik.save_data(bad, volmik.block_buffer())
    with pytest.raises(TypeError):
        volmik.load_data(None, volmik.block_buffer())


class _InterruptedWhileLookedAt(int):
    """An argument during whose check a Ctrl-C comes (the check compares it)."""

    def __ge__(self, other):
        raise KeyboardInterrupt

    __le__ = __gt__ = __lt__ = __ge__


@pytest.mark.parametrize("call", [lambda n: volmik._lib.TIMEOUT(n), lambda n: volmik.TIMEOUT(n)])
def test_a_ctrl_c_while_an_argument_is_checked_is_a_keyboard_interrupt(call):
    # ctypes would turn it into an ArgumentError had the check run inside its own conversion.
    with pytest.raises(KeyboardInterrupt):
        call(_InterruptedWhileLookedAt(5))
