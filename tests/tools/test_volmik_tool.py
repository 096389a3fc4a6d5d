"""The volmik command: ports and the automatic map on a stand-in sysfs and /dev tree whose
device nodes are pseudo-terminals, --write-map, pins and term on pseudo-terminals and on the
simulator's loop-back plug (also as jobs of an interactive shell, stopped and continued), find,
and block and upload on the Sios."""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import termios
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


def stand_in_tree(root, nodes=False):
    """/sys and /dev as on a machine with an FTDI, a CH340 and a CDC-ACM adapter, a 16550 that
    is the console (ttyS0), a ttyS1 without a UART and a real 16550 at ttyS2. With nodes, each
    device node is a pseudo-terminal: {name: master fd} is returned, to be closed by the
    caller."""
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
    (sys / "bus/usb/drivers/cdc_acm").mkdir(parents=True)
    adapters = [("1-2", "ttyUSB0", "ftdi_sio",
                 dict(idVendor="0403", idProduct="6001", manufacturer="FTDI",
                      product="FT232R USB UART", serial="A10K1ABC")),
                ("1-3", "ttyUSB1", "ch341-uart",
                 dict(idVendor="1a86", idProduct="7523", product="USB Serial")),
                ("1-4", "ttyACM0", "cdc_acm",
                 dict(idVendor="2341", idProduct="0043", manufacturer="Arduino (www.arduino.cc)",
                      serial="7553"))]
    for bus_id, tty, driver, values in adapters:
        attrs(usb / bus_id, **values)
        port = usb / bus_id / f"{bus_id}:1.0" / tty
        port.mkdir(parents=True)
        drivers = "bus/usb/drivers" if driver == "cdc_acm" else "bus/usb-serial/drivers"
        link(port / "driver", os.path.relpath(sys / drivers / driver, port))
        (port / "tty" / tty).mkdir(parents=True)
        link(port / "tty" / tty / "device", "../../../" + tty)
        link(sys / "class/tty" / tty, os.path.relpath(port / "tty" / tty, sys / "class/tty"))
    attrs(sys / "bus/usb-serial/devices/ttyUSB0", latency_timer="16")
    attrs(sys / "bus/usb-serial/devices/ttyUSB1", latency_timer="1")
    for n, kind in ((0, "4"), (1, "0"), (2, "4")):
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
    link(by_id / "usb-Arduino__www.arduino.cc__0043_7553-if00", "../../ttyACM0")
    masters = {}
    for name in ("ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS2") if nodes else ():
        master, slave = pty.openpty()
        link(root / "dev" / name, os.ttyname(slave))
        os.close(slave)
        masters[name] = master
    return masters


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


def test_ports_names_the_entries_no_open_reaches_and_why_a_map_is_unusable(env):
    ports = env / "ports"
    ports.write_text("COM10 = /dev/ttyUSB0\nLAB = rfc2217://lab:2217\ncom2 = /nowhere\n")
    r = run("ports", "--root", str(env), env=dict(os.environ, VOLMIK_PORTS=str(ports)))
    assert r.returncode == 0, r.stderr
    assert re.search(r"^  COM2\s+= /nowhere\s+does not open", r.stdout, re.M), r.stdout
    for name in ("COM10", "LAB"):
        assert f"  {name} never opens: a port is named by its first four characters" in r.stdout

    ports.write_text("COM1 = /dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n")
    r = run("ports", "--root", str(env), env=dict(os.environ, VOLMIK_PORTS=str(ports)))
    problem = f"port map {ports}:2: malformed line (expected 'COMn = target'): COM2 /dev/ttyUSB1"
    assert f"cannot be used, so no port opens: {problem}" in r.stdout, r.stdout
    assert "messages above" not in r.stdout + r.stderr
    r = run("pins", "COM1", env=dict(os.environ, VOLMIK_PORTS=str(ports)))
    assert r.returncode == 1
    assert f"COM1 does not open: the map cannot be used: {problem}" in r.stderr, r.stderr
    assert "messages above" not in r.stderr


