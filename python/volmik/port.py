"""A port as a Python object, over the library's single port or one of its indexed ports,
with the time-outs, lines and buffers a pyserial user expects.

How the bytes travel. The library answers one caller at a time and its read and write
functions wait out their whole time-out inside C, where Python sees neither Ctrl-C nor another
thread's close(). So no call here waits longer than a slice (SLICE_MS), every call into the
library holds the module's lock (volmik._library) and lets go of it between slices:

- A tty (an adapter, a pseudo-terminal) is read and written on the descriptor the library
  opened (GETCOM, IX_OPENCOM), as pyserial does it: poll with the time-out, then os.read and
  os.write. NUL bytes go out as they are, without SENDBYTE's 2 ms pause, a slow device is
  waited for, and only the system's EIO (or a hang-up) says that the device went away.
- A network port's socket carries telnet framing that the library owns, so it is only ever
  read and written through the library: READSTRING with TIMEOUT 0 and short texts takes what
  has come (it waits 1 ms for each byte asked for that is not there), and between such looks
  the socket is only watched, with poll and without the library's lock, for the next bytes;
  SENDSTRING goes in slices short enough that their write time-out (10 ms a byte + 20 ms)
  stays near a slice, and the NUL bytes through SENDBYTE (the one function that sends a 0;
  each costs the library's 2 ms pause there).

A trace looks at the inputs every 0.1 ms, each look one short hold of the lock (a tty's
status read on its descriptor, a network port's four input functions), and sleeps between
looks; the outputs are not looked at but told to each running trace as this Port switches
them, from whichever thread.
"""

import contextlib
import ctypes
import errno as _errno
import fcntl
import functools
import math
import numbers
import os
import re
import select
import struct
import termios
import threading
import time

from . import Error, _lib, _library, _Text, last_reason
from ._trace import INPUTS, LINES, Trace

_INDEXES = range(8)
SLICE_MS = 50  # the longest one wait lasts: then Ctrl-C and the other threads get their turn
_NET_WRITE_SLICE = 12  # bytes a SENDSTRING carries: its write time-out is 10 ms each + 20 ms
_NET_DRAIN_MAX = 8  # bytes (and so ms) the last slice of "what has come" may wait for
_POLL_GONE = select.POLLHUP | select.POLLERR | select.POLLNVAL

# pyserial's defaults, what a bare port name ("COM1") opens with.
_DEFAULTS = {"baudrate": 9600, "parity": "N", "bytesize": 8, "stopbits": 1, "xonxoff": False,
             "rtscts": False}
_STOP_BITS = {1: "1", 1.5: "1.5", 2: "2"}
# The settings part in the form this module writes it (baud rate in three digits or more: two
# digits are the mode command's abbreviations, 96 for 9600, which only the library reads).
_SETTINGS = re.compile(r"\s*(\d{3,})\s*,\s*([NOEMS])\s*,\s*([5-8])\s*,\s*(1\.5|1|2)\s*"
                       r"(?:,\s*([XP])\s*)?$", re.I)

# The outputs by their names in a trace: the library's call, and the attribute that keeps the
# level as last set.
_OUTPUTS = {"DTR": ("dtr", "_dtr"), "RTS": ("rts", "_rts"), "TXD": ("txd", "_break")}
# The inputs in a tty's modem bits, in the order of INPUTS (DSR, CTS, DCD, RI), and the errors
# of a tty without modem lines (a pseudo-terminal), whose inputs read off as the library's do.
_TTY_INPUTS = (termios.TIOCM_DSR, termios.TIOCM_CTS, termios.TIOCM_CAR, termios.TIOCM_RNG)
_NO_MODEM_LINES = (_errno.ENOTTY, _errno.EINVAL)
# A trace looks at the inputs every 0.1 ms on an absolute schedule, as the command-line tool
# does, sleeping in between: a look takes some 10 us in Python, so the processor stays mostly
# free. Whether the device is still there is asked every 0.1 s.
_LOOK_NS = 100_000
_ALIVE_EVERY_NS = 100_000_000
_LONGEST_TRACE_S = 1e9  # as the command-line tool takes: some 30 years

# The single port's functions that have an indexed twin (IX_ and the index first).
_TWINNED = ("READSTRING", "SENDSTRING", "SENDBYTE", "TIMEOUT", "DTR", "RTS", "TXD", "DSR",
            "CTS", "RI", "DCD")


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


