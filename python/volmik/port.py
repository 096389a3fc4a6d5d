"""A port as a Python object, over the library's single port or one of its indexed ports."""

import ctypes
import errno as _errno
import select

from . import Error, _lib, _Text, last_reason

_INDEXES = range(8)


def _name_of(config):
    text = _Text.from_param(config)
    return text[:4].decode("latin-1") if isinstance(text, bytes) and text else "the port"


def refused_library():
    """The Error for a process that another program keeps from the library."""
    return Error(_errno.EPERM, "another program is using the library, which stays closed in "
                               "this process: end that program first")


def open_failure(config, opened, index=None):
    """The Error for an open that failed, by the errno it left. opened: the port was opened
    and is held, but its settings were refused."""
    err, words = last_reason()
    name = _name_of(config)
    at = "" if index is None else f" at index {index}"
    if err == _errno.EPERM:
        return refused_library()
    if opened:
        return Error(_errno.EINVAL, f"{name} opened{at}, but the settings were refused "
                                    f"({_Text.from_param(config).decode('latin-1')!r})")
    return Error(err, f"{name} does not open{at}: {words}")


class Port:
    """A serial port, open while the object lives; a context manager that closes it::

        with volmik.Port("COM1:9600,N,8,1") as p:
            p.dtr = True
            p.write(b"measure\\r")
            answer = p.read(8)

    Without index the library's single port is used (OPENCOM and the functions without IX_),
    with index one of its indexed ports 0 to 7. A failed open, and a device that goes away
    while it is used, raise :class:`volmik.Error` (an OSError with errno). Settings the
    device refuses raise too; the port is closed again then.
    """

    _single = None  # the Port that holds the single port, if one does

    def __init__(self, config, index=None, timeout=None):
        if index is not None and index not in _INDEXES:
            raise ValueError(f"index {index!r}: the indexed ports are 0 to 7")
        self._index = index
        self._name = _name_of(config)
        self._handle = 0
        if index is None:
            if Port._single is not None:
                raise Error(_errno.EBUSY, f"the single port is held by {Port._single!r}: close "
                                          "it first, or give an index for another port")
            ok = _lib.OPENCOM(config) == 1
            if not ok:
                error = open_failure(config, opened=_lib.GETCOM() != 0)
                _lib.CLOSECOM()
                raise error
            self._handle = _lib.GETCOM()
            Port._single = self
        else:
            self._handle = _lib.IX_OPENCOM(index, config)
            if self._handle == 0:
                err = ctypes.get_errno()
                error = open_failure(config, opened=err == _errno.EINVAL and config is not None,
                                     index=index)
                _lib.IX_CLOSECOM(index)
                raise error
        # Linux raises DTR when a tty opens; the library sets the lines as an open does.
        self._dtr, self._rts = True, False
        self._timeout = None
        if timeout is not None:
            self.timeout = timeout

    def __repr__(self):
        at = "" if self._index is None else f", index={self._index}"
        state = "closed" if self.closed else "open"
        return f"<volmik.Port {self._name}{at} {state}>"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return self._handle == 0

    def close(self):
        """Releases the port; closing a closed port does nothing."""
        if self.closed:
            return
        if self._index is None:
            _lib.CLOSECOM()
            Port._single = None
        else:
            _lib.IX_CLOSECOM(self._index)
        self._handle = 0

    def _check_open(self):
        if self.closed:
            raise ValueError(f"{self._name}: the port is closed")

    def _gone(self):
        """True when the device behind the port has gone away (unplugged, hung up, the
        connection closed)."""
        if self._index is None and _lib.CLEARERROR() == 0:
            return True
        poller = select.poll()
        poller.register(self._handle, select.POLLRDHUP)
        return any(events & (select.POLLHUP | select.POLLERR | select.POLLNVAL | select.POLLRDHUP)
                   for _, events in poller.poll(0))

    def _went_away(self):
        name = self._name
        self.close()
        return Error(_errno.EIO, f"{name}: the device went away")

    def write(self, data):
        """Sends the bytes (NUL bytes too); Error when the device takes not all of them."""
        self._check_open()
        data = bytes(data)
        for i, chunk in enumerate(data.split(b"\0")):
            if i > 0:  # the NUL between the chunks: the text functions stop at one
                sent = (_lib.SENDBYTE(0) if self._index is None else
                        _lib.IX_SENDBYTE(self._index, 0))
                if sent != 1:
                    raise self._went_away()
            if chunk:
                sent = (_lib.SENDSTRING(chunk) if self._index is None else
                        _lib.IX_SENDSTRING(self._index, chunk))
                if sent != len(chunk):
                    raise self._went_away()
        return len(data)

    def read(self, n):
        """Up to n bytes, those that came within the read time-out; Error when the device
        went away."""
        self._check_open()
        if n <= 0:
            return b""
        buffer = ctypes.create_string_buffer(b"\x01" * n)  # its length is what is asked for
        got = (_lib.READSTRING(buffer) if self._index is None else
               _lib.IX_READSTRING(self._index, buffer))
        if got < n and self._gone():
            raise self._went_away()
        return buffer.raw[: max(got, 0)]

    @property
    def timeout(self):
        """The read time-out in seconds, as last set; None while it is the open's own (0.2 s
        and 10 ms a byte)."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds):
        self._check_open()
        ms = round(seconds * 1000)
        if not 0 <= ms <= 0x7FFFFFFF:
            raise ValueError(f"timeout {seconds!r}: 0 to 2147483 seconds")
        result = _lib.TIMEOUT(ms) if self._index is None else _lib.IX_TIMEOUT(self._index, ms)
        if result == -1:
            raise self._went_away()
        self._timeout = seconds

    def _set_line(self, single, indexed, on):
        self._check_open()
        if self._index is None:
            single(1 if on else 0)
        else:
            indexed(self._index, 1 if on else 0)

    @property
    def dtr(self):
        """The DTR output as last set (on after the open)."""
        return self._dtr

    @dtr.setter
    def dtr(self, on):
        self._set_line(_lib.DTR, _lib.IX_DTR, on)
        self._dtr = bool(on)

    @property
    def rts(self):
        """The RTS output as last set (off after the open)."""
        return self._rts

    @rts.setter
    def rts(self, on):
        self._set_line(_lib.RTS, _lib.IX_RTS, on)
        self._rts = bool(on)

    def _input(self, single, indexed):
        self._check_open()
        value = single() if self._index is None else indexed(self._index)
        if value == -1:
            raise self._went_away()
        return value == 1

    @property
    def dsr(self):
        """The DSR input: True on (a pseudo-terminal has no modem lines: False)."""
        return self._input(_lib.DSR, _lib.IX_DSR)

    @property
    def cts(self):
        return self._input(_lib.CTS, _lib.IX_CTS)

    @property
    def dcd(self):
        return self._input(_lib.DCD, _lib.IX_DCD)

    @property
    def ri(self):
        return self._input(_lib.RI, _lib.IX_RI)
