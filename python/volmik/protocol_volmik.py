"""pyserial's URL handler for the library's ports, so that a pyserial program can use them::

    import serial
    serial.protocol_handler_packages.append("volmik")
    s = serial.serial_for_url("volmik://COM1", baudrate=9600, timeout=1)

The name after volmik:// is the library's (COM1 to COM9): the port map, or without one the
automatic map, says which device it is, a local one or a network port on an RFC 2217 server.
Each such object holds one of the library's indexed ports, the lowest that no volmik.Port of
this process holds. pyserial itself is needed only here (Debian: python3-serial).
"""

import contextlib
import errno
import urllib.parse

from serial.serialutil import (PortNotOpenError, SerialBase, SerialException,
                               SerialTimeoutException, to_bytes)

from . import Error, _library
from .port import _INDEXES, Port


def _name_of_url(url):
    """The port name in "volmik://COM1"; SerialException for anything else."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "volmik" or not parts.netloc or parts.path not in ("", "/") or \
            parts.query or parts.fragment:
        raise SerialException(f"expected a URL of the form volmik://COM1, not {url!r}")
    return parts.netloc


class Serial(SerialBase):
    """pyserial's Serial over a volmik.Port (on an indexed port)."""

    def __init__(self, *args, **kwargs):
        self._volmik = None
        super().__init__(*args, **kwargs)

    def open(self):
        if self._port is None:
            raise SerialException("Port must be configured before it can be used.")
        if self.is_open:
            raise SerialException("Port is already open.")
        name = _name_of_url(self._port)
        with _library:  # the index taken and held in one step
            index = next((i for i in _INDEXES if i not in Port._held), None)
            if index is None:
                raise SerialException(errno.EBUSY, f"could not open port {self._port}: the "
                                                   "eight indexed ports are all held")
            try:
                self._volmik = Port(name, index=index, timeout=self._timeout,
                                    write_timeout=self._write_timeout, **self._line())
            except Error as e:
                raise SerialException(e.errno, f"could not open port {self._port}: "
                                               f"{e.strerror}") from None
        self.is_open = True
        try:
            if not self._dsrdtr:
                self._update_dtr_state()
            if not self._rtscts:
                self._update_rts_state()
            self.reset_input_buffer()
        except BaseException:
            self.close()
            raise

    def close(self):
        if self._volmik is not None:
            self._volmik.close()
            self._volmik = None
        self.is_open = False

    def _line(self):
        return {"baudrate": self._baudrate, "bytesize": self._bytesize, "parity": self._parity,
                "stopbits": self._stopbits, "xonxoff": bool(self._xonxoff),
                "rtscts": bool(self._rtscts)}

    def _reconfigure_port(self, force_update=False):
        if self._volmik is None:
            return
        with self._errors():
            self._volmik.timeout = self._timeout
            self._volmik.write_timeout = self._write_timeout
            self._volmik.set_line(**self._line())

    @contextlib.contextmanager
    def _errors(self):
        """The port's errors as pyserial's: a device gone, a time-out, a closed port."""
        if self._volmik is None or self._volmik.closed:
            raise PortNotOpenError()
        try:
            yield
        except Error as e:
            if e.errno == errno.ETIMEDOUT:
                raise SerialTimeoutException("Write timeout") from e
            raise SerialException(e.errno, e.strerror) from e

    def read(self, size=1):
        with self._errors():
            return self._volmik.read(size)

    def read_until(self, expected=b"\n", size=None):
        with self._errors():
            return self._volmik.read_until(expected, size)

    def readline(self, size=-1):
        with self._errors():
            return self._volmik.readline(size)

    def write(self, data):
        data = to_bytes(data)
        with self._errors():
            return self._volmik.write(data)

    def flush(self):
        with self._errors():
            self._volmik.flush()

    @property
    def in_waiting(self):
        with self._errors():
            return self._volmik.in_waiting

    @property
    def out_waiting(self):
        with self._errors():
            return self._volmik.out_waiting

    def reset_input_buffer(self):
        with self._errors():
            self._volmik.reset_input_buffer()

    def reset_output_buffer(self):
        with self._errors():
            self._volmik.reset_output_buffer()

    def cancel_read(self):
        if self._volmik is not None:
            self._volmik.cancel_read()

    def cancel_write(self):
        if self._volmik is not None:
            self._volmik.cancel_write()

    def _update_break_state(self):
        with self._errors():
            self._volmik.break_condition = self._break_state

    def _update_rts_state(self):
        with self._errors():
            self._volmik.rts = self._rts_state

    def _update_dtr_state(self):
        with self._errors():
            self._volmik.dtr = self._dtr_state

    @property
    def cts(self):
        with self._errors():
            return self._volmik.cts

    @property
    def dsr(self):
        with self._errors():
            return self._volmik.dsr

    @property
    def ri(self):
        with self._errors():
            return self._volmik.ri

    @property
    def cd(self):
        with self._errors():
            return self._volmik.cd
