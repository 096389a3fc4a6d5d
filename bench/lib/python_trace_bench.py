"""volmik.Port.trace beside its floors: looks a second, the processor share, and the edge times
against the simulator's own trace, on volmik-sim's square wave (an RFC 2217 port, the simulator
as its own process) and on a pseudo-terminal. Each trace runs in a Python process of its own.

    bench_python_trace [--seconds S]

(build/bin/bench_python_trace runs this file with the build's paths.) The simulator's trace
clock is tied to CLOCK_MONOTONIC by DTR round trips to a spare device (the middle of the
shortest of 40); the processor's floor is bench_trace_sleep, a bare loop that sleeps to the
same 0.1 ms schedule with nothing else to do. Then how soon Ctrl-C (SIGINT from here) ends a
trace, on each kind of port.
"""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HIGH_MS, LOW_MS = 12.4, 7.6
WAVE = f"COM1=squarewave,high={HIGH_MS},low={LOW_MS}"
SPARE = "COM9=silent"


def client(seconds):
    """In a process of its own, COM1 in VOLMIK_PORTS: one trace, as JSON."""
    import volmik

    with volmik.Port("COM1") as p:
        cpu = time.process_time()
        t = p.trace(seconds)
        cpu = time.process_time() - cpu
    dsr = [(when, level) for when, line, level in t[7:] if line == "DSR"]
    print(json.dumps({"start_ns": t.start_ns, "seconds": t.seconds, "looks": t.looks,
                      "cpu_s": cpu, "dsr": dsr}))


CTRL_CS = 10


def client_ctrl_c():
    """In a process of its own: traces without end in sight, each ended by the driver's
    SIGINT after a "tracing" line; the moment each KeyboardInterrupt came."""
    import volmik

    with volmik.Port("COM1") as p:
        for _ in range(CTRL_CS):
            print("tracing", flush=True)
            try:
                p.trace(60)
            except KeyboardInterrupt:
                print(time.monotonic(), flush=True)


def ctrl_c_latencies(env):
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--client", "ctrl-c"],
                             env=env, stdout=subprocess.PIPE, text=True)
    try:
        latencies = []
        for _ in range(CTRL_CS):
            assert child.stdout.readline() == "tracing\n"
            time.sleep(0.3)  # into the trace
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            latencies.append(float(child.stdout.readline()) - sent)
        return latencies
    finally:
        child.wait(timeout=30)


def run_client(env, seconds):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--client", str(seconds)],
                         env=env, stdout=subprocess.PIPE, check=True, timeout=seconds + 60)
    return json.loads(out.stdout)


def sim_events(trace, device, event):
    """(t_us, value) of a device's events in the simulator's trace, in its own clock."""
    events = [json.loads(line) for line in open(trace) if line.strip()]
    return [(e["t_us"], e["value"]) for e in events
            if e["device"] == device and e["event"] == event]


def calibrate(ports, trace):
    """(seconds to add to the simulator's trace times for CLOCK_MONOTONIC, half the shortest
    round trip): a DTR switch on the spare device, its trace time taken as the middle."""
    port = int(re.search(r"^COM9 = rfc2217://127\.0\.0\.1:(\d+)$", open(ports).read(), re.M)[1])
    best = None
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(40):
            value = 8 + i % 2  # SET-CONTROL DTR on, off; the answer adds 100 to 5
            sent = time.monotonic()
            s.sendall(bytes([255, 250, 44, 5, value, 255, 240]))
            got = b""
            while bytes([255, 250, 44, 105, value, 255, 240]) not in got:
                got += s.recv(64)
            back = time.monotonic()
            for _ in range(100):  # the trace file is written as it goes
                dtr = sim_events(trace, "COM9", "dtr")
                if len(dtr) == i + 1:
                    break
                time.sleep(0.01)
            if best is None or back - sent < best[0]:
                best = (back - sent, (sent + back) / 2 - dtr[-1][0] / 1e6)
    return best[1], best[0] / 2


def quantile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def edge_errors(seen, truth):
    """Each edge beside the simulator's latest edge to that level before it: how late it was
    seen, and how far each on and off time is from the simulator's (seconds)."""
    paired = []
    for when, level in seen:
        before = [t for t, v in truth if v == level and t <= when + 0.001]
        if before:
            paired.append((when, before[-1]))
    late = [s - t for s, t in paired]
    times = [abs((b[0] - a[0]) - (b[1] - a[1])) for a, b in zip(paired, paired[1:])]
    return late, times


