"""libvolmik from Python: serial pins, bytes and measurement interfaces.

The library's functions are here under their own upper-case names, declared with their
argument and result types, and take ``str`` where the library takes 8-bit text::

    import volmik
    volmik.OPENCOM("COM1:9600,N,8,1")     # 1, or 0 (volmik.last_reason() tells why)
    volmik.SENDSTRING("measure\\r")        # text as Latin-1, one byte a character
    print(volmik.read_string(8))          # up to 8 bytes, as bytes
    print(volmik.TIME())                  # seconds, a float

Their arguments are checked before each call: a buffer too small for what the function
writes or reads, or a text or file name holding a NUL byte, raises ``ValueError``; an integer
that does not fit in 32 bits raises ``OverflowError``; an argument of the wrong type
``TypeError``.

Beside them, a few lower-case wrappers raise :class:`Error` where a caller would expect an
exception (:func:`open_com` and :func:`ix_open_com`, the interface openers, the files), and
:class:`Port` is a port as a pyserial user knows one (and ``volmik://COM1`` one for pyserial
itself, see :mod:`volmik.protocol_volmik`)::

    with volmik.Port("COM1", baudrate=9600, timeout=1) as p:
        p.write(b"measure\r")
        print(p.readline())

:meth:`Port.trace` records its lines over time, and :func:`write_vcd` and :func:`write_csv`
save them for logic-analyser viewers (PulseView, GTKWave, sigrok-cli)::

    with volmik.Port("COM1") as p:
        volmik.write_vcd("com1.vcd", p.trace(2))

The library is found through ``VOLMIK_LIBRARY`` (a path), then beside the package, then on
the system's library path; :data:`library_path` is the one bound.
"""

import ctypes
import errno as _errno
import functools
import os

from ._lock import LibraryLock
from ._open_reasons import OPEN_REASONS as _OPEN_REASONS
from ._version import __version__

__all__ = [
    "Error", "Port", "library_path", "last_reason", "read_string", "ix_read_string", "str_read",
    "ix_str_read", "block_buffer", "open_com", "ix_open_com", "init", "find_hard",
    "load_program", "save_data", "load_data", "save_table", "prog_save", "prog_load", "Trace",
    "write_vcd", "write_csv",
]

SIOS, ZELLE = 4, 8
_BLOCK_BUFFER = {ZELLE: 6146}  # every other kind: 30720 bytes
_BLOCK_BUFFER_DEFAULT = 30720
_NAME_BUFFER = 256  # PROGSAVE and PROGLOAD leave a path of up to 255 bytes
_ERROR_TEXT = b"Fehler"  # what STRREAD leaves when a byte did not come


class Error(OSError):
    """A library call that failed; ``errno`` and ``strerror`` say why where the library does."""


def _library_candidates():
    """The places to look for the library, in order."""
    named = os.environ.get("VOLMIK_LIBRARY")
    if named:  # asked for by name: that library or none, never another one
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    try:  # written into the build tree's copy of the package
        from . import _location

        candidates.append(_location.LIBRARY)
    except ImportError:
        pass
    candidates.append(os.path.join(here, "libvolmik.so.1"))
    # Installed with a prefix: <prefix>/lib/python3/dist-packages/volmik (or
    # lib/python3.X/site-packages) beside <prefix>/lib/libvolmik.so.1.
    candidates.append(os.path.normpath(os.path.join(here, "..", "..", "..", "libvolmik.so.1")))
    candidates.append("libvolmik.so.1")  # the system's library path
    return candidates


def _load_library():
    """(path, library) for the first candidate that loads; ImportError naming each place
    tried and why it did not do."""
    tried = []
    for path in _library_candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path} (not there)")
            continue
        try:
            return path, ctypes.CDLL(path, use_errno=True)
        except OSError as e:
            where = path if os.sep in path else f"{path} on the system's library path"
            tried.append(f"{where} ({e})")
    raise ImportError("volmik: the library libvolmik.so.1 was not found. Tried:\n  " +
                      "\n  ".join(tried) + "\nSet VOLMIK_LIBRARY to its path.")


library_path, _cdll = _load_library()
# Held around every call into the library, by this module and by Port alike.
_library = LibraryLock()


# Argument kinds: each turns what a Python caller passes into what the C function takes.
def _without_nul(data, what):
    """The C side ends a text at its first 0 byte: a text holding one would be cut short."""
    at = data.find(b"\0")
    if at >= 0:
        raise ValueError(f"the {what} holds a NUL byte at position {at}")
    return data


