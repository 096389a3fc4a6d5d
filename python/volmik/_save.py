"""Saving a file safely, by the rules of the library's own saves (which no export offers for
any bytes): the new content is written beside the old file, synced, renamed into its place and
the folder synced, so that a reader sees the old file or the new one whole, and a failure
leaves the old one as it was.

Symbolic links at the name are followed, a dangling one too (its target is made); a loop of
links, a folder, a FIFO or a device, and a file the caller may not write are refused. The new
file gets the old one's owner, group and mode (without set-user-ID and set-group-ID), or 0666
less the umask. Only where a rename would lose what the old file has (other hard links, an
access control list, an owner that cannot be kept, a folder that takes no new name) is the old
file emptied and written in place instead.
"""

import errno
import os
import secrets
import stat

_HOPS = 40  # links followed before the name is taken for a loop
_SET_IDS = stat.S_ISUID | stat.S_ISGID
_ACL = "system.posix_acl_access"
_EFFECTIVE = os.access in os.supports_effective_ids  # the rights of the effective ids, as opens


def _oserror(err, path):
    return OSError(err, os.strerror(err), os.fsdecode(path))


def _followed(path):
    """path with the symbolic links at its end followed, to a file that is not there too."""
    for _ in range(_HOPS):
        try:
            target = os.readlink(path)
        except OSError:  # not a link, or not there: stat says which
            return path
        path = os.path.join(os.path.dirname(path), target)
    raise _oserror(errno.ELOOP, path)


def _writable(path, st):
    """The caller's right to change the file; for root, whom the bits do not stop, a file
    without any write bit is read-only too."""
    return os.access(path, os.W_OK, effective_ids=_EFFECTIVE) and st.st_mode & 0o222 != 0


def _has_acl(path):
    try:
        return len(os.getxattr(path, _ACL)) > 0
    except OSError:
        return False


def _rename_keeps(path, folder, st):
    """Whether a file renamed into place keeps what the old one has beyond mode and owner."""
    if st.st_nlink != 1 or _has_acl(path):
        return False
    if not os.access(folder, os.W_OK | os.X_OK, effective_ids=_EFFECTIVE):
        return False
    return os.stat(folder).st_dev == st.st_dev  # a file mounted on its own name is not moved


def _umask():
    """The umask, read without changing it (another thread may be making files)."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _in_place(path, st, data):
    """Empties the old file and writes data into it (its name resolved: a file put there
    since is not written)."""
    fd = os.open(path, os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        now = os.fstat(fd)
        if not stat.S_ISREG(now.st_mode) or (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino):
            raise _oserror(errno.EINVAL, path)
        os.set_blocking(fd, True)
        os.ftruncate(fd, 0)
        mode = stat.S_IMODE(st.st_mode) & ~_SET_IDS
        if stat.S_IMODE(now.st_mode) != mode:
            os.fchmod(fd, mode)
        _write_all(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)


def _open_beside(folder, mode):
    for _ in range(16):
        temp = os.path.join(folder, b".vmk" + secrets.token_hex(4).encode() + b".tmp")
        try:
            return temp, os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                                 os.O_NOCTTY | os.O_CLOEXEC, 0o600 & mode)
        except FileExistsError:
            continue
    raise _oserror(errno.EEXIST, folder)


def _sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def save_file(path, data):
    """Puts data (bytes) in place of path; OSError with errno when it could not, and then an
    earlier file is whole."""
    path = os.fsencode(path)
    if not path:
        raise _oserror(errno.ENOENT, path)
    path = _followed(path)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        st = None
    if st is not None:
        if not stat.S_ISREG(st.st_mode):
            raise _oserror(errno.EISDIR if stat.S_ISDIR(st.st_mode) else errno.EINVAL, path)
        if not _writable(path, st):
            raise _oserror(errno.EACCES, path)
        mode = stat.S_IMODE(st.st_mode) & ~_SET_IDS
    else:
        mode = 0o666 & ~_umask()
    folder = os.path.dirname(path) or b"."
    if st is not None and not _rename_keeps(path, folder, st):
        return _in_place(path, st, data)
    try:
        temp, fd = _open_beside(folder, mode)
    except OSError as e:
        if st is not None and e.errno in (errno.EACCES, errno.EPERM):
            return _in_place(path, st, data)
        raise
    try:
        try:
            made = os.fstat(fd)
            if st is not None and (made.st_uid, made.st_gid) != (st.st_uid, st.st_gid):
                os.fchown(fd, st.st_uid, st.st_gid)
        except OSError:  # the owner cannot be kept: write into the old file instead
            os.close(fd)
            fd = -1
            os.unlink(temp)
            return _in_place(path, st, data)
        _write_all(fd, data)
        os.fchmod(fd, mode)
        os.fsync(fd)
        os.close(fd)
        fd = -1
        os.rename(temp, path)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    _sync_folder(folder)
