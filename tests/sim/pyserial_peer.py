#!/usr/bin/python3
"""pyserial's RFC 2217 client against a volmik-sim loopback device: python3 pyserial_peer.py PORT"""
import sys

import serial

port = serial.serial_for_url("rfc2217://127.0.0.1:%s" % sys.argv[1], baudrate=9600, timeout=2)
failures = []


def expect(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


for dtr, rts in [(False, False), (True, False), (True, True), (False, True), (False, False)]:
    port.dtr = dtr
    port.rts = rts
    expect("DSR with DTR %s" % dtr, port.dsr, dtr)
    expect("CD with DTR %s" % dtr, port.cd, dtr)
    expect("CTS with RTS %s" % rts, port.cts, rts)
    expect("RI with RTS %s" % rts, port.ri, rts)

data = bytes(range(256)) + b"\xff\xff\x00\xff"
port.write(data)
echo = port.read(len(data))
expect("echo", echo, data)

port.baudrate = 19200
port.write(b"\xffA")
expect("echo at 19200", port.read(2), b"\xffA")
port.close()

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