def test_without_a_map_the_automatic_map_is_shown_opened_and_frozen(env):
    masters = stand_in_tree(env, nodes=True)
    try:
        r = run("ports", "--root", str(env))
        assert r.returncode == 0, r.stderr
        assert "Automatic port map (no map file" in r.stdout
        lines = {line.split()[0]: line for line in r.stdout.splitlines() if line.startswith("  COM")}
        # ttyS0 is the console and ttyS1 has no UART: the 16550 at ttyS2 keeps COM3, and the
        # adapters fill COM1, COM2 and COM4 in the order of their by-id names.
        expected = {"COM1": "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0  adapter, opens",
                    "COM2": "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7553-if00  "
                            "adapter, opens",
                    "COM3": "/dev/ttyS2  built-in, opens",
                    "COM4": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0  "
                            "adapter, opens"}
        assert sorted(lines) == sorted(expected), r.stdout
        for name, text in expected.items():
            target, rest = text.split("  ")
            assert re.fullmatch(rf"  {name}\s+= {re.escape(target)}\s+{rest}", lines[name])
        # The FTDI's 16 ms latency timer is pointed out, the CH340's 1 ms is not.
        assert re.search(r"ttyUSB0 .*\n(.*\n)*?\s+latency timer 16 ms: each reply waits", r.stdout)
        assert "latency timer 1 ms\n" in r.stdout

        r = run("ports", "--write-map", "--root", str(env), stdin=subprocess.DEVNULL)
        assert r.returncode == 0, r.stderr
        written = (env / "config/volmik/ports").read_text().splitlines()
        assert [line for line in written if not line.startswith("#")] == [
            f"{name} = {text.split('  ')[0]}" for name, text in sorted(expected.items())]
    finally:
        for fd in masters.values():
            os.close(fd)


def test_write_map_asks_before_replacing(env):
    stand_in_tree(env)
    (env / "config/volmik").mkdir(parents=True)
    (env / "config/volmik/ports").write_text("COM1 = /dev/mine\n")
    r = run("ports", "--write-map", "--root", str(env), stdin=subprocess.DEVNULL)
    assert r.returncode == 1 and "--yes" in r.stderr
    assert (env / "config/volmik/ports").read_text() == "COM1 = /dev/mine\n"
    assert run("ports", "--write-map", "--yes", "--root", str(env)).returncode == 0
    assert "by-id" in (env / "config/volmik/ports").read_text()


