#!/usr/bin/env python3
"""Starts the device simulator with a Sios on COM2, finds it with FINDHARD and reads AIN(1).

    python3 examples/python/find_sios.py [path/to/libvolmik.so.1 [path/to/volmik-sim]]
"""
import ctypes
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.join(here, "..", "..", "build")
library = sys.argv[1] if len(sys.argv) > 1 else os.path.join(build, "lib", "libvolmik.so.1")
simulator = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bin", "volmik-sim")

workdir = tempfile.mkdtemp(prefix="volmik-example-")
port_map = os.path.join(workdir, "ports")
# COM1 answers nothing; COM2 is a Sios whose channel 1 reads 100.
sim = subprocess.Popen([simulator, "--port-map", port_map, "COM1=silent", "COM2=sios,ain1=100"],
                       stdout=subprocess.PIPE, text=True)
try:
    if sim.stdout.readline().strip() != "ready":
        sys.exit("the simulator did not start")
    os.environ["VOLMIK_PORTS"] = port_map  # the library reads the map at every open

    volmik = ctypes.CDLL(library)
    kind = volmik.FINDHARD(0)              # 1 would also show the outcome in a message box
    print(f"FINDHARD: {kind} (4 = Sios) on handle {volmik.GETCOM()}")
    value = volmik.AIN(1)
    print(f"AIN(1): {value}")
    volmik.CLOSECOM()
    sys.exit(0 if (kind, value) == (4, 100) else 1)
finally:
    sim.terminate()
    sim.wait()
    if os.path.exists(port_map):
        os.unlink(port_map)
    os.rmdir(workdir)
