"""pyserial's calls on volmik://COM1 (Debian's python3-serial), as a pyserial loop test makes
them: over the simulator's loop-back plug and over a pseudo-terminal that echoes."""

import errno
import itertools
import time

import pytest
import serial

import volmik
from volmik import protocol_volmik

serial.protocol_handler_packages.append("volmik")


def wait_until(condition, seconds=10):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "not in time"
        time.sleep(0.01)


@pytest.fixture
def url_port(loop_plug):
    s = serial.serial_for_url("volmik://COM1", baudrate=115200, timeout=1)
    yield s
    s.close()


def test_bytes_go_round_as_pyserial_reads_them(url_port):
    s = url_port
    assert isinstance(s, protocol_volmik.Serial) and s.is_open
    assert s.write(b"hello\n") == 6
    assert s.read(3) == b"hel"
    assert s.readline() == b"lo\n"
    s.write(b"a\0\xffb\r\none\ntwo\n")
    assert s.read_until(b"\r\n") == b"a\0\xffb\r\n"
    assert list(itertools.islice(s, 2)) == [b"one\n", b"two\n"], "iterating gives the lines"
    s.write([0x41, 0x42])  # pyserial takes a sequence of numbers too
    assert s.read(2) == b"AB"
    with pytest.raises(TypeError):
        s.write("text")


def test_time_outs_are_for_the_whole_read(url_port):
    s = url_port
    s.timeout = 0.2
    start = time.monotonic()
    assert s.read(100) == b""
    assert 0.2 <= time.monotonic() - start < 2
    s.timeout = 0
    assert s.read(100) == b""
    s.write(b"xyz")
    wait_until(lambda: s.in_waiting == 3)
    assert s.read(100) == b"xyz"
    s.timeout = None
    s.write(b"12")
    assert s.read(2) == b"12"


def test_the_lines_follow_pyserials_attributes(url_port, loop_plug):
    s = url_port
    for dtr, rts in itertools.product((False, True), repeat=2):
        s.dtr, s.rts = dtr, rts
        inputs = (s.dsr, s.cd, s.cts, s.ri)
        if loop_plug == "network":  # DTR drives DSR and DCD, RTS drives CTS and RI
            assert inputs == (dtr, dtr, rts, rts)
        else:
            assert inputs == (False,) * 4, "a pseudo-terminal has no modem lines"
    s.send_break(0.01)
    s.break_condition = True
    s.break_condition = False
    s.write(b"after")
    assert s.read(5) == b"after"


def test_buffers_settings_and_a_new_open(url_port):
    s = url_port
    s.write(b"junk")
    wait_until(lambda: s.in_waiting == 4)
    s.reset_input_buffer()
    assert s.in_waiting == 0
    s.reset_output_buffer()
    s.flush()
    assert s.out_waiting == 0
    s.baudrate = 57600
    s.parity = serial.PARITY_EVEN
    s.apply_settings({"bytesize": serial.SEVENBITS})
    assert s._volmik.config == "COM1:57600,E,7,1"
    s.write(b"new")
    assert s.read(3) == b"new"
    s.close()
    assert not s.is_open
    with pytest.raises(serial.PortNotOpenError):
        s.read(1)
    s.open()
    s.write(b"again")
    assert s.read(5) == b"again"


def test_an_unopened_port_is_set_before_it_opens(loop_plug):
    s = serial.serial_for_url("volmik://COM1", do_not_open=True)
    s.baudrate, s.timeout = 19200, 1
    with s:
        assert s._volmik.config == "COM1:19200,N,8,1"
        s.write(b"ok")
        assert s.read(2) == b"ok"
    assert not s.is_open


def test_what_does_not_open_raises_serial_exception(port_map, simulator):
    with pytest.raises(serial.SerialException, match="of the form volmik://COM1"):
        serial.serial_for_url("volmik://COM1/extra")
    with pytest.raises(serial.SerialException) as e:
        serial.serial_for_url("volmik://COM1")  # the test's port map is empty
    assert e.value.errno == errno.ENODEV and "COM1 does not open" in str(e.value)
    sim = simulator("COM1=loopback")
    with serial.serial_for_url("volmik://COM1", timeout=1) as s:
        with pytest.raises(serial.SerialException) as e:
            serial.serial_for_url("volmik://COM1")
        assert e.value.errno == errno.EBUSY, "one client a device"
        sim.terminate()
        sim.wait(timeout=10)
        with pytest.raises(serial.SerialException) as e:
            s.read(1)
        assert e.value.errno == errno.EIO
    assert not volmik.Port._held, "nothing is held"