class _Int:
    """int32_t: an int that fits in 32 bits (C would silently keep only the low bits)."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, ctypes.c_int32):
            return value
        if not isinstance(value, int):
            raise TypeError(f"an integer expected, not {type(value).__name__}")
        if not -(2**31) <= value < 2**31:
            raise OverflowError(f"{value} does not fit in 32 bits (-2147483648 to 2147483647)")
        return ctypes.c_int32(value)


class _Word(_Int):
    """A 32-bit word taken as unsigned (DELAY): 0 to 4294967295, or as a signed caller writes
    it, -2147483648 to -1."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, int) and 2**31 <= value < 2**32:
            value -= 2**32  # the same 32 bits
        elif isinstance(value, int) and not -(2**31) <= value < 2**32:
            raise OverflowError(f"{value} does not fit in a 32-bit word (-2147483648 to "
                                "4294967295)")
        return super().from_param(value)


class _Text:
    """const char*: bytes as they are, str as Latin-1 (one byte a character)."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, str):
            try:
                return _without_nul(value.encode("latin-1"), "text")
            except UnicodeEncodeError as e:
                bad = value[e.start]
                raise ValueError(
                    f"{bad!r} (U+{ord(bad):04X}) at position {e.start} is not one byte in "
                    "Latin-1: pass bytes to send another encoding"
                ) from None
        if isinstance(value, bytes):
            return _without_nul(value, "text")
        if isinstance(value, ctypes.Array) or value is None:
            return value
        raise TypeError(f"text expected (str or bytes), not {type(value).__name__}")


class _Path:
    """const char* file name: str and path-like objects in the file system's encoding."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, ctypes.Array):
            return value
        if value is None:
            raise TypeError("a file name expected (str, bytes or path-like), not NoneType")
        return _without_nul(os.fsencode(value), "file name")


