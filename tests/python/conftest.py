"""Fixtures for the Python package's tests: a port map of the test's own, pseudo-terminals
played as devices, and the simulator as its own process."""

import ctypes
import os
import select
import signal
import subprocess
import threading
import tty

import pytest


@pytest.fixture
def port_map(tmp_path, monkeypatch):
    """Writes {name: target} as the port map in force and returns its path."""
    path = tmp_path / "ports"

    def write(entries):
        path.write_text("".join(f"{name} = {target}\n" for name, target in entries.items()))
        return path

    write({})
    monkeypatch.setenv("VOLMIK_PORTS", str(path))
    return write


@pytest.fixture
def pty_device():
    """A pseudo-terminal: (master fd, slave path); the test plays the device on the master."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    os.close(slave)
    yield master, path
    os.close(master)


def _ends_with_the_test():
    """In the simulator's process before it starts: SIGTERM when the test's process ends, so
    that a test that crashes (a sanitizer's report) leaves no simulator behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


@pytest.fixture
def simulator(tmp_path, monkeypatch):
    """Starts volmik-sim with the given devices and points VOLMIK_PORTS at its map."""
    started = []

    def start(*devices, trace=None):
        ports = tmp_path / "sim-ports"
        traced = ["--trace", str(trace)] if trace else []
        sim = subprocess.Popen([os.environ["VOLMIK_SIM"], "--port-map", str(ports), *traced,
                                *devices], stdout=subprocess.PIPE, text=True,
                               preexec_fn=_ends_with_the_test)
        started.append(sim)
        assert sim.stdout.readline().strip() == "ready"
        monkeypatch.setenv("VOLMIK_PORTS", str(ports))
        return sim

    yield start
    for sim in started:
        sim.terminate()
        sim.wait(timeout=10)


@pytest.fixture
def echo_pty(port_map):
    """COM1 as a pseudo-terminal whose other end sends back all it receives (a loop-back plug
    without modem lines), played by a thread of the test's own."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    # Kept open: a pseudo-terminal with no one at its other end reads as hung up.
    os.set_blocking(master, False)
    stop_r, stop_w = os.pipe()

    def echo():
        pending = b""
        while True:
            writing = [master] if pending else []
            readable, writable, _ = select.select([master, stop_r], writing, [])
            if stop_r in readable:
                return
            if master in readable:
                try:
                    pending += os.read(master, 65536)
                except OSError:  # the port was closed for good
                    return
            if writable:
                pending = pending[os.write(master, pending):]

    thread = threading.Thread(target=echo, daemon=True)
    thread.start()
    port_map({"COM1": path})
    yield path
    os.write(stop_w, b"x")
    thread.join(10)
    for fd in (master, slave, stop_r, stop_w):
        os.close(fd)


@pytest.fixture(params=["pty", "network"])
def loop_plug(request):
    """COM1 as a loop-back plug, once on a pseudo-terminal (echo_pty) and once on the
    simulator's network port; gives the kind."""
    if request.param == "pty":
        request.getfixturevalue("echo_pty")
    else:
        request.getfixturevalue("simulator")("COM1=loopback")
    return request.param
