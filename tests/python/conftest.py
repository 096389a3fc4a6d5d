"""Fixtures for the Python package's tests: a port map of the test's own, pseudo-terminals
played as devices, and the simulator as its own process."""

import os
import subprocess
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


@pytest.fixture
def simulator(tmp_path, monkeypatch):
    """Starts volmik-sim with the given devices and points VOLMIK_PORTS at its map."""
    started = []

    def start(*devices):
        ports = tmp_path / "sim-ports"
        sim = subprocess.Popen([os.environ["VOLMIK_SIM"], "--port-map", str(ports), *devices],
                               stdout=subprocess.PIPE, text=True)
        started.append(sim)
        assert sim.stdout.readline().strip() == "ready"
        monkeypatch.setenv("VOLMIK_PORTS", str(ports))
        return sim

    yield start
    for sim in started:
        sim.terminate()
        sim.wait(timeout=10)
