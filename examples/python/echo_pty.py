#!/usr/bin/env python3
"""Opens COM1, mapped to a pseudo-terminal, sends a byte and reads back the echo.

The script plays the device on the pseudo-terminal's other side: whatever arrives there is
sent straight back, like a loop-back plug on TXD and RXD.

    python3 examples/python/echo_pty.py [path/to/libvolmik.so.1]
"""
import ctypes
import os
import sys
import tempfile
import tty

here = os.path.dirname(os.path.abspath(__file__))
library = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "lib", "libvolmik.so.1")

# A pseudo-terminal stands in for a serial adapter; the port map says COM1 is its device side.
master, slave = os.openpty()
tty.setraw(master)
device = os.ttyname(slave)
os.close(slave)
port_map = tempfile.NamedTemporaryFile("w", prefix="volmik-ports-", delete=False)
port_map.write(f"COM1 = {device}\n")
port_map.close()
os.environ["VOLMIK_PORTS"] = port_map.name  # the map is read at every open

volmik = ctypes.CDLL(library)
try:
    if volmik.OPENCOM(b"COM1:9600,N,8,1") != 1:
        sys.exit("COM1 did not open")
    volmik.SENDBYTE(65)
    sent = os.read(master, 1)          # what reached the "device"
    os.write(master, sent)             # and its echo
    echoed = volmik.READBYTE()
    print(f"sent {sent[0]}, read back {echoed}")
    volmik.CLOSECOM()
    sys.exit(0 if echoed == sent[0] == 65 else 1)
finally:
    os.unlink(port_map.name)
    os.close(master)