def row(what, value, floor):
    print(f"| {what} | {value} | {floor} |")


def ms(values):
    return f"median {quantile(values, 0.5) * 1e3:.3f} ms, p99 {quantile(values, 0.99) * 1e3:.3f} ms"


def looks_and_processor(what, r, floor_share):
    row(f"{what}: looks a second", f"{r['looks'] / r['seconds']:.0f}",
        "10000 (a look every 0.1 ms)")
    row(f"{what}: processor (one core = 100 %)", f"{r['cpu_s'] / r['seconds'] * 100:.1f} %",
        f"{floor_share} (the bare sleeping loop)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--python", required=True, help="the build's python folder")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="bench-python-trace-") as work:
        os.chmod(work, 0o700)
        env = dict(os.environ, VOLMIK_LOCK_DIR=work, PYTHONPATH=args.python)
        ports, trace = os.path.join(work, "sim-ports"), os.path.join(work, "sim-trace")
        sim = subprocess.Popen([os.path.join(args.bin, "volmik-sim"), "--port-map", ports,
                                "--trace", trace, WAVE, SPARE], stdout=subprocess.PIPE, text=True)
        try:
            assert sim.stdout.readline().strip() == "ready"
            offset, within = calibrate(ports, trace)
            network = run_client(dict(env, VOLMIK_PORTS=ports), args.seconds)
            network_ctrl_c = ctrl_c_latencies(dict(env, VOLMIK_PORTS=ports))
            truth = [(us / 1e6 + offset, v) for us, v in sim_events(trace, "COM1", "dsr")]
        finally:
            sim.terminate()
            sim.wait(timeout=30)
        master, slave = os.openpty()
        pty_ports = os.path.join(work, "pty-ports")
        with open(pty_ports, "w") as f:
            f.write(f"COM1 = {os.ttyname(slave)}\n")
        try:
            local = run_client(dict(env, VOLMIK_PORTS=pty_ports), args.seconds)
            local_ctrl_c = ctrl_c_latencies(dict(env, VOLMIK_PORTS=pty_ports))
        finally:
            os.close(master)
            os.close(slave)
        floor = subprocess.run([os.path.join(args.bin, "bench_trace_sleep"), str(args.seconds)],
                               stdout=subprocess.PIPE, text=True, check=True).stdout
    floor_share = re.search(r"processor (\S+ %)", floor)[1]

    print(f"volmik.Port.trace, {args.seconds:g} s a figure; square wave {HIGH_MS} ms on, "
          f"{LOW_MS} ms off; clocks tied within {within * 1e3:.3f} ms")
    print()
    print("| Figure | Result | Floor |")
    print("|---|---|---|")
    looks_and_processor("RFC 2217 port", network, floor_share)
    t0 = network["start_ns"] / 1e9
    seen = [(t0 + when, level) for when, level in network["dsr"]]
    sent = sum(t0 < t < t0 + network["seconds"] for t, _ in truth)
    row("RFC 2217 port: DSR edges", f"{len(seen)} of {sent}", "")
    late, times = edge_errors(seen, truth)
    row("RFC 2217 port: edge seen after the simulator sent it", ms(late), "0.1 ms (a look)")
    row(f"RFC 2217 port: on and off times against the simulator's ({len(times)})", ms(times),
        "0.1 ms (a look)")
    looks_and_processor("pseudo-terminal", local, floor_share)
    row("pseudo-terminal: edge time error", "none to time: a pty has no modem lines", "")
    for what, latencies in (("RFC 2217 port", network_ctrl_c), ("pseudo-terminal", local_ctrl_c)):
        row(f"{what}: Ctrl-C in a trace, KeyboardInterrupt after ({CTRL_CS})",
            f"median {quantile(latencies, 0.5) * 1e3:.2f} ms, at most "
            f"{max(latencies) * 1e3:.2f} ms", "0 (bound 200 ms)")


if __name__ == "__main__":
    if sys.argv[1:3] == ["--client", "ctrl-c"]:
        client_ctrl_c()
    elif sys.argv[1:2] == ["--client"]:
        client(float(sys.argv[2]))
    else:
        main()