class _Buffer:
    """A buffer the function writes into: a ctypes array or a bytearray, never bytes or str
    (those are immutable: writing into them would corrupt the interpreter's objects)."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, ctypes.Array):
            return value
        if isinstance(value, bytearray):
            return (ctypes.c_char * len(value)).from_buffer(value)
        raise TypeError(
            f"a writable buffer expected (ctypes.create_string_buffer or bytearray), not "
            f"{type(value).__name__}: the library writes into it"
        )


class _Readable:
    """A buffer the function only reads: bytes, a bytearray or a ctypes array."""

    @classmethod
    def from_param(cls, value):
        if isinstance(value, bytearray):
            return (ctypes.c_char * len(value)).from_buffer(value)
        if isinstance(value, (bytes, ctypes.Array)):
            return value
        raise TypeError(f"a buffer expected (bytes or bytearray), not {type(value).__name__}")


_I, _U = _Int, _Word
_T, _P, _W, _R = _Text, _Path, _Buffer, _Readable

# Every export with its argument types; all give a 32-bit integer but TIME.
_SIGNATURES = {
    # the single port
    "OPENCOM": [_T], "CLOSECOM": [], "GETCOM": [], "FLUSHIN": [], "FLUSHOUT": [],
    "CLEARERROR": [], "SENDBYTE": [_I], "READBYTE": [], "SENDSTRING": [_T],
    "READSTRING": [_W], "TIMEOUT": [_I], "STRLENGTH": [_I], "STRREAD": [_W],
    "CTS": [], "DCD": [], "DSR": [], "RI": [], "TXD": [_I], "RTS": [_I], "DTR": [_I],
    # the indexed ports
    "IX_OPENCOM": [_I, _T], "IX_CLOSECOM": [_I], "IX_STRLENGTH": [_I, _I],
    "IX_STRREAD": [_I, _W], "IX_TIMEOUT": [_I, _I], "IX_SENDBYTE": [_I, _I],
    "IX_READBYTE": [_I], "IX_SENDSTRING": [_I, _T], "IX_READSTRING": [_I, _W],
    "IX_RTS": [_I, _I], "IX_DTR": [_I, _I], "IX_TXD": [_I, _I], "IX_CTS": [_I],
    "IX_DCD": [_I], "IX_DSR": [_I], "IX_RI": [_I],
    # measurement interfaces
    "SETHARD": [_I], "GETHARD": [], "INIT": [_I], "INITSIOS": [_I], "INITCOMPULAB": [_I],
    "INITZELLE": [_I], "DOUT": [_I], "DIN": [], "AIN": [_I], "AOUT": [_I, _I],
    "FINDHARD": [_I], "UBAT": [], "TASTER": [], "STAUS": [_I], "STEIN": [],
    "SYSTEMRESET": [], "REGAUS": [_I, _I], "REGEIN": [_I], "RAMAUS": [_I, _I],
    "RAMEIN": [_I], "RC": [],
    # blocks and programs
    "BLOCKDEF": [_I, _I, _I], "BLOCKTRIGGER": [_I, _I], "BLOCKSTART": [],
    "BLOCKINFO": [_W, _I], "BLOCKEIN": [_W, _I], "MESSUNGEN": [_R], "KANALZAHL": [_R],
    "ZEITINTERVALL": [_R], "BLOCKZAHL": [_R], "DATENMENGE": [_R], "PROLADEN": [_P],
    "PROSTART": [],
    # files
    "PROGSAVE": [_W], "PROGLOAD": [_W], "DATENSPEICHERN": [_P, _R], "DATENLADEN": [_P, _W],
    "TABELLESPEICHERN": [_P, _R],
    # time, keys, messages
    "DELAY": [_U], "TIMEREAD": [], "TIMEINIT": [], "TIME": [], "KBRESET": [], "KBHIT": [],
    "TASTE": [], "VERSION": [_I], "PARAMETER3": [_I, _I, _I],
}


# What a buffer argument must hold, which C cannot test: by export, the argument's position
# and a function of all the arguments and the buffer's bytes giving (bytes needed, why), or
# None when any size will do. Each asks for what the function itself reads or writes, no more.
def _block_buffer_size(args, data):
    kind = _lib.GETHARD()
    return _BLOCK_BUFFER.get(kind, _BLOCK_BUFFER_DEFAULT), f"the block buffer of kind {kind}"


def _fixed_read_size(set_length):
    n = set_length(0)
    set_length(n)
    # The text read and its terminator, or "Fehler" and its terminator.
    return (max(n, len(_ERROR_TEXT)) + 1 if n > 0 else 1), f"a length of {n} and its 0 byte"


def _indexed_read_size(args, data):
    # An invalid index or an empty text: IX_STRREAD returns without writing (it reads the
    # first byte to see that the text is empty).
    if not 0 <= args[0] < 8:
        return 0, "an invalid index"
    if data[:1] == b"\0":
        return 1, "an empty text"
    return _fixed_read_size(lambda n: _lib.IX_STRLENGTH(args[0], n))


# The block layouts the header decoders read, by kind: the header's size and where its
# interval code lies. Any other kind has none: only the measurements (bytes 0 and 1) and the
# channel bytes (2 to 5) are read, and the interval and the block count read as 0.
_HEADER_LAYOUT = {SIOS: (16, 10), ZELLE: (10, 6)}
_MEASUREMENTS_END, _CHANNELS_END = 2, 6


def _header_size(reads):
    """The need of a header decoder: reads(header size, interval offset) gives the bytes it
    reads for the kind selected, (0, 0) standing for a kind without a block layout."""

    def need(args, data):
        kind = _lib.GETHARD()
        return reads(*_HEADER_LAYOUT.get(kind, (0, 0))), f"a block header of kind {kind}"

    return need


_HEADER = (16, "a block header")  # BLOCKINFO clears 16 bytes whatever the kind
_NAME = (_NAME_BUFFER, "a file name of up to 255 bytes")
_SIZES = {
    "READSTRING": {0: None}, "IX_READSTRING": {1: None},  # the text's own length: see below
    "STRREAD": {0: lambda a, d: _fixed_read_size(_lib.STRLENGTH)},
    "IX_STRREAD": {1: _indexed_read_size},
    "BLOCKINFO": {0: lambda a, d: _HEADER}, "BLOCKEIN": {0: _block_buffer_size},
    "MESSUNGEN": {0: _header_size(lambda size, at: _MEASUREMENTS_END)},
    "KANALZAHL": {0: _header_size(lambda size, at: _CHANNELS_END)},
    "ZEITINTERVALL": {0: _header_size(lambda size, at: max(_CHANNELS_END, at + 2) if size else 0)},
    "BLOCKZAHL": {0: _header_size(lambda size, at: size)},
    "DATENMENGE": {0: _header_size(lambda size, at: max(_CHANNELS_END, size))},
    "PROGSAVE": {0: lambda a, d: _NAME}, "PROGLOAD": {0: lambda a, d: _NAME},
    "DATENSPEICHERN": {1: _block_buffer_size}, "DATENLADEN": {1: _block_buffer_size},
    "TABELLESPEICHERN": {1: _block_buffer_size},
}


def _bytes_of(param):
    if isinstance(param, ctypes.Array):
        return ctypes.string_at(ctypes.addressof(param), ctypes.sizeof(param))
    return bytes(param)


def _check_arguments(name, kinds, args):
    """The arguments as the C function takes them, or ValueError, OverflowError or TypeError
    before the call for what would make it read or write outside a buffer."""
    if len(args) != len(kinds):
        raise TypeError(f"{name}() takes {len(kinds)} arguments ({len(args)} given)")
    params = [kind.from_param(arg) for kind, arg in zip(kinds, args)]
    for at, need in _SIZES.get(name, {}).items():
        data = _bytes_of(params[at])
        if need is None:  # READSTRING reads as many bytes as the text is long
            if b"\0" not in data:
                raise ValueError(f"{name}: the text must end in a 0 byte within its buffer")
            continue
        size, why = need(args, data)
        if len(data) < size:
            raise ValueError(f"{name}: a buffer of {len(data)} bytes; {why} needs {size}")
    return params


# What each kind becomes for ctypes itself. The kinds' conversions run here, in Python, before
# the C call: ctypes would run them inside its own conversion, where a Ctrl-C that comes meanwhile
# turns into an ArgumentError instead of a KeyboardInterrupt.
_C_TYPES = {_Int: ctypes.c_int32, _Word: ctypes.c_int32, _Text: ctypes.c_char_p,
            _Path: ctypes.c_char_p, _Buffer: ctypes.c_void_p, _Readable: ctypes.c_void_p}


class _Exports:
    """The library's functions by name, each taking what its kinds take."""


