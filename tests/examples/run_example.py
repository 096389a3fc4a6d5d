#!/usr/bin/env python3
"""Runs an example against the simulator, as a user would after starting it by hand.

    run_example.py VOLMIK_SIM DEVICES [--key-after TEXT] -- COMMAND...

DEVICES is a comma-free list separated by blanks ("COM1=silent COM2=sios,ain1=100"). The
command runs with VOLMIK_PORTS pointing at the simulator's map and a HOME of its own. With
--key-after it runs on a pseudo-terminal, and a key is typed once its output shows TEXT.
Exits with the command's status (124 when it did not end within 60 s)."""

import fcntl
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import time

sim_path, devices, rest = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
key_after = None
if rest[:1] == ["--key-after"]:
    key_after, rest = rest[1].encode(), rest[2:]
assert rest[:1] == ["--"], __doc__
command = rest[1:]

with tempfile.TemporaryDirectory(prefix="volmik-example-") as scratch:
    ports = os.path.join(scratch, "ports")
    sim = subprocess.Popen([sim_path, "--port-map", ports, *devices], stdout=subprocess.PIPE,
                           text=True)
    try:
        if sim.stdout.readline().strip() != "ready":
            sys.exit("run_example: the simulator did not start")
        env = dict(os.environ, VOLMIK_PORTS=ports, HOME=scratch)
        if key_after is None:
            try:
                sys.exit(subprocess.run(command, env=env, timeout=60).returncode)
            except subprocess.TimeoutExpired:
                sys.exit(124)
        master, slave = pty.openpty()

        def own_terminal():  # the pty becomes the child's controlling terminal, in front
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        child = subprocess.Popen(command, env=env, stdin=slave, stdout=slave, stderr=slave,
                                 preexec_fn=own_terminal)
        os.close(slave)
        seen, typed, deadline = b"", False, time.monotonic() + 60
        while time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the child has gone and closed the terminal
                    break
                seen += chunk
            if not typed and key_after in seen:
                os.write(master, b"q")
                typed = True
            if child.poll() is not None and not select.select([master], [], [], 0)[0]:
                break
        else:
            child.kill()
            child.wait()
            sys.exit(f"run_example: no end within 60 s; last output: {seen[-300:]!r}")
        print(seen.decode(errors="replace")[-2000:])
        os.close(master)
        status = child.wait()
        sys.exit(status if typed else 1)
    finally:
        sim.terminate()
        sim.wait()