def test_write_map_never_follows_or_opens_what_stands_beside_the_map(env):
    stand_in_tree(env)
    folder = env / "config/volmik"
    folder.mkdir(parents=True)
    target = env / "elsewhere"
    target.write_text("not yours\n")
    (folder / "ports.new").symlink_to(target)
    r = run("ports", "--write-map", "--root", str(env), stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    assert target.read_text() == "not yours\n"
    (folder / "ports.new").unlink()
    os.mkfifo(folder / "ports.new")
    r = run("ports", "--write-map", "--yes", "--root", str(env))  # a FIFO opened would hang
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["ports", "ports.new"]
    assert (folder / "ports").read_text().count("/dev/serial/by-id/") == 3  # the adapters


def test_a_by_id_name_with_a_hash_reads_back_whole(env):
    stand_in_tree(env)
    name = "/dev/serial/by-id/usb-Lab_#3_Serial-if00-port0"
    (env / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0").rename(env / name[1:])
    assert run("ports", "--write-map", "--root", str(env)).returncode == 0
    written = (env / "config/volmik/ports").read_text()
    entry = re.search(rf"^(COM\d) = {re.escape(name)}$", written, re.M)
    assert entry, written
    r = run("ports", "--root", str(env),
            env=dict(os.environ, VOLMIK_PORTS=str(env / "config/volmik/ports")))
    assert re.search(rf"{entry[1]}\s+= {re.escape(name)}\s", r.stdout), r.stdout


def test_help_version_and_bad_arguments():
    for version in ("--version", "-V"):
        r = run(version)
        assert r.returncode == 0 and re.fullmatch(r"volmik \d+\.\d+\n", r.stdout)
    for command in ("ports", "pins", "term", "find", "block", "upload"):
        for help in ("--help", "-h", "--hel"):
            r = run(command, help)
            assert r.returncode == 0 and r.stdout.startswith(f"usage: volmik {command}")
    # Each refusal tells why (when the usage alone does not) before the usage, on stderr.
    cases = [(["nonsense"], "unknown command 'nonsense'"),
             (["--bogus"], "unrecognized option '--bogus'"),
             (["pins"], ""),
             (["pins", "LPT1"], ""),
             (["pins", "COM1", "COM2"], ""),
             (["term", "ttyUSB0"], ""),  # a device is named by its path
             (["term", "/dev/x", "--eol", "CRCR"], "--eol takes CR, LF or CRLF"),
             (["term", "/dev/x", "--e", "CR"], "option '--e' is ambiguous"),
             (["block", "COM1", "--csv"], "option '--csv' requires an argument"),
             (["block", "COM1", "--record=1,2", "--csv", "x"], "--record takes M,MASK,MS"),
             (["upload", "COM1"], ""),
             (["find", "COM1"], ""),
             (["ports", "--root"], "option '--root' requires an argument")]
    for args, why in cases:
        r = run(*args)
        assert r.returncode == 2, args
        assert "usage: volmik" in r.stderr and (not why or f"volmik: {why}" in r.stderr), args
        assert r.stdout == "", args


class Terminal:
    """The tool on a pseudo-terminal, read until a pattern shows. With stdout, the tool's
    output goes there instead."""

    def __init__(self, *args, stdout=None):
        self.master, self.slave = pty.openpty()
        self.proc = subprocess.Popen([TOOL, *args], stdin=self.slave,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=self.slave)
        self.seen = ""

    def wait_for(self, pattern, timeout=60, anywhere=False):
        """Waits until pattern shows in what is on the line now (a line redrawn in place), or
        with anywhere in all the output so far. The time limit only ends a hung test: on a
        loaded machine under the sanitizers the tool takes seconds to start."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.seen if anywhere else self.seen.split("\r")[-1]):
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
        """Waits for the end and takes in the last output; lflag is then the terminal's local
        modes as the tool left them."""
        try:
            status = self.proc.wait(timeout=60)
            while select.select([self.master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk.decode(errors="replace")
            return status
        finally:
            self.lflag = termios.tcgetattr(self.slave)[3]
            os.close(self.slave)
            os.close(self.master)


def read_for(fd, n, timeout=5):
    """Up to n bytes from fd, as they come within timeout seconds."""
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < n and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            got += os.read(fd, n - len(got))
    return got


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


def test_a_port_that_does_not_open_is_told_by_its_one_cause(env, monkeypatch):
    ports = env / "ports"
    ports.write_text("COM1 = /nowhere\n")
    monkeypatch.setenv("VOLMIK_PORTS", str(ports))
    cases = [("COM5", f"not in the port map {ports}"),
             (str(env / "ttyUSB9"), "no such device (is the adapter plugged in?)"),
             ("/dev/null", "not a serial device"),
             ("rfc2217://127.0.0.1", "not a network target of the form rfc2217://HOST:PORT")]
    for port, why in cases:
        r = run("pins", port)
        assert r.returncode == 1, port
        assert f"{port} does not open: {why} ('volmik ports' tells more)" in r.stderr, r.stderr


def test_pins_takes_a_device_path(env):
    master, slave = pty.openpty()
    t = Terminal("pins", os.ttyname(slave))
    os.close(slave)
    try:
        # A pseudo-terminal has no modem lines: the inputs read off.
        t.wait_for(r"DTR on   RTS off  TXD off  \|  DSR 0  CTS 0  DCD 0  RI 0")
        t.type("q")
        assert t.close() == 0
    finally:
        os.close(master)


def test_term_sends_keys_shows_bytes_and_restores_the_terminal(env):
    device, slave = pty.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    try:
        t = Terminal("term", path, "--echo")
        t.wait_for(r"--- .* at 9600,N,8,1: Ctrl-\] ends ---", anywhere=True)
        t.type("hi\r")
        assert read_for(device, 3) == b"hi\r"
        t.wait_for(r"hi\r\n", anywhere=True)  # the local echo
        os.write(device, b"ok\n")
        t.wait_for(r"ok", anywhere=True)
        t.type("\x1d")
        assert t.close() == 0
        assert t.lflag & (termios.ICANON | termios.ECHO) == (termios.ICANON | termios.ECHO)

        # Settings, CR LF for Enter and hex; a signal ends it with the terminal restored too.
        t = Terminal("term", "--hex", path + ":19200", "--eol=CRLF")
        t.wait_for(r"at 19200,N,8,1", anywhere=True)  # a bare baud rate
        t.type("a\r")
        assert read_for(device, 3) == b"a\r\n"
        os.write(device, b"\x01\xff")
        t.wait_for(r"01 FF ", anywhere=True)
        t.proc.send_signal(signal.SIGTERM)
        assert t.close() == 0
        assert t.lflag & termios.ICANON and t.lflag & termios.ECHO
    finally:
        os.close(device)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP])
def test_pins_gives_the_terminal_back_when_ended_by_a_signal(simulator, sig):
    simulator("COM1=loopback")
    t = Terminal("pins", "COM1")
    t.wait_for(r"DSR 1")
    assert not termios.tcgetattr(t.master)[3] & termios.ECHO
    t.proc.send_signal(sig)
    assert t.close() == 0
    assert t.lflag & termios.ECHO and t.lflag & termios.ICANON


def test_a_reader_that_goes_away_ends_the_command_with_the_terminal_restored(simulator):
    """As `volmik pins COM1 | head -c1` and `volmik term COM1 | head -c1`: the second write
    into the closed pipe."""
    simulator("COM1=loopback")
    for command, more in (("pins", "d"), ("term", "xyz")):
        reader, writer = os.pipe()
        t = Terminal(command, "COM1", stdout=writer)
        os.close(writer)
        if command == "term":
            t.wait_for(r"Ctrl-\] ends", anywhere=True)
            t.type("a")  # the loop-back plug sends it back onto stdout
        assert read_for(reader, 1), command
        os.close(reader)
        t.type(more)
        assert t.close() == 0, command
        assert t.lflag & termios.ECHO and t.lflag & termios.ICANON, command


@pytest.mark.parametrize("command", ["pins", "term"])
def test_the_device_going_away_ends_the_command_with_one_line(env, command):
    device, slave = pty.openpty()
    t = Terminal(command, os.ttyname(slave))
    os.close(slave)
    t.wait_for(r"DSR 0" if command == "pins" else r"Ctrl-\] ends", anywhere=True)
    os.close(device)  # the adapter pulled: the device hangs up
    assert t.close() == 1
    assert re.search(r"(^|\n)volmik: the device went away\r?\n", t.seen), t.seen[-200:]
    assert t.lflag & termios.ECHO and t.lflag & termios.ICANON


class Shell:
    """An interactive shell with job control on a pseudo-terminal, as a user has it."""

    def __init__(self, path, tmp_path):
        env = dict(os.environ, PS1="$ ", HOME=str(tmp_path), TERM="dumb")
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            # Without line editing, the terminal at the prompt is as the shell keeps it.
            args = ["--norc", "--noediting", "-i"] if path.endswith("bash") else ["-i"]
            os.execve(path, [path, *args], env)
        self.seen = ""

    def wait_for(self, pattern, timeout=60):
        """Waits until pattern shows in the output since the last wait, and takes it in."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(pattern, self.seen)
            if m:
                self.seen = self.seen[m.end():]
                return
            if select.select([self.master], [], [], 0.1)[0]:
                self.seen += os.read(self.master, 4096).decode(errors="replace")
        raise AssertionError(f"{pattern!r} not shown; last output: {self.seen[-300:]!r}")

    def type(self, text):
        os.write(self.master, text.encode())

    def echo(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def job(self):
        """The pid of the shell's child (the command it runs)."""
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == self.pid:
                        return int(entry)
            except (ValueError, OSError):
                pass
        raise AssertionError("the shell runs no command")

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.master)


@pytest.mark.parametrize("shell", ["bash", "dash"])
def test_ctrl_z_and_fg_give_the_raw_keyboard_back(simulator, tmp_path, shell):
    """bash puts back its own settings when a job stops, dash leaves the terminal as the job
    left it; neither makes it raw again at fg."""
    path = shutil.which(shell)
    if path is None:
        pytest.skip(f"{shell} missing")
    simulator("COM1=loopback")
    device, slave = pty.openpty()
    sh = Shell(path, tmp_path)
    try:
        sh.wait_for(r"\$ ")
        # pins: Ctrl-Z from the keyboard.
        sh.type(f"{TOOL} pins COM1\n")
        sh.wait_for(r"DTR on .*DSR 1")
        sh.type("\x1a")
        sh.wait_for(r"Stopped")
        sh.wait_for(r"\$ ")
        assert sh.echo(), "the terminal as it was while the program is stopped"
        sh.type("fg\n")
        sh.wait_for(r"DTR on .*DSR 1")  # drawn again
        sh.type("d")  # no Enter: the keyboard is raw again
        sh.wait_for(r"DTR off .*DSR 0")
        sh.type("q")
        sh.wait_for(r"\$ ")
        # term passes Ctrl-Z to the device; a stop comes from elsewhere.
        sh.type(f"{TOOL} term {os.ttyname(slave)}\n")
        sh.wait_for(r"Ctrl-\] ends")
        os.kill(sh.job(), signal.SIGTSTP)
        sh.wait_for(r"Stopped")
        sh.wait_for(r"\$ ")
        assert sh.echo()
        sh.type("fg\n")
        time.sleep(0.5)
        sh.type("k")
        assert read_for(device, 1) == b"k", "sent at once, without Enter"
        sh.type("\x1d")
        sh.wait_for(r"\$ ")
    finally:
        sh.close()
        os.close(device)
        os.close(slave)


def test_term_takes_a_network_target(simulator, tmp_path):
    simulator("COM1=loopback")
    target = re.search(r"rfc2217://\S+", (tmp_path / "sim-ports").read_text()).group(0)
    t = Terminal("term", target)
    t.wait_for(r"Ctrl-\] ends", anywhere=True)
    t.type("x")
    t.wait_for(r"ends ---\r?\n.*x", anywhere=True)  # the loop-back plug sends it back
    t.type("\x1d")
    assert t.close() == 0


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
    assert "\r" not in r.stderr, "no bar drawn in place where stderr is no terminal"
    # Judged by its order and its end: how fast it goes is the machine's.
    done = [int(d[1]) for d in draws]
    filled = [d[0].count("#") for d in draws]
    assert done == sorted(done) and done[0] < 615
    assert filled == sorted(filled) and all(d[0] == "#" * f + "." * (30 - f) for d, f in zip(draws, filled))
    assert "300 measurements of 2 channels every 1 ms" in r.stdout
    assert data.stat().st_size == 30720
    rows = csv.read_text().splitlines()
    assert rows[0] == "time_ms,channel 1,channel 3" and len(rows) == 301
    assert rows[1] == "0,0,1" and rows[2] == "1,2,3"  # the ramp: data byte i reads i
    assert table.read_bytes().startswith(b"Zeit [ms];")


def test_block_needs_an_output_it_can_write_before_it_records(simulator, tmp_path):
    simulator("COM1=sios")
    r = run("block", "COM1", "--record", "300,5,1")
    assert r.returncode == 2 and "needs an output" in r.stderr
    fifo, read_only = tmp_path / "fifo", tmp_path / "read-only.csv"
    os.mkfifo(fifo)
    read_only.write_text("kept\n")
    read_only.chmod(0o444)  # refused to root too: no one is to write it
    cases = [(tmp_path / "no-such-folder/b.csv", "No such file or directory"),
             (tmp_path, "Is a directory"),
             (fifo, "not a regular file (a FIFO or a device)"),
             ("/dev/null", "not a regular file (a FIFO or a device)"),
             (read_only, "Permission denied")]
    for option in ("--data", "--table", "--csv"):
        for path, why in cases:
            r = run("block", "COM1", "--record", "300,5,1", "--data", str(tmp_path / "ok.dat"),
                    option, str(path))
            assert r.returncode == 1, (option, path)
            assert f"cannot write {path}: {why}" in r.stderr, r.stderr
            assert "recording" not in r.stderr
    assert not (tmp_path / "ok.dat").exists()
    assert read_only.read_text() == "kept\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fifo", "read-only.csv", "sim-ports"]


def test_block_on_a_terminal_draws_bars_and_shows_the_cursor_again_on_ctrl_c(simulator, tmp_path):
    simulator("COM1=sios")
    t = Terminal("block", "COM1", "--record", "3000,1,2", "--csv", str(tmp_path / "b.csv"))
    t.wait_for(r"\[#*\.*\] recording  0:0\d of 0:06")
    assert "\x1b[?25l" in t.seen, "the cursor is hidden while the bar is drawn"
    t.proc.send_signal(signal.SIGINT)
    assert t.close() == -signal.SIGINT
    assert t.seen.rfind("\x1b[?25h") > t.seen.rfind("\x1b[?25l")


@pytest.mark.parametrize(
    "record, words",
    [
        ("100000,1,30000", "M is 1 to 65535"),
        ("0,1,10", "M is 1 to 65535"),
        ("10,16,10", "MASK is 1 to 15"),
        ("10,1,65536", "MS is 1 to 65535"),
        ("10,1,99999999999999999999", "three whole numbers"),
        ("10,1", "three whole numbers"),
        ("20000,3,1", "20000 measurements of 2 channels are 40000 bytes; the block holds 30704"),
    ],
)
def test_block_record_refuses_what_does_not_fit(simulator, tmp_path, record, words):
    simulator("COM1=sios")
    r = run("block", "COM1", "--record", record, "--csv", str(tmp_path / "b.csv"))
    assert (r.returncode, r.stdout) == (2, ""), r.stderr
    assert words in r.stderr
    assert "recording" not in r.stderr


def test_upload_shows_the_program_bytes_sent(simulator, tmp_path):
    simulator("COM1=sios")
    image = tmp_path / "prog.raw"
    image.write_bytes(bytes(range(150)))
    r = run("upload", "COM1", str(image), "--start")
    assert r.returncode == 0, r.stderr
    assert re.search(r"\[#{30}\] 150/150 bytes", r.stderr), r.stderr
    missing = run("upload", "COM1", str(tmp_path / "none.raw"))
    assert missing.returncode == 1 and "cannot read" in missing.stderr


# volmik trace against the simulator's square wave, read back by Debian's sigrok-cli.

SQUARE_WAVE = "COM1=squarewave,high=12.4,low=7.6"
CLOCK_PORT = "COM9=silent"  # where the simulator's clock is tied to this one
LINES = ["DSR", "CTS", "DCD", "RI", "DTR", "RTS", "TXD"]


def sim_events(trace, device, event):
    """(t_us, value) of the simulator's trace events, in its own clock."""
    events = [json.loads(line) for line in trace.read_text().splitlines() if line]
    return [(e["t_us"], e["value"]) for e in events
            if e["device"] == device and e["event"] == event]


def sim_clock(ports, trace):
    """Seconds to add to the simulator's trace times for CLOCK_MONOTONIC: a DTR switch on the
    silent device, its trace time taken as the middle of the shortest of 20 round trips."""
    port = int(re.search(r"^COM9 = rfc2217://127\.0\.0\.1:(\d+)$", ports.read_text(), re.M)[1])
    best = None
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(20):
            value = 8 + i % 2  # SET-CONTROL DTR on, off; the acknowledgement adds 100 to 5
            sent = time.monotonic()
            s.sendall(bytes([255, 250, 44, 5, value, 255, 240]))
            got = b""
            while bytes([255, 250, 44, 105, value, 255, 240]) not in got:
                got += s.recv(64)
            back = time.monotonic()
            for _ in range(100):  # the trace file is written as it goes: wait for the line
                dtr = sim_events(trace, "COM9", "dtr")
                if len(dtr) == i + 1:
                    break
                time.sleep(0.01)
            assert len(dtr) == i + 1, dtr
            if best is None or back - sent < best[0]:
                best = (back - sent, (sent + back) / 2 - dtr[-1][0] / 1e6)
    return best[1]


def sigrok_edges(vcd):
    """{line: [(time_s, level)]} as sigrok-cli reads the VCD (a row a microsecond), and the
    levels at 0."""
    r = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", str(vcd), "-O", "csv:header=false:label=channel"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    rows = [line for line in r.stdout.splitlines() if line and not line.startswith(("META", ";"))]
    assert rows[0] == ",".join(LINES), rows[0]  # the wires, named after the lines
    edges = {name: [] for name in LINES}
    last = rows[1]
    for us, row in enumerate(rows[1:]):
        if row != last:
            for name, before, now in zip(LINES, last.split(","), row.split(",")):
                if now != before:
                    edges[name].append((us / 1e6, int(now)))
            last = row
    return edges, dict(zip(LINES, map(int, rows[1].split(","))))


def vcd_start(vcd):
    """CLOCK_MONOTONIC at the trace's time 0, from the VCD's comment."""
    return float(re.search(r"time 0 is CLOCK_MONOTONIC (\d+\.\d+) s", vcd.read_text())[1])


def test_trace_records_the_square_wave_and_a_dtr_switched_during_it(simulator, tmp_path):
    trace = tmp_path / "sim-trace"
    simulator(f"--trace={trace}", SQUARE_WAVE, CLOCK_PORT)
    offset = sim_clock(tmp_path / "sim-ports", trace)
    vcd, csv = tmp_path / "t.vcd", tmp_path / "t.csv"
    t = Terminal("trace", "COM1", "--seconds", "2", "--vcd", str(vcd), "--csv", str(csv))
    t.wait_for(r"\] 0:01 of 0:02")
    t.type("d")
    assert t.close() == 0, t.seen
    assert re.search(r"traced 2\.000 s, \d+ looks \(\d+ a second\)", t.seen), t.seen
    assert t.lflag & termios.ECHO and t.lflag & termios.ICANON

    edges, start = sigrok_edges(vcd)
    assert start["DTR"] == 1 and start["RTS"] == 0 and start["TXD"] == 0  # as the open left them
    for name in ("CTS", "DCD", "RI", "RTS", "TXD"):
        assert edges[name] == [], name
    dsr = edges["DSR"]
    assert all(a[1] != b[1] for a, b in zip([(0, start["DSR"])] + dsr, dsr)), "they alternate"
    # Each edge beside the simulator's own on this process's clock: the simulator's latest
    # edge to that level before the tool saw it (the clocks are tied to a fraction of a ms).
    t0 = vcd_start(vcd)
    truth = [(us / 1e6 + offset, v) for us, v in sim_events(trace, "COM1", "dsr")]
    assert abs(len(dsr) - sum(t0 <= s <= t0 + 2 for s, _ in truth)) <= 2, "none missed"
    paired = []
    for when, level in dsr:
        sent = [s for s, v in truth if v == level and s <= t0 + when + 0.001][-1]
        paired.append((when, sent))
    # The on times (those before a fall) and the off times: half of each as the simulator's to
    # 0.2 ms, as the tool looks every 0.1 ms (were it every 1 ms, half would be 0.3 ms off). A
    # machine loaded past its cores may hold the tool for milliseconds now and then.
    for level in (0, 1):
        errors = sorted(abs((b[0] - a[0]) - (b[1] - a[1])) for a, b in zip(paired, paired[1:])
                        if dict(dsr)[b[0]] == level)
        assert errors[len(errors) // 2] <= 0.0002, (level, errors)
    # The DTR switched by its key, where the simulator saw it (the open's own switches before).
    assert [level for _, level in edges["DTR"]] == [0], edges["DTR"]
    dtr_us, value = sim_events(trace, "COM1", "dtr")[-1]
    assert value == 0 and abs(t0 + edges["DTR"][0][0] - (dtr_us / 1e6 + offset)) <= 0.001

    # The CSV holds the same edges, to the microsecond.
    rows = csv.read_text().splitlines()
    assert rows[0] == "time_s,line,level"
    assert rows[1:8] == [f"0.000000,{name},{start[name]}" for name in LINES]
    from_csv = sorted((round(float(s), 6), name, int(level))
                      for s, name, level in (row.split(",") for row in rows[8:]))
    from_vcd = sorted((round(when, 6), name, level) for name in LINES for when, level in edges[name])
    assert from_csv == from_vcd


@pytest.mark.parametrize("end", ["q", signal.SIGINT, signal.SIGKILL])
def test_however_a_trace_ends_sigrok_reads_what_it_wrote(simulator, tmp_path, end):
    simulator(SQUARE_WAVE)
    vcd = tmp_path / "t.vcd"
    t = Terminal("trace", "COM1", "--vcd", str(vcd))
    t.wait_for(r"tracing 0:0\d  [1-9]\d+ edges")
    if end == "q":
        t.type("q")
    else:
        t.proc.send_signal(end)
    status = t.close()
    assert status == (-signal.SIGKILL if end == signal.SIGKILL else 0), t.seen
    if end != signal.SIGKILL:
        assert re.search(r"traced \d+\.\d{3} s", t.seen) and t.lflag & termios.ECHO
    # After a kill, the last edge's time is the file's last: no stretch follows it to show.
    edges, _ = sigrok_edges(vcd)
    assert len(edges["DSR"]) >= 9


def test_trace_refuses_what_it_cannot_do_before_it_starts(simulator, tmp_path):
    simulator(SQUARE_WAVE)
    vcd = tmp_path / "t.vcd"
    for args, why in ((["COM1"], "trace needs --vcd FILE"),
                      (["--vcd", str(vcd)], ""),
                      (["COM1", "--vcd", str(vcd), "--seconds", "0"], "above 0"),
                      (["COM1", "--vcd", str(vcd), "--seconds", "2s"], "above 0"),
                      (["COM1", "--vcd", str(vcd), "--seconds", "inf"], "above 0"),
                      (["COM1", "--vcd", str(vcd), "--csv", str(vcd)], "the same file")):
        r = run("trace", *args)
        assert r.returncode == 2 and "usage: volmik trace" in r.stderr, args
        assert why in r.stderr, r.stderr
    for args in (["--vcd", str(tmp_path)], ["--vcd", str(vcd), "--csv", "/dev/null"]):
        r = run("trace", "COM1", *args)
        assert r.returncode == 1 and f"cannot write {args[-1]}" in r.stderr, r.stderr
    r = run("trace", "COM5", "--vcd", str(vcd))
    assert r.returncode == 1 and "COM5 does not open" in r.stderr
    assert not vcd.exists(), "nothing is made before the port opens"