def _converting(fn, kinds):
    def call(*args):
        if len(args) != len(kinds):
            raise TypeError(f"{fn.__name__}() takes {len(kinds)} arguments ({len(args)} given)")
        return fn(*[kind.from_param(arg) for kind, arg in zip(kinds, args)])

    call.__name__ = call.__qualname__ = fn.__name__
    call.argtypes, call.restype = kinds, fn.restype
    return call


def _export(name, fn, kinds):
    def call(*args):
        with _library:  # the checks call the library too (GETHARD, STRLENGTH)
            return fn(*_check_arguments(name, kinds, args))

    call.__name__ = call.__qualname__ = name
    call.__doc__ = f"{name} of libvolmik, its arguments checked before the call."
    return call


_lib = _Exports()
for _name, _args in _SIGNATURES.items():
    _fn = getattr(_cdll, _name)
    _fn.argtypes = [_C_TYPES[kind] for kind in _args]
    _fn.restype = ctypes.c_double if _name == "TIME" else ctypes.c_int32
    setattr(_lib, _name, _converting(_fn, _args))
    globals()[_name] = _export(_name, _fn, _args)
    __all__.append(_name)
del _name, _args, _fn


def _attach_docs():
    """Each function's docstring, from the contracts in volmik.h (read when the package was
    built), so that help(volmik.OPENCOM) tells them."""
    try:
        from ._contracts import DOCS
    except ImportError:  # a copy of the package that was not built
        return
    for name, doc in DOCS.items():
        if name in _SIGNATURES:
            getattr(_lib, name).__doc__ = globals()[name].__doc__ = doc


_attach_docs()


def last_reason():
    """(errno, words) for the last failed open in this thread: why it did not open."""
    err = ctypes.get_errno()
    return err, _OPEN_REASONS.get(err) or os.strerror(err)


def _open_error(what):
    err, words = last_reason()
    if err == _errno.EPERM:
        return refused_library()
    return Error(err, f"{what}: {words}")


def _serialized(fn):
    """fn with the library's lock held throughout: its calls go as one, between other
    threads' calls."""

    @functools.wraps(fn)
    def call(*args, **kwargs):
        with _library:
            return fn(*args, **kwargs)

    return call


# Buffers the library fills.
@_serialized
def read_string(n):
    """READSTRING of up to n bytes: the bytes that came within the read time-out."""
    if n <= 0:
        return b""
    buffer = ctypes.create_string_buffer(b"\x01" * n)  # its length is what is asked for
    got = _lib.READSTRING(buffer)
    return buffer.raw[: max(got, 0)]


@_serialized
def ix_read_string(index, n):
    """IX_READSTRING of up to n bytes at index."""
    if n <= 0:
        return b""
    buffer = ctypes.create_string_buffer(b"\x01" * n)
    got = IX_READSTRING(index, buffer)
    return buffer.raw[: max(got, 0)]


@_serialized
def _fixed_read(call, set_length):
    n = set_length(0)
    set_length(n)
    if n <= 0:
        return b""
    buffer = ctypes.create_string_buffer(b"\x01" * max(n, len(_ERROR_TEXT)) + b"\x00")
    call(buffer)
    data = buffer.raw
    return _ERROR_TEXT if data.startswith(_ERROR_TEXT + b"\x00") else data[:n]