def _open_at(index, config):
    """Opens the port (the single one for index None) and gives its handle; Error, with the
    port closed again, when it does not open or refuses the settings. Called with the
    library's lock held."""
    if index is None:
        if _lib.OPENCOM(config) == 1:
            return _lib.GETCOM()
        error = open_failure(config, opened=_lib.GETCOM() != 0)
        _lib.CLOSECOM()
        raise error
    handle = _lib.IX_OPENCOM(index, config)
    if handle != 0:
        return handle
    error = open_failure(config, opened=ctypes.get_errno() == _errno.EINVAL, index=index)
    _lib.IX_CLOSECOM(index)
    raise error


class _Calls:
    """The port functions of the single port, or of one index with the index filled in."""

    def __init__(self, index):
        for name in _TWINNED:
            call = (getattr(_lib, name) if index is None else
                    functools.partial(getattr(_lib, "IX_" + name), index))
            setattr(self, name.lower(), call)
        # The indexed ports have no purges of their own.
        self.flushin = _lib.FLUSHIN if index is None else None
        self.flushout = _lib.FLUSHOUT if index is None else None
        self.close = _lib.CLOSECOM if index is None else functools.partial(_lib.IX_CLOSECOM, index)


class _Gone(Exception):
    """Raised inside a transfer when the device has gone; the Port is closed outside."""


