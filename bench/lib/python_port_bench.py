"""volmik.Port beside pyserial and libserialport on one path: a pseudo-terminal pair whose
master bench_pty_device plays. Each client, in a process of its own, writes 1 MiB (until the
device says it has all of it), reads 1 MiB, and makes 10 000 one-byte round trips; the
clients take turns, run after run, and each figure is the median of the runs.

Then volmik.Port's own waits, on the pseudo-terminal and on volmik-sim's loop-back plug (a
network port, the simulator as its own process): how far past its time-out a read(5000) that
gets nothing returns, and how soon Ctrl-C (SIGINT from here) ends a read that waits without
end.

    bench_python_port [--runs N] [--bytes N] [--trips N]

(build/bin/bench_python_port runs this file with the build's paths.) Run with Debian's
/usr/bin/python3, which has pyserial (python3-serial); libserialport is the build's
bench_libserialport, there when libserialport-dev was installed at configure time.
"""

import argparse
import json
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import tty

TIMEOUT_S = 10


def exchanges(port, nbytes, trips):
    """The three exchanges on an open port object with write(data) and read(n); the seconds
    each took."""
    data = bytes(range(256)) * (nbytes // 256) + bytes(range(nbytes % 256))
    start = time.perf_counter()
    port.write(b"w" + struct.pack(">I", nbytes))
    port.write(data)
    assert port.read(1) == b"k"
    write_s = time.perf_counter() - start

    start = time.perf_counter()
    port.write(b"r" + struct.pack(">I", nbytes))
    got = port.read(nbytes)
    read_s = time.perf_counter() - start
    assert got == data, "the bytes read"

    port.write(b"e" + struct.pack(">I", trips))
    one = b"\x55"
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(trips):
        port.write(one)
        if port.read(1) != one:
            raise SystemExit("the echo")
    trips_s = time.perf_counter() - start
    trips_cpu_s = time.process_time() - cpu
    port.write(b"q")
    return {"write_s": write_s, "read_s": read_s, "trips_s": trips_s, "trips_cpu_s": trips_cpu_s}


def client_volmik(path, nbytes, trips):
    with tempfile.NamedTemporaryFile("w", prefix="bench-ports-", delete=False) as ports:
        ports.write(f"COM1 = {path}\n")
    os.environ["VOLMIK_PORTS"] = ports.name
    try:
        import volmik

        with volmik.Port("COM1", baudrate=115200, timeout=TIMEOUT_S,
                         write_timeout=TIMEOUT_S) as p:
            return exchanges(p, nbytes, trips)
    finally:
        os.unlink(ports.name)


def client_pyserial(path, nbytes, trips):
    import serial

    with serial.Serial(path, 115200, timeout=TIMEOUT_S, write_timeout=TIMEOUT_S) as s:
        return exchanges(s, nbytes, trips)


CLIENTS = {"volmik.Port": client_volmik, "pyserial": client_pyserial}

READ_TIMEOUT_S = 0.2
WAITS = 10  # reads timed out and Ctrl-Cs, each


def client_waits():
    """In a process of its own, COM1 in VOLMIK_PORTS: the overshoots of timed-out reads, then
    a read without end after each "waiting" line, ended by the driver's SIGINT."""
    import volmik

    with volmik.Port("COM1", baudrate=115200, timeout=READ_TIMEOUT_S) as p:
        over = []
        for _ in range(WAITS):
            start = time.monotonic()
            p.read(5000)
            over.append(time.monotonic() - start - READ_TIMEOUT_S)
        print(json.dumps(over), flush=True)
        p.timeout = None
        for _ in range(WAITS):
            print("waiting", flush=True)
            try:
                p.read(10)
            except KeyboardInterrupt:
                print(time.monotonic(), flush=True)


def measure_waits(env):
    """Runs client_waits; (time-out overshoots, Ctrl-C latencies) in seconds."""
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--client", "waits"],
                             env=env, stdout=subprocess.PIPE, text=True)
    try:
        over = json.loads(child.stdout.readline())
        latencies = []
        for _ in range(WAITS):
            assert child.stdout.readline() == "waiting\n"
            time.sleep(0.2)  # into the wait
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            latencies.append(float(child.stdout.readline()) - sent)
        return over, latencies
    finally:
        child.wait(timeout=30)


