"""The volmik command: ports on a stand-in sysfs tree, --write-map, pins on a pseudo-terminal
against the loop-back plug, find, and the progress bar of block and upload on the Sios."""

import fcntl
import os
import pty
import re
import select
import subprocess
import time

import pytest

TOOL = os.environ["VOLMIK_TOOL"]
SIM = os.environ["VOLMIK_SIM"]


def run(*args, **kw):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, **kw)


@pytest.fixture
def env(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("VOLMIK_PORTS", raising=False)
    return tmp_path


@pytest.fixture
def simulator(tmp_path, monkeypatch):
    started = []

    def start(*devices):
        ports = tmp_path / "sim-ports"
        sim = subprocess.Popen([SIM, "--port-map", str(ports), *devices], stdout=subprocess.PIPE,
                               text=True)
        started.append(sim)
        assert sim.stdout.readline().strip() == "ready"
        monkeypatch.setenv("VOLMIK_PORTS", str(ports))

    yield start
    for sim in started:
        sim.terminate()
        sim.wait(timeout=10)


def stand_in_tree(root):
    """/sys and /dev as on a machine with an FTDI and a CH340 adapter, a 16550 that is the
    console, and a ttyS1 without a UART."""
    sys = root / "sys"

    def attrs(path, **values):
        path.mkdir(parents=True, exist_ok=True)
        for name, value in values.items():
            (path / name).write_text(value + "\n")

    def link(path, target):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.symlink_to(target)

    for driver in ("ftdi_sio", "ch341-uart"):
        (sys / "bus/usb-serial/drivers" / driver).mkdir(parents=True)
    (sys / "bus/platform/drivers/serial8250").mkdir(parents=True)
    usb = sys / "devices/pci0000:00/0000:00:14.0/usb1"
    adapters = [("1-2", "ttyUSB0", "ftdi_sio",
                 dict(idVendor="0403", idProduct="6001", manufacturer="FTDI",
                      product="FT232R USB UART", serial="A10K1ABC")),
                ("1-3", "ttyUSB1", "ch341-uart",
                 dict(idVendor="1a86", idProduct="7523", product="USB Serial"))]
    for bus_id, tty, driver, values in adapters:
        attrs(usb / bus_id, **values)
        port = usb / bus_id / f"{bus_id}:1.0" / tty
        port.mkdir(parents=True)
        link(port / "driver", os.path.relpath(sys / "bus/usb-serial/drivers" / driver, port))
        (port / "tty" / tty).mkdir(parents=True)
        link(port / "tty" / tty / "device", "../../../" + tty)
        link(sys / "class/tty" / tty, os.path.relpath(port / "tty" / tty, sys / "class/tty"))
    for n, kind in ((0, "4"), (1, "0")):
        port = sys / f"devices/platform/serial8250/tty/ttyS{n}"
        attrs(port, type=kind)
        link(sys / f"class/tty/ttyS{n}", os.path.relpath(port, sys / "class/tty"))
        link(port / "device", "../..")
    link(sys / "devices/platform/serial8250/driver",
         os.path.relpath(sys / "bus/platform/drivers/serial8250", sys / "devices/platform/serial8250"))
    (sys / "class/tty/tty0").mkdir()  # a virtual terminal: no device
    attrs(sys / "class/tty/console", active="tty0 ttyS0")
    by_id = root / "dev/serial/by-id"
    link(by_id / "usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "../../ttyUSB0")
    link(by_id / "usb-1a86_USB_Serial-if00-port0", "../../ttyUSB1")


def test_ports_lists_the_adapters_and_why_each_mapped_port_opens_or_not(env):
    stand_in_tree(env)
    free_master, free_slave = pty.openpty()
    held_master, held_slave = pty.openpty()
    fcntl.flock(held_slave, fcntl.LOCK_EX | fcntl.LOCK_NB)  # this process holds it
    ports = env / "ports"
    ports.write_text(f"COM1 = {os.ttyname(free_slave)}\nCOM2 = {env}/ttyUSB9\n"
                     f"COM3 = {os.ttyname(held_slave)}\nCOM4 = bogus://x\n")
    r = run("ports", "--root", str(env), env=dict(os.environ, VOLMIK_PORTS=str(ports)))
    for fd in (free_master, free_slave, held_master, held_slave):
        os.close(fd)
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert re.search(r"/dev/ttyUSB0\s+ftdi_sio  USB 0403:6001  FTDI  FT232R USB UART  serial A10K1ABC", out)
    assert "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0" in out
    assert re.search(r"/dev/ttyUSB1\s+ch341-uart  USB 1a86:7523  USB Serial\n", out)
    assert "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0" in out
    assert re.search(r"/dev/ttyS0\s+serial8250  \(system console\)", out)
    assert "ttyS1" not in out and "tty0" not in out
    lines = {line.split()[0]: line for line in out.splitlines()[1:] if line.startswith("  COM")}
    assert lines["COM1"].endswith("opens")
    assert "no such device" in lines["COM2"]
    assert f"busy" in lines["COM3"] and f"held by process {os.getpid()} (" in lines["COM3"]
    assert "scheme" in lines["COM4"]


def test_without_a_map_the_console_is_not_opened(env):
    stand_in_tree(env)
    r = run("ports", "--root", str(env))
    assert r.returncode == 0
    assert re.search(r"COM1\s+= /dev/ttyS0\s+not opened: the system console", r.stdout)


def test_write_map_from_the_by_id_links_and_asks_before_replacing(env):
    stand_in_tree(env)
    r = run("ports", "--write-map", "--root", str(env), stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    written = (env / "config/volmik/ports").read_text()
    assert "COM1 = /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n" in written
    assert "COM2 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0\n" in written
    (env / "config/volmik/ports").write_text("COM1 = /dev/mine\n")
    r = run("ports", "--write-map", "--root", str(env), stdin=subprocess.DEVNULL)
    assert r.returncode == 1 and "--yes" in r.stderr
    assert (env / "config/volmik/ports").read_text() == "COM1 = /dev/mine\n"
    assert run("ports", "--write-map", "--yes", "--root", str(env)).returncode == 0
    assert "by-id" in (env / "config/volmik/ports").read_text()


def test_help_and_bad_arguments():
    for command in ("ports", "pins", "find", "block", "upload"):
        r = run(command, "--help")
        assert r.returncode == 0 and r.stdout.startswith(f"usage: volmik {command}")
    assert run("nonsense").returncode == 2
    assert run("pins").returncode == 2
    assert run("pins", "LPT1").returncode == 2


class Terminal:
    """The tool on a pseudo-terminal, read until a pattern shows."""

    def __init__(self, *args):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([TOOL, *args], stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        self.seen = ""

    def wait_for(self, pattern, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.seen.split("\r")[-1] if "\r" in self.seen else self.seen):
                return
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    self.seen += os.read(self.master, 4096).decode(errors="replace")
                except OSError:
                    break
        raise AssertionError(f"{pattern!r} not shown; last output: {self.seen[-300:]!r}")

    def type(self, key):
        os.write(self.master, key.encode())

    def close(self):
        try:
            return self.proc.wait(timeout=10)
        finally:
            os.close(self.master)


def test_pins_shows_the_inputs_live_and_switches_with_keys(simulator):
    simulator("COM1=loopback")
    t = Terminal("pins", "COM1")
    t.wait_for(r"DTR on   RTS off  TXD off  \|  DSR 1  CTS 0  DCD 1  RI 0")
    t.type("d")
    t.wait_for(r"DTR off  RTS off  TXD off  \|  DSR 0  CTS 0  DCD 0  RI 0")
    t.type("r")
    t.wait_for(r"DTR off  RTS on   TXD off  \|  DSR 0  CTS 1  DCD 0  RI 1")
    t.type("t")
    t.wait_for(r"TXD on ")
    t.type("q")
    assert t.close() == 0


def test_pins_on_a_port_that_does_not_open_says_why(simulator):
    simulator("COM1=loopback")
    r = run("pins", "COM5")
    assert r.returncode == 1
    assert "COM5 does not open: not in the port map" in r.stderr and "volmik ports" in r.stderr


def test_find_prints_the_kind_and_the_port(simulator):
    simulator("COM1=silent", "COM2=sios")
    r = run("find")
    assert (r.returncode, r.stdout) == (0, "Sios on COM2\n")


def test_block_counts_the_bytes_exchanged_and_writes_the_files(simulator, tmp_path):
    simulator("COM1=sios,samples=ramp")
    data, table, csv = tmp_path / "b.dat", tmp_path / "b.txt", tmp_path / "b.csv"
    r = run("block", "COM1", "--record", "300,5,1", "--data", str(data), "--table", str(table),
            "--csv", str(csv))
    assert r.returncode == 0, r.stderr
    # 14 definition bytes, 600 samples and the one byte more that is asked for.
    draws = re.findall(r"\[([#.]{30})\] (\d+)/(\d+) bytes  (\d+) B/s  (\d+):(\d\d) left", r.stderr)
    assert len(draws) >= 2, r.stderr
    assert draws[-1][:3] == ("#" * 30, "615", "615")
    done = [int(d[1]) for d in draws]
    assert done == sorted(done) and done[0] < 615
    assert all(int(d[3]) > 100 for d in draws[1:]), "a rate near the line's"
    assert "300 measurements of 2 channels every 1 ms" in r.stdout
    assert data.stat().st_size == 30720
    rows = csv.read_text().splitlines()
    assert rows[0] == "time_ms,channel 1,channel 3" and len(rows) == 301
    assert rows[1] == "0,0,1" and rows[2] == "1,2,3"  # the ramp: data byte i reads i
    assert table.read_bytes().startswith(b"Zeit [ms];")


def test_upload_shows_the_program_bytes_sent(simulator, tmp_path):
    simulator("COM1=sios")
    image = tmp_path / "prog.raw"
    image.write_bytes(bytes(range(150)))
    r = run("upload", "COM1", str(image), "--start")
    assert r.returncode == 0, r.stderr
    assert re.search(r"\[#{30}\] 150/150 bytes", r.stderr), r.stderr
    missing = run("upload", "COM1", str(tmp_path / "none.raw"))
    assert missing.returncode == 1 and "cannot read" in missing.stderr