def _seconds(value, what):
    """A time-out as given: None (no end) or seconds from 0."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} {value!r}: seconds (a number), or None to wait without end")
    if not value >= 0:
        raise ValueError(f"{what} {value!r}: 0 or more seconds, or None to wait without end")
    return None if math.isinf(value) else value


def _end_of(seconds):
    return None if seconds is None else time.monotonic() + seconds


def _wait_ms(end):
    """Milliseconds the next wait may last: a slice, or less when the end comes first (0
    once it has passed)."""
    if end is None:
        return SLICE_MS
    return max(0, min(SLICE_MS, math.ceil((end - time.monotonic()) * 1000)))


def _passed(end):
    return end is not None and time.monotonic() >= end


def _settings_text(baudrate, parity, bytesize, stopbits, xonxoff, rtscts):
    """The settings part of a configuration string ("9600,N,8,1"); ValueError for values no
    port can have."""
    if isinstance(baudrate, bool) or not isinstance(baudrate, int) or baudrate <= 0:
        raise ValueError(f"baudrate {baudrate!r}: a whole number of bits per second")
    if bytesize not in (5, 6, 7, 8):
        raise ValueError(f"bytesize {bytesize!r}: 5, 6, 7 or 8")
    if not isinstance(parity, str) or parity.upper() not in ("N", "O", "E", "M", "S"):
        raise ValueError(f"parity {parity!r}: one of N, E, O, M, S")
    if stopbits not in _STOP_BITS:
        raise ValueError(f"stopbits {stopbits!r}: 1, 1.5 or 2")
    if xonxoff and rtscts:
        raise ValueError("xonxoff and rtscts: one handshake a port")
    flow = ",x" if xonxoff else ",p" if rtscts else ""
    return f"{baudrate},{parity.upper()},{bytesize},{_STOP_BITS[stopbits]}{flow}"


def _settings_of(config):
    """The settings of a configuration string written as this module writes them, as a dict
    of the six keywords; None for any other form."""
    m = _SETTINGS.match(config.partition(":")[2])
    if m is None:
        return None
    baud, parity, data, stop, flow = m.groups()
    return {"baudrate": int(baud), "parity": parity.upper(), "bytesize": int(data),
            "stopbits": float(stop) if stop == "1.5" else int(stop),
            "xonxoff": (flow or "").upper() == "X", "rtscts": (flow or "").upper() == "P"}


def _configuration(config, settings):
    """The whole configuration string: config as given, or for a bare port name ("COM1")
    the name with the settings asked for (pyserial's defaults where none are)."""
    if isinstance(config, bytes):
        config = config.decode("latin-1")
    if not isinstance(config, str):
        raise TypeError(f"a port name or configuration string expected, not "
                        f"{type(config).__name__}")
    name, _, given = config.partition(":")
    if given.strip():
        if settings:
            raise ValueError(f"{config!r} gives the settings already: give them there or as "
                             "keywords, not both")
        return config
    return f"{name}:{_settings_text(**dict(_DEFAULTS, **settings))}"


def _int_of(fd, request):
    return struct.unpack("i", fcntl.ioctl(fd, request, b"\0\0\0\0"))[0]


def _setting(name, doc):
    def get(self):
        settings = _settings_of(self._config)
        return None if settings is None else settings[name]

    def set_(self, value):
        self.set_line(**{name: value})

    return property(get, set_, doc=doc)


class Port:
    """A serial port, open while the object lives; a context manager that closes it::

        with volmik.Port("COM1", baudrate=19200, timeout=1) as p:
            p.dtr = True
            p.write(b"measure\\r")
            answer = p.readline()

    The port is named as the library names it ("COM1"; the port map says which device that
    is) with pyserial's settings as keywords (9600,N,8,1 when none are given), or by a whole
    configuration string ("COM1:19200,N,8,2"). Without index the library's single port is
    used (OPENCOM and the functions without IX_), with index one of its indexed ports 0 to 7.

    Time-outs are pyserial's: ``timeout`` None waits for the whole count, 0 gives what has
    come, x waits x seconds for the whole read; ``write_timeout`` likewise for a write. A
    failed open, settings the device refuses, and a device that goes away while it is used
    raise :class:`volmik.Error` (an OSError with errno; EIO for a device gone, which also
    closes the port). A constructor that raises leaves nothing held.

    One Port may be used from several threads: a reader and a writer go side by side, and
    close() from another thread ends a blocked read within a slice (50 ms).
    """

    _held = {}  # what each Port holds: None for the single port, or its index

    def __init__(self, config, index=None, timeout=None, write_timeout=None, *, baudrate=None,
                 bytesize=None, parity=None, stopbits=None, xonxoff=None, rtscts=None):
        # Every argument is checked before the port is opened, so that nothing is held when
        # one is wrong.
        if index is not None and index not in _INDEXES:
            raise ValueError(f"index {index!r}: the indexed ports are 0 to 7")
        self._timeout = _seconds(timeout, "timeout")
        self._write_timeout = _seconds(write_timeout, "write_timeout")
        given = {"baudrate": baudrate, "bytesize": bytesize, "parity": parity,
                 "stopbits": stopbits, "xonxoff": xonxoff, "rtscts": rtscts}
        config = _configuration(config, {k: v for k, v in given.items() if v is not None})
        self._index = index
        self._name = _name_of(config)
        self._config = config
        self._closed = True  # until the port is held
        self._handle = 0
        self._wake = None  # a network port's reader is woken through it
        self._reader_waits = False
        self._calls = _Calls(index)
        self._pending = bytearray()  # bytes read and not yet handed out
        self._reading = threading.Lock()
        self._writing = threading.Lock()
        self._resumed = threading.Event()  # clear while another thread sets the port anew
        self._resumed.set()
        self._cancel_read = self._cancel_write = False
        # Linux raises DTR when a tty opens; the library sets the lines as an open does.
        self._dtr, self._rts, self._break = True, False, False
        self._traces = []  # the output switches each running trace is told of
        with _library:
            holder = Port._held.get(index)
            if holder is not None:
                what = ("the single port" if index is None else f"index {index}")
                hint = ("give an index for another port" if index is None else
                        "give another index")
                raise Error(_errno.EBUSY, f"{what} is held by {holder!r}: close it first, or "
                                          f"{hint}")
            handle = _open_at(index, config)
            try:
                self._attach(handle, config, first=True)
            except BaseException:
                self._calls.close()
                self._close_wake()
                raise
            Port._held[index] = self
            self._closed = False

    def __repr__(self):
        at = "" if self._index is None else f" index={self._index}"
        state = "closed" if self.closed else "open"
        return f"<volmik.Port {self._config}{at} {state}>"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return self._closed

    @property
    def is_open(self):
        return not self._closed

    @property
    def name(self):
        """The port's name, the configuration string's first four characters ("COM1")."""
        return self._name

    @property
    def index(self):
        """The indexed port this is (0 to 7), or None for the single port."""
        return self._index

    def close(self):
        """Releases the port; closing a closed port does nothing. From another thread it ends
        that thread's read or write within a slice."""
        self._closed = True  # the transfers in other threads stop at their next slice
        with self._reading, self._writing, _library:
            self._release()

    def _release(self):
        """Closes the port (the library's lock held)."""
        if self._handle:
            self._calls.close()
            self._handle = 0
            Port._held.pop(self._index, None)
        self._closed = True
        self._close_wake()

    def _close_wake(self):
        if self._wake is not None:
            for fd in self._wake:
                os.close(fd)
            self._wake = None

    def _attach(self, handle, config, first=False):
        """Takes the open port as this Port's; set anew (not first), gives it the lines as
        they were set."""
        self._handle, self._config = handle, config
        self._tty = os.isatty(handle)
        self._read_timeout_ms = None  # the network port's TIMEOUT, once a slice has set it
        # Both kinds are watched for bytes and for room on the descriptor. A network port's
        # reader also watches a pipe: another thread's call may take in the bytes the socket
        # brought, and then wakes it.
        self._poll_in, self._poll_out = select.poll(), select.poll()
        self._poll_in.register(handle, select.POLLIN)
        self._poll_out.register(handle, select.POLLOUT)
        if not self._tty:
            if self._wake is None:
                self._wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
            self._poll_in.register(self._wake[0], select.POLLIN)
        if not first:  # set anew: the open has put DTR on, RTS and break off
            self._calls.dtr(int(self._dtr))
            self._calls.rts(int(self._rts))
            self._calls.txd(int(self._break))

    def _check_open(self):
        if self._closed:
            raise ValueError(f"{self._name}: the port is closed")

    def _went_away(self):
        name = self._name
        self.close()
        return Error(_errno.EIO, f"{name}: the device went away")

    @contextlib.contextmanager
    def _calling(self):
        """The library's lock for a call that is not a read: a network port's reader that
        waits meanwhile is woken after it, since the call may have taken in its bytes."""
        with _library:
            yield
            # Under the lock, which close() holds as it closes the pipe.
            if self._reader_waits and self._wake is not None:
                with contextlib.suppress(BlockingIOError):  # woken already
                    os.write(self._wake[1], b"\0")

    def _alive(self):
        """Whether the device is still there (the library's lock held): TIMEOUT fails once it
        has gone, on a tty and on a network port alike."""
        ms = self._read_timeout_ms or 0
        if self._calls.timeout(ms) == -1:
            return False
        self._read_timeout_ms = ms
        return True

    def _step_aside(self, lock):
        """Lets another thread set the port anew, then goes on with the port it opened."""
        lock.release()
        try:
            self._resumed.wait()
        finally:
            lock.acquire()

    # Settings.

    @property
    def config(self):
        """The whole configuration string the port was opened with."""
        return self._config

    baudrate = _setting("baudrate", "The baud rate; set, the port is opened anew with it.")
    bytesize = _setting("bytesize", "The data bits, 5 to 8; set, the port is opened anew.")
    parity = _setting("parity", 'The parity letter, "N", "E", "O", "M" or "S"; settable.')
    stopbits = _setting("stopbits", "The stop bits, 1, 1.5 or 2; settable.")
    xonxoff = _setting("xonxoff", "The XON/XOFF handshake; settable.")
    rtscts = _setting("rtscts", "The RTS/CTS handshake; settable.")

    def set_line(self, **settings):
        """Sets the port anew with the settings given changed (baudrate, bytesize, parity,
        stopbits, xonxoff, rtscts), as apply_config does; nothing happens when they are the
        ones in force."""
        line = _settings_of(self._config)
        if line is None:
            raise ValueError(f"{self._config!r} is not in the form baud,P,D,S: open the port "
                             "with the settings as keywords to change one")
        unknown = set(settings) - set(line)
        if unknown:
            raise TypeError(f"set_line: no setting {', '.join(sorted(unknown))}")
        line.update(settings)
        config = f"{self._config.partition(':')[0]}:{_settings_text(**line)}"
        if config != self._config:
            self.apply_config(config)

    def apply_config(self, config):
        """Sets the port anew with a whole configuration string of its name (the library sets
        a port's line only as it opens it). The lines stay as they were set, and what has
        come is kept for the next read; a reader or writer in another thread waits and goes
        on. Settings the device refuses raise Error with the old ones back in force; a port
        that does not open again is closed and raises."""
        self._check_open()
        config = _configuration(config, {})
        if _name_of(config) != self._name:
            raise ValueError(f"{config!r} names another port than {self._name}")
        self._resumed.clear()
        try:
            with self._reading, self._writing:
                self._check_open()
                self._keep_what_has_come()
                with _library:
                    self._reopen(config)
        except _Gone:
            raise self._went_away() from None
        finally:
            self._resumed.set()

    def _keep_what_has_come(self):
        """What has come and is not read yet, taken before it goes with the old port (what
        is still on its way then is lost with it)."""
        stop = time.monotonic() + SLICE_MS / 1000  # a stream does not hold the change
        while time.monotonic() < stop:
            got = self._take(1 << 16, 0, None)
            if not got:
                return
            self._pending += got

    def _reopen(self, config):
        try:
            self._attach(_open_at(self._index, config), config)
            return
        except Error as refused:
            error = refused
        try:
            self._attach(_open_at(self._index, self._config), self._config)
        except Error:
            self._release()
        raise error

    @property
    def timeout(self):
        """The read time-out in seconds: None waits for the whole count, 0 gives what has
        come, x waits up to x seconds for the whole read."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds):
        self._timeout = _seconds(seconds, "timeout")

    @property
    def write_timeout(self):
        """The write time-out in seconds: None waits until all is sent, 0 sends what goes at
        once (write returns how much), x raises Error (ETIMEDOUT) when not all went in x s."""
        return self._write_timeout

    @write_timeout.setter
    def write_timeout(self, seconds):
        self._write_timeout = _seconds(seconds, "write_timeout")

    # Reading.

    def read(self, size=1):
        """Up to size bytes: all of them, or those that came within the time-out."""
        return self._read(size, None)

    def read_until(self, expected=b"\n", size=None):
        """Bytes up to and including expected, at most size of them, or those that came
        within the time-out (for the whole line)."""
        expected = bytes(expected)
        if not expected:
            raise ValueError("read_until: an empty expected would end every read at once")
        return self._read(-1 if size is None else size, expected)

    def readline(self, size=-1):
        """Bytes up to and including b"\\n" (at most size), within the time-out."""
        return self._read(-1 if size is None else size, b"\n")

    def _read(self, size, expected):
        size = _count(size, "size", until=expected is not None)
        self._check_open()
        end = _end_of(self._timeout)
        try:
            with self._reading:
                self._cancel_read = False
                data = bytearray()
                try:
                    self._read_into(data, size, expected, end)
                except BaseException:
                    self._pending[:0] = data  # Ctrl-C loses none of what has come
                    raise
                return bytes(data)
        except _Gone:
            raise self._went_away() from None

    def _read_into(self, data, size, expected, end):
        """Reads until size bytes (size -1: no limit), expected is in, or the end."""
        looked = False  # whether the device has been asked at all
        while not self._enough(data, size, expected) and not self._closed:
            if self._cancel_read:
                return
            if not self._resumed.is_set():
                self._step_aside(self._reading)
                continue
            want = 65536 if size < 0 else size - len(data)
            wait = _wait_ms(end)
            if wait == 0 and looked:
                return
            got = self._take(want, wait, expected)
            looked = True
            if got is None:  # the wait passed without a byte
                if _passed(end):
                    return
                continue
            data += got

    def _enough(self, data, size, expected):
        """Whether data is complete: what lies beyond the line goes back to pending."""
        if self._pending:
            want = len(self._pending) if size < 0 else size - len(data)
            data += self._pending[:want]
            del self._pending[:want]
        if expected is not None:
            at = data.find(expected)
            if at >= 0:
                cut = at + len(expected)
                self._pending[:0] = data[cut:]
                del data[cut:]
                return True
        return size >= 0 and len(data) >= size

    def _take(self, want, wait, expected):
        """Up to want bytes, waiting up to wait ms for the first; None when none came."""
        if self._tty:
            return self._take_tty(want, wait)
        return self._take_net(want, wait, expected)

    def _take_tty(self, want, wait):
        events = self._poll_in.poll(wait)
        if not events:
            return None
        try:
            got = os.read(self._handle, want)
        except BlockingIOError:
            got = None
        except OSError as e:
            raise _Gone from e  # EIO: the adapter was pulled out, the other end closed
        if got == b"" or (got is None and events[0][1] & _POLL_GONE):
            raise _Gone
        return got

    def _take_net(self, want, wait, expected):
        # What the library holds already, or the socket has brought; else the socket is
        # watched, not read (its telnet framing is the library's), without the library's lock,
        # until something comes. Waiting is said before the first look, so that a call of
        # another thread after it wakes the poll.
        self._reader_waits = True
        try:
            got = self._drain(want, expected)
            if got or wait == 0 or not self._poll_in.poll(wait):
                return got or None
        finally:
            self._reader_waits = False
            with contextlib.suppress(BlockingIOError):
                os.read(self._wake[0], 64)
        return self._drain(want, expected) or None

    def _drain(self, want, expected=None):
        """What has come, up to want bytes or expected. READSTRING with TIMEOUT 0 waits 1 ms
        for each byte asked for that is not there yet, so the slices start at 1 byte and
        double while they come full, up to _NET_DRAIN_MAX bytes and for _NET_DRAIN_MAX ms in
        all: the lock is held briefly, and a stream does not hold a read past its time-out."""
        data = bytearray()
        k = 1
        stop = time.monotonic() + _NET_DRAIN_MAX / 1000
        while want > len(data) and not self._closed and time.monotonic() < stop:
            k = min(k, want - len(data), _NET_DRAIN_MAX)
            got = self._slice(k)
            data += got
            if len(got) < k or (expected is not None and expected in got):
                break
            k *= 2
        return bytes(data)

    def _slice(self, n):
        """One READSTRING of n bytes on a network port: what has come, waiting n ms at most."""
        with _library:
            if self._closed:
                return b""
            if self._read_timeout_ms != 0:
                if self._calls.timeout(0) == -1:
                    raise _Gone
                self._read_timeout_ms = 0
            text = ctypes.create_string_buffer(b"\x01" * n)  # its length is what is read
            got = self._calls.readstring(text)
            if got < 0 or (got < n and not self._alive()):
                raise _Gone
            return text.raw[:got]

    @property
    def in_waiting(self):
        """The number of bytes that have come and are not read yet."""
        self._check_open()
        try:
            with self._reading:
                if self._tty:
                    return len(self._pending) + self._fd_int(termios.FIONREAD)
                self._pending += self._drain(1 << 20)
                return len(self._pending)
        except _Gone:
            raise self._went_away() from None

    def _fd_int(self, request):
        try:
            return _int_of(self._handle, request)
        except OSError as e:
            raise _Gone from e

    def reset_input_buffer(self):
        """Discards what has come and is not read yet."""
        self._check_open()
        try:
            with self._reading:
                self._pending.clear()
                if self._tty:
                    self._tcflush(termios.TCIFLUSH)
                elif self._calls.flushin is not None:
                    with self._calling():
                        self._calls.flushin()
                else:  # an indexed network port: drop what has come
                    self._drain(1 << 20)
        except _Gone:
            raise self._went_away() from None

    def reset_output_buffer(self):
        """Discards what is written and not sent yet (a network port's indexed form hands its
        bytes to the network as it writes them: nothing waits there)."""
        self._check_open()
        try:
            with self._writing:
                if self._tty:
                    self._tcflush(termios.TCOFLUSH)
                elif self._calls.flushout is not None:
                    with self._calling():
                        self._calls.flushout()
        except _Gone:
            raise self._went_away() from None

    def _tcflush(self, queue):
        try:
            termios.tcflush(self._handle, queue)
        except termios.error as e:
            raise _Gone from e

    @property
    def out_waiting(self):
        """The number of bytes written and not sent yet (0 on a network port, whose bytes
        have gone to the network when write returns)."""
        self._check_open()
        if not self._tty:
            return 0
        try:
            with self._writing:
                return self._fd_int(termios.TIOCOUTQ)
        except _Gone:
            raise self._went_away() from None

    def cancel_read(self):
        """Ends a read that another thread is waiting in, within a slice."""
        self._cancel_read = True

    def cancel_write(self):
        """Ends a write that another thread is waiting in, within a slice."""
        self._cancel_write = True

    # Writing.

    def write(self, data):
        """Sends the bytes as they are (NUL bytes too); the number sent. Waits for a slow
        device up to write_timeout."""
        if isinstance(data, (str, int)):
            raise TypeError(f"write() takes bytes, not {type(data).__name__}"
                            + (": encode the text first" if isinstance(data, str) else ""))
        try:
            view = memoryview(data).cast("B")
        except TypeError:
            raise TypeError(f"write() takes bytes, not {type(data).__name__}") from None
        self._check_open()
        end = _end_of(self._write_timeout)
        try:
            with self._writing:
                self._cancel_write = False
                sent = self._send(view, end)
        except _Gone:
            raise self._went_away() from None
        if sent < len(view) and _passed(end) and self._write_timeout != 0:
            raise Error(_errno.ETIMEDOUT, f"{self._name}: {sent} of {len(view)} bytes went out "
                                          f"within the write time-out of {self._write_timeout} s")
        return sent

    def _send(self, view, end):
        sent, n = 0, len(view)
        data = None if self._tty else view.tobytes()
        while sent < n and not self._closed and not self._cancel_write:
            if not self._resumed.is_set():
                self._step_aside(self._writing)
                continue
            went = self._put_tty(view[sent:]) if self._tty else self._put_net(data, sent)
            sent += went
            if went == 0:
                if _passed(end):
                    break
                self._poll_out.poll(_wait_ms(end))  # a slow device: wait for room
        return sent

    def _put_tty(self, view):
        try:
            return os.write(self._handle, view)
        except BlockingIOError:
            return 0
        except OSError as e:
            raise _Gone from e

    def _put_net(self, data, at):
        with self._calling():
            if self._closed:
                return 0
            if data[at] == 0:  # SENDSTRING ends at a 0
                went = 1 if self._calls.sendbyte(0) == 1 else 0
            else:
                stop = data.find(b"\0", at, at + _NET_WRITE_SLICE)
                chunk = data[at: stop if stop >= 0 else at + _NET_WRITE_SLICE]
                went = max(0, self._calls.sendstring(chunk))
                if went == len(chunk):
                    return went
            if went == 0 and not self._alive():
                raise _Gone
            return went

    def flush(self):
        """Waits until what was written has gone out (a network port's bytes have when write
        returns), up to write_timeout."""
        self._check_open()
        if not self._tty:
            return
        end = _end_of(self._write_timeout)
        try:
            with self._writing:
                # The queue is watched in slices (tcdrain alone would wait without end for a
                # device that holds the line), then drained once it is empty.
                while self._fd_int(termios.TIOCOUTQ) > 0 and not self._closed:
                    if _passed(end):
                        raise Error(_errno.ETIMEDOUT, f"{self._name}: the output did not go out "
                                                      "within the write time-out")
                    time.sleep(min(0.01, _wait_ms(end) / 1000))
                if not self._closed:
                    termios.tcdrain(self._handle)
        except termios.error:
            raise self._went_away() from None
        except _Gone:
            raise self._went_away() from None

    # The lines.

    def _set_output(self, line, on):
        call_name, attribute = _OUTPUTS[line]
        on = bool(on)
        self._check_open()
        with self._calling():
            self._check_open()
            before = time.monotonic_ns()
            getattr(self._calls, call_name)(int(on))
            # Stamped in the middle of the switch: a network port's takes a round trip, and
            # the line changes at the device within it.
            at = (before + time.monotonic_ns()) // 2
            setattr(self, attribute, on)
            for switches in list(self._traces):
                switches.append((at, line, on))
            alive = self._alive()
        if not alive:
            raise self._went_away()

    def _input(self, call_name):
        self._check_open()
        with self._calling():
            self._check_open()
            value = getattr(self._calls, call_name)()
            gone = value != 1 and not self._alive()
        if gone:
            raise self._went_away()
        return value == 1

    @property
    def dtr(self):
        """The DTR output as last set (on after the open)."""
        return self._dtr

    @dtr.setter
    def dtr(self, on):
        self._set_output("DTR", on)

    @property
    def rts(self):
        """The RTS output as last set (off after the open)."""
        return self._rts

    @rts.setter
    def rts(self, on):
        self._set_output("RTS", on)

    @property
    def break_condition(self):
        """The transmit line held at the spacing level (break), as last set."""
        return self._break

    @break_condition.setter
    def break_condition(self, on):
        self._set_output("TXD", on)

    def send_break(self, duration=0.25):
        """Holds the transmit line in break for duration seconds."""
        duration = _seconds(duration, "duration")
        self.break_condition = True
        try:
            time.sleep(duration or 0)
        finally:
            if not self._closed:
                self.break_condition = False

    @property
    def dsr(self):
        """The DSR input: True on (a pseudo-terminal has no modem lines: False)."""
        return self._input("dsr")

    @property
    def cts(self):
        return self._input("cts")

    @property
    def dcd(self):
        return self._input("dcd")

    cd = dcd

    @property
    def ri(self):
        return self._input("ri")

    # Tracing the lines.

    def trace(self, seconds):
        """The port's lines for the next seconds: a :class:`volmik.Trace`, a list of
        ``(time_s, line, level)`` tuples. First each line's level at 0 s, the seven in the
        files' order (DSR, CTS, DCD, RI, then DTR, RTS and TXD as this Port has set them),
        then every edge in time order, stamped with time.monotonic_ns() to the microsecond
        from the start; level 1 is on. The inputs are looked at every 0.1 ms; an output
        switched from another thread meanwhile shows at the middle of its switch.

        Ctrl-C raises KeyboardInterrupt at once and gives nothing; close() from another
        thread ends the trace there, with the edges up to then. A device that goes away
        raises Error (EIO) and closes the port."""
        span_ns = _trace_span(seconds)
        self._check_open()
        switches = []
        try:
            with self._calling():
                self._check_open()
                start = time.monotonic_ns()
                inputs = self._look()
                outputs = (self._dtr, self._rts, self._break)
                self._traces.append(switches)
            try:
                seen, looks, stop = self._watch(start, start + span_ns, list(inputs))
            finally:
                self._traces.remove(switches)
        except _Gone:
            raise self._went_away() from None
        switched = [s for s in list(switches) if s[0] <= stop]
        levels = dict(zip(LINES, inputs + outputs))
        trace = Trace([(0.0, name, int(levels[name])) for name in LINES],
                      seconds=_us_of(stop - start) / 1e6, start_ns=start, port=self._config,
                      looks=looks)
        for at, line, on in sorted(seen + switched, key=lambda edge: edge[0]):
            if on != levels[line]:  # an output set to the level it had is no edge
                levels[line] = on
                trace.append((_us_of(at - start) / 1e6, line, int(on)))
        return trace

    def _look(self):
        """The inputs at one look, as a tuple in the order of INPUTS; None once the port is
        closed. A tty's come from one status read."""
        with self._calling():
            if self._closed:
                return None
            if not self._tty:
                return tuple(getattr(self._calls, name.lower())() == 1 for name in INPUTS)
            try:
                bits = _int_of(self._handle, termios.TIOCMGET)
            except OSError as e:
                if e.errno in _NO_MODEM_LINES:
                    return (False,) * len(INPUTS)
                raise _Gone from e
            return tuple(bits & mask != 0 for mask in _TTY_INPUTS)

    def _watch(self, start, end, levels):
        """Looks at the inputs until end (monotonic ns) or the port's close: the edges seen
        as (ns, line, on), the number of looks, and when the watch ended."""
        edges, looks = [], 1
        now = next_look = start
        next_alive = start + _ALIVE_EVERY_NS
        while True:
            # On schedule; looks missed while the machine was busy are not made up in a burst.
            next_look = max(next_look + _LOOK_NS, now)
            pause = min(next_look, end) - time.monotonic_ns()
            if pause > 0:
                time.sleep(pause / 1e9)
            now = time.monotonic_ns()
            if now >= end:
                return edges, looks, end
            seen = self._look()
            if seen is None:
                return edges, looks, now
            looks += 1
            for i, on in enumerate(seen):
                if on != levels[i]:
                    levels[i] = on
                    edges.append((now, INPUTS[i], on))
            if now >= next_alive:
                with self._calling():
                    if not self._closed and not self._alive():
                        raise _Gone
                next_alive = now + _ALIVE_EVERY_NS


def _trace_span(seconds):
    """A trace's length in nanoseconds, from seconds above 0 (a trace without end could only
    be ended by Ctrl-C, which gives nothing)."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"seconds {seconds!r}: how long to trace, a number")
    if not 0 < seconds <= _LONGEST_TRACE_S:
        raise ValueError(f"seconds {seconds!r}: how long to trace, a number above 0 (at most "
                         f"{_LONGEST_TRACE_S:g})")
    return math.ceil(seconds * 1e9)


def _us_of(ns):
    return ns // 1000


def _count(value, what, until=False):
    """A byte count: an int from 0 (-1 for no limit where a line ends the read)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} {value!r}: a number of bytes")
    if value < 0 and not (until and value == -1):
        raise ValueError(f"{what} {value!r}: 0 or more bytes")
    return int(value)