def run_client(name, args, work):
    """One client's run on a fresh pseudo-terminal pair; its figures."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)  # slave stays open here: a pty with no one at its end hangs up
    device = subprocess.Popen([os.path.join(args.bin, "bench_pty_device"), str(master)],
                              pass_fds=[master])
    try:
        if name == "libserialport":
            link = os.path.join(work, "ttyBENCH")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(path, link)
            # Found from /sys/class/tty up to / and down to the link (see the client).
            command = [os.path.join(args.bin, "bench_libserialport"), "/dev/../../.." + link,
                       str(args.bytes), str(args.trips)]
            env = dict(os.environ, LD_PRELOAD=os.path.join(args.bin, "bench_pty_lines_shim.so"))
        else:
            command = [sys.executable, os.path.abspath(__file__), "--client", name, path,
                       str(args.bytes), str(args.trips)]
            env = dict(os.environ, VOLMIK_LOCK_DIR=work, PYTHONPATH=args.python)
        out = subprocess.run(command, env=env, stdout=subprocess.PIPE, check=True,
                             timeout=300).stdout
        return json.loads(out)
    finally:
        device.wait(timeout=30)
        os.close(master)
        os.close(slave)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--python", required=True, help="the build's python folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bytes", type=int, default=1 << 20)
    parser.add_argument("--trips", type=int, default=10000)
    args = parser.parse_args()
    names = list(CLIENTS)
    if os.path.exists(os.path.join(args.bin, "bench_libserialport")):
        names.append("libserialport")
    else:
        print("libserialport: not built (apt install libserialport-dev, then configure again)")
    runs = {name: [] for name in names}
    with tempfile.TemporaryDirectory(prefix="bench-python-port-") as work:
        os.chmod(work, 0o700)
        for _ in range(args.runs):
            for name in names:  # in turn, so that the machine's moods fall on all alike
                runs[name].append(run_client(name, args, work))
        median = {name: {k: statistics.median(r[k] for r in results) for k in results[0]}
                  for name, results in runs.items()}
        report(median, args)
        report_waits(args, work)


def report_waits(args, work):
    env = dict(os.environ, VOLMIK_LOCK_DIR=work, PYTHONPATH=args.python)
    master, slave = os.openpty()
    tty.setraw(master)
    ports = os.path.join(work, "pty-ports")
    with open(ports, "w") as f:
        f.write(f"COM1 = {os.ttyname(slave)}\n")
    try:
        figures = {"pseudo-terminal": measure_waits(dict(env, VOLMIK_PORTS=ports))}
    finally:
        os.close(master)
        os.close(slave)
    sim_ports = os.path.join(work, "sim-ports")
    sim = subprocess.Popen([os.path.join(args.bin, "volmik-sim"), "--port-map", sim_ports,
                            "COM1=loopback"], stdout=subprocess.PIPE, text=True)
    try:
        assert sim.stdout.readline().strip() == "ready"
        figures["network port (volmik-sim)"] = measure_waits(dict(env, VOLMIK_PORTS=sim_ports))
    finally:
        sim.terminate()
        sim.wait(timeout=30)
    print()
    print("| volmik.Port on | read(5000), time-out %.1f s, nothing comes: returns after the "
          "time-out by | Ctrl-C in a read without end: KeyboardInterrupt after |"
          % READ_TIMEOUT_S)
    print("|---|---|---|")
    for where, (over, latencies) in figures.items():
        print("| %s | median %.1f ms, at most %.1f ms (floor 0, bound 50) | median %.1f ms, "
              "at most %.1f ms (floor 0, bound 200) |"
              % (where, statistics.median(over) * 1e3, max(over) * 1e3,
                 statistics.median(latencies) * 1e3, max(latencies) * 1e3))
    print("(%d of each)" % WAITS)


def report(median, args):
    mib = args.bytes / (1 << 20)
    size = "%g MiB" % mib if mib >= 1 else "%g KiB" % (args.bytes / 1024)
    rows = [("write %s (to the device's answer)" % size, "write_s",
             lambda s: "%.1f MiB/s" % (mib / s)),
            ("read %s" % size, "read_s", lambda s: "%.1f MiB/s" % (mib / s)),
            ("%d one-byte round trips" % args.trips, "trips_s",
             lambda s: "%.1f us a trip" % (s / args.trips * 1e6)),
            ("the client's processor time in them", "trips_cpu_s",
             lambda s: "%.1f us a trip" % (s / args.trips * 1e6))]
    floor = "libserialport" if "libserialport" in median else None
    names = [n for n in median if n != floor] + ([floor] if floor else [])
    header = ["figure"] + [n + (" (floor)" if n == floor else "") for n in names]
    header += ["Port / pyserial"] + (["Port / floor"] if floor else [])
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    port = median["volmik.Port"]
    for title, key, shown in rows:
        cells = [title] + [shown(median[n][key]) for n in names]
        # Time taken by the other over Port's: above 1, Port is the faster.
        cells.append("%.2f x as fast" % (median["pyserial"][key] / port[key]))
        if floor:
            cells.append("%+.1f %% time" % ((port[key] / median[floor][key] - 1) * 100))
        print("| " + " | ".join(cells) + " |")
    print("(median of %d runs each, the clients in turn)" % args.runs)


if __name__ == "__main__":
    if sys.argv[1:3] == ["--client", "waits"]:
        client_waits()
    elif len(sys.argv) > 1 and sys.argv[1] == "--client":
        name, path, nbytes, trips = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
        print(json.dumps(CLIENTS[name](path, nbytes, trips)))
    else:
        main()
