#!/usr/bin/env python3
"""Records a block on a simulated Sios, saves it as a data file and a table, and plots the table.

    python3 examples/python/block_plot.py [libvolmik.so.1 [volmik-sim [output folder]]]

Writes block.dat (the block buffer as it stands), block.txt (the table: tab-separated, CR LF line
ends, opens in a spreadsheet) and block.png (the plot) into the output folder (default: the
current folder).
"""
import ctypes
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")  # draws into a file; no display needed
import matplotlib.pyplot as plt  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.join(here, "..", "..", "build")
library = sys.argv[1] if len(sys.argv) > 1 else os.path.join(build, "lib", "libvolmik.so.1")
simulator = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bin", "volmik-sim")
out = sys.argv[3] if len(sys.argv) > 3 else os.getcwd()

MEASUREMENTS, CHANNELS_1_AND_3, INTERVAL_MS = 100, 0b0101, 20
SIOS_BUFFER = 30720

workdir = tempfile.mkdtemp(prefix="volmik-example-")
port_map = os.path.join(workdir, "ports")
sim = subprocess.Popen([simulator, "--port-map", port_map, "COM1=sios"],
                       stdout=subprocess.PIPE, text=True)
try:
    if sim.stdout.readline().strip() != "ready":
        sys.exit("the simulator did not start")
    os.environ["VOLMIK_PORTS"] = port_map

    volmik = ctypes.CDLL(library)
    if volmik.INITSIOS(1) != 1:
        sys.exit("no Sios on COM1")
    volmik.BLOCKDEF(MEASUREMENTS, CHANNELS_1_AND_3, INTERVAL_MS)
    volmik.BLOCKSTART()
    volmik.DELAY(MEASUREMENTS * INTERVAL_MS)  # the interface records meanwhile

    buffer = ctypes.create_string_buffer(SIOS_BUFFER)
    got = volmik.BLOCKEIN(buffer, 1)
    print(f"BLOCKEIN: {got}; {volmik.MESSUNGEN(buffer)} measurements of "
          f"{volmik.KANALZAHL(buffer)} channels every {volmik.ZEITINTERVALL(buffer)} ms, "
          f"{volmik.DATENMENGE(buffer)} bytes")
    if got != MEASUREMENTS * 2 + 18:
        sys.exit("the block did not come back whole")

    data, table, picture = (os.path.join(out, n) for n in ("block.dat", "block.txt", "block.png"))
    if volmik.DATENSPEICHERN(os.fsencode(data), buffer) != SIOS_BUFFER:
        sys.exit(f"cannot write {data}")
    if volmik.TABELLESPEICHERN(os.fsencode(table), buffer) != 1:
        sys.exit(f"cannot write {table}")
    volmik.CLOSECOM()

    # The table: a heading line, an empty line, then time and one column per channel.
    with open(table, newline="") as f:
        lines = f.read().split("\r\n")
    heading = lines[0].rstrip("\t").split("\t")
    rows = [[int(v) for v in line.rstrip("\t").split("\t")] for line in lines[2:] if line]
    times = [r[0] for r in rows]
    for column, name in enumerate(heading[1:], start=1):
        plt.plot(times, [r[column] for r in rows], label=name)
    plt.xlabel(heading[0].rstrip(";"))
    plt.ylabel("reading (0 to 255)")
    plt.legend()
    plt.savefig(picture)
    print(f"wrote {data}, {table} and {picture}")
finally:
    sim.terminate()
    sim.wait()
    if os.path.exists(port_map):
        os.unlink(port_map)
    os.rmdir(workdir)