def str_read():
    """STRREAD: the STRLENGTH bytes (14 at first), or b"Fehler" when one did not come."""
    return _fixed_read(_lib.STRREAD, _lib.STRLENGTH)


def ix_str_read(index):
    """IX_STRREAD at index: IX_STRLENGTH bytes, or b"Fehler" when one did not come."""
    return _fixed_read(
        lambda b: IX_STRREAD(index, b), lambda n: IX_STRLENGTH(index, n)
    )


@_serialized
def block_buffer(kind=None):
    """A block buffer of the right size for kind (default: the kind selected now)."""
    if kind is None:
        kind = _lib.GETHARD()
    return ctypes.create_string_buffer(_BLOCK_BUFFER.get(kind, _BLOCK_BUFFER_DEFAULT))


# Wrappers that raise.
@_serialized
def open_com(config):
    """OPENCOM, raising Error (with the reason) when the port did not open or was not set.
    A port that opened but refused the settings stays held, as OPENCOM leaves it."""
    if OPENCOM(config) != 1:
        raise open_failure(config, opened=_lib.GETCOM() != 0)


@_serialized
def ix_open_com(index, config):
    """IX_OPENCOM: the port's handle, or Error with the reason."""
    handle = IX_OPENCOM(index, config)
    if handle == 0:
        # EINVAL for a valid index and a string: the port opened, its settings were refused.
        refused = ctypes.get_errno() == _errno.EINVAL and config is not None and 0 <= index < 8
        raise open_failure(config, opened=refused, index=index)
    return handle


_INITS = {"rsbox": "INIT", "sios": "INITSIOS", "compulab": "INITCOMPULAB", "zelle": "INITZELLE"}


@_serialized
def init(port, kind="sios"):
    """Opens COM<port> for an interface of kind ("sios", "compulab", "zelle", "rsbox")."""
    name = _INITS.get(kind)
    if name is None:
        raise ValueError(f"unknown interface kind {kind!r}: one of sios, compulab, zelle, rsbox")
    if globals()[name](port) == 0:
        raise _open_error(f"COM{port} does not open")
    return port


@_serialized
def find_hard(show=False):
    """FINDHARD: the kind found (4 Sios, ...), or Error when no interface answered."""
    kind = _lib.FINDHARD(1 if show else 0)
    if kind == 0:
        raise Error(_errno.ENODEV, "no measurement interface answered on COM1 to COM8")
    return kind


@_serialized
def _checked(call, what, path, *args):
    """call(path, *args), or Error with the errno the library left (EIO where it left none)
    when it gives a result below 0."""
    ctypes.set_errno(0)  # ctypes hands a call the errno of the one before
    result = call(path, *args)
    if result < 0:
        err = ctypes.get_errno() or _errno.EIO
        raise Error(err, f"{what}: {os.strerror(err)}", os.fsdecode(path))
    return result


def load_program(path):
    """PROLADEN: uploads a program image; Error when the file cannot be opened."""
    return _checked(PROLADEN, "program image cannot be read", path)


def save_data(path, buffer):
    """DATENSPEICHERN: bytes written; Error on a failure."""
    return _checked(DATENSPEICHERN, "data file cannot be written", path, buffer)


def load_data(path, buffer):
    """DATENLADEN into buffer: bytes read; Error on a failure."""
    return _checked(DATENLADEN, "data file cannot be read", path, buffer)


def save_table(path, buffer):
    """TABELLESPEICHERN: True with measurement lines, False without; Error on a failure."""
    return _checked(TABELLESPEICHERN, "table cannot be written", path, buffer) == 1


@_serialized
def _dialog(call, initial):
    buffer = ctypes.create_string_buffer(_NAME_BUFFER)
    encoded = os.fsencode(initial)[: _NAME_BUFFER - 1]
    buffer.value = encoded
    return os.fsdecode(buffer.value) if call(buffer) == 1 else None


def prog_save(initial=""):
    """PROGSAVE's dialog: the chosen path, or None when cancelled."""
    return _dialog(_lib.PROGSAVE, initial)


def prog_load(initial=""):
    """PROGLOAD's dialog: the chosen path, or None when cancelled."""
    return _dialog(_lib.PROGLOAD, initial)


from .port import Port, open_failure, refused_library  # noqa: E402  (builds on the above)
from ._trace import Trace, write_csv, write_vcd  # noqa: E402
