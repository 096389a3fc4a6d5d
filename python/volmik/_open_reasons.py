"""Why an open failed, in words, by the errno a failed OPENCOM or IX_OPENCOM leaves.

The one table of these words: the build makes the C++ programs' rows (tools/common) from the
lines below, so each row stays on one line, errno.NAME: "words", without quotes or backslashes
in the words.
"""

import errno

OPEN_REASONS = {
    errno.ENOENT: "no such device (is the adapter plugged in?)",
    errno.EACCES: "permission denied (add yourself to the group dialout: sudo adduser $USER dialout, then log in again)",
    errno.EBUSY: "busy: another program, or this one, holds it",
    errno.ENOTTY: "not a serial device",
    errno.ENODEV: "not in the port map, or the map cannot be used; with no map, no such device was found",
    errno.EPERM: "another program is using the library",
    errno.EPROTONOSUPPORT: "the port map names a scheme the library does not know",
    errno.EHOSTUNREACH: "the host cannot be reached",
    errno.ECONNREFUSED: "the host refused the connection",
    errno.ETIMEDOUT: "the host did not answer",
    errno.EPROTO: "the server does not speak RFC 2217",
    errno.EINVAL: "the settings were refused",
}
