#!/usr/bin/env python3
"""A pyserial program on the library's COM1 (volmik://COM1): sends a line and reads it back,
switches DTR and RTS and reads DSR and CTS, as a loop-back plug answers them.

    PYTHONPATH=build/python python3 examples/python/pyserial_loop.py [COMn]

Needs pyserial (Debian: python3-serial). Against the simulator:
build/bin/volmik-sim --port-map /tmp/ports COM1=loopback & and VOLMIK_PORTS=/tmp/ports in
front of the command.
"""
import sys

import serial

serial.protocol_handler_packages.append("volmik")  # volmik:// is the package's

port = sys.argv[1] if len(sys.argv) > 1 else "COM1"
try:
    s = serial.serial_for_url(f"volmik://{port}", baudrate=115200, timeout=1)
except serial.SerialException as e:
    sys.exit(f"pyserial_loop: {e}")
with s:
    s.write(b"hello, plug\n")
    line = s.readline()
    print(f"sent b'hello, plug\\n', read back {line!r}")
    failures = line != b"hello, plug\n"
    for dtr, rts in ((True, False), (False, True)):
        s.dtr, s.rts = dtr, rts
        ok = (s.dsr, s.cts) == (dtr, rts)
        failures += not ok
        print(f"DTR {dtr:d}  RTS {rts:d}  ->  DSR {s.dsr:d}  CTS {s.cts:d}"
              f"{'' if ok else '   (not a loop-back plug?)'}")
sys.exit(1 if failures else 0)
