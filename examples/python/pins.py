#!/usr/bin/env python3
"""Pin test of COM1: switches DTR and RTS and reads the inputs back, as a loop-back plug
(DTR wired to DSR and DCD, RTS to CTS and RI) answers them.

    PYTHONPATH=build/python python3 examples/python/pins.py [COMn]

Against the simulator: build/bin/volmik-sim --port-map /tmp/ports COM1=loopback &
and VOLMIK_PORTS=/tmp/ports in front of the command.
"""
import sys

import volmik

port = sys.argv[1] if len(sys.argv) > 1 else "COM1"
try:
    volmik.open_com(f"{port}:9600,N,8,1")
except volmik.Error as e:
    sys.exit(f"pins: {e.strerror} (volmik ports tells more)")

failures = 0
for dtr, rts in ((1, 0), (0, 1), (1, 1), (0, 0)):
    volmik.DTR(dtr)
    volmik.RTS(rts)
    seen = {"DSR": volmik.DSR(), "DCD": volmik.DCD(), "CTS": volmik.CTS(), "RI": volmik.RI()}
    wanted = {"DSR": dtr, "DCD": dtr, "CTS": rts, "RI": rts}
    ok = seen == wanted
    failures += not ok
    inputs = "  ".join(f"{name} {value}" for name, value in seen.items())
    print(f"DTR {dtr}  RTS {rts}  ->  {inputs}{'' if ok else '   (not a loop-back plug?)'}")
volmik.CLOSECOM()
sys.exit(1 if failures else 0)
