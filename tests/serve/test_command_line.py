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


@pytest.mark.parametrize("args, why", [
    (["--bogus", "COM1"], "unknown option --bogus"),
    (["-x", "COM1"], "unknown option -x"),
    (["COM1", "--listen"], "--listen needs a value"),
    (["COM1", "--cert", "c.pem"], "--cert and --key go together"),
    (["--listen", "8217", "COM1"], "--listen takes ADDR:PORT, such as 0.0.0.0:8217"),
    (["--interface", "COM2:lab"], "--interface takes COMn, COMn:KIND or find"),
    ([], "no port given"),
])
def test_a_wrong_command_line_says_why_and_shows_the_usage(args, why):
    r = subprocess.run([SERVE, *args], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert f"volmik-serve: {why}\nusage: volmik-serve [options] PORT...\n" in r.stderr


def test_help_is_the_usage_on_stdout():
    r = subprocess.run([SERVE, "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stdout.startswith("usage: volmik-serve [options] PORT...\n")
    assert "  -h, --help           this text\n" in r.stdout
