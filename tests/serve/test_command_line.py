"""volmik-serve's command line: port names read as the library reads them."""

import os
import subprocess

import pytest

SERVE = os.environ["VOLMIK_SERVE"]
SIM = os.environ["VOLMIK_SIM"]


@pytest.fixture
def port_map(tmp_path):
    ports = tmp_path / "ports"
    sim = subprocess.Popen([SIM, "--port-map", str(ports), "COM1=loopback"],
                           stdout=subprocess.PIPE, text=True)
    try:
        assert sim.stdout.readline().strip() == "ready"
        yield ports
    finally:
        sim.terminate()
        sim.wait(timeout=10)


def test_a_com_name_in_any_case_is_a_port(port_map):
    serve = subprocess.Popen([SERVE, "--listen", "127.0.0.1:0", "com1"],
                             env=dict(os.environ, VOLMIK_PORTS=str(port_map)),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = serve.stdout.readline()
        assert line.startswith("viewer link:     http://127.0.0.1:"), line + serve.stderr.read()
    finally:
        serve.terminate()
        assert serve.wait(timeout=10) == 0


@pytest.mark.parametrize("arg", ["nonsense", "COM10", "ttyUSB0", "rfc2217://"])
def test_what_names_no_port_is_refused(arg):
    r = subprocess.run([SERVE, arg], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert f"volmik-serve: not a port: {arg}\n" in r.stderr
