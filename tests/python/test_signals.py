"""Ctrl-C while the library waits or holds the terminal: a child Python, on a lock of its own
(VOLMIK_LOCK_DIR) and without a display, is sent SIGINT."""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import time

import pytest


def own_env(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ, VOLMIK_LOCK_DIR=str(runtime), XDG_RUNTIME_DIR=str(runtime), PS1="$ ")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def start(tmp_path, code):
    return subprocess.Popen([sys.executable, "-c", code], env=own_env(tmp_path), text=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(p):
    try:
        return p.communicate(timeout=20)
    finally:
        p.kill()
        p.wait()


WAIT = """
import time, volmik
volmik.KBHIT()
start = time.monotonic()
try:
    print("waiting", flush=True)  # inside: a signal that comes early is caught all the same
    result = volmik.{call}
except KeyboardInterrupt:
    print("interrupted after", time.monotonic() - start, flush=True)
"""


@pytest.mark.parametrize("call", ["DELAY(8000)", "TASTE()"])
def test_ctrl_c_ends_the_wait_and_python_raises_keyboard_interrupt(tmp_path, call):
    p = start(tmp_path, WAIT.format(call=call))
    assert p.stdout.readline() == "waiting\n"
    time.sleep(0.2)
    p.send_signal(signal.SIGINT)
    out, err = finish(p)
    assert p.returncode == 0, err
    assert out.startswith("interrupted after ")
    assert float(out.split()[2]) < 7.5  # TASTE would wait for ever, DELAY its 8 s


PORT_WAIT = """
import time, volmik
p = volmik.Port("COM1", index={index}, baudrate=115200, timeout=8, write_timeout=8)
try:
    print("waiting", flush=True)
    p.{call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    p.dtr = True  # the port is still there
"""

# What waits: a read with nothing coming, a write the other end does not take, a network
# port's NUL bytes (each one SENDBYTE and its 2 ms pause), and a trace.
PORT_WAITS = [("pty", "read(10)"), ("pty", "write(bytes(1 << 20))"), ("pty", "trace(30)"),
              ("network", "read(10)"), ("network", "write(bytes(100000))"),
              ("network", "trace(30)")]


@pytest.mark.parametrize("index", [None, 1])
@pytest.mark.parametrize("kind, call", PORT_WAITS)
def test_ctrl_c_ends_a_port_read_or_write_at_once(tmp_path, port_map, pty_device, simulator,
                                                 index, kind, call):
    if kind == "pty":
        port_map({"COM1": pty_device[1]})
    else:
        simulator("COM1=loopback")
    p = start(tmp_path, PORT_WAIT.format(index=index, call=call))
    assert p.stdout.readline() == "waiting\n"
    time.sleep(0.2)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    line = p.stdout.readline()
    took = time.monotonic() - sent
    out, err = finish(p)
    assert line == "interrupted\n", f"{line!r} {out!r}, status {p.returncode}: {err}"
    assert p.returncode == 0, err
    assert took < 2, f"Ctrl-C took {took:.3f} s to be seen"


def test_a_program_without_a_handler_is_still_ended_by_sigint(tmp_path):
    p = start(tmp_path, "import signal, volmik\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                        "print('waiting', flush=True)\nvolmik.DELAY(8000)")
    assert p.stdout.readline() == "waiting\n"
    p.send_signal(signal.SIGINT)
    finish(p)
    assert p.returncode == -signal.SIGINT


def test_ctrl_c_in_a_kbhit_loop_leaves_the_terminal_as_it_was(tmp_path):
    """Under dash, which (unlike bash) does not reset the terminal after a program."""
    dash = shutil.which("dash")
    if dash is None:
        pytest.skip("dash missing")
    env = own_env(tmp_path)
    pid, master = pty.fork()
    if pid == 0:
        os.execve(dash, [dash, "-i"], env)
    seen = b""

    def read_until(pattern):
        nonlocal seen
        deadline = time.monotonic() + 20
        while pattern not in seen and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 4096)
        assert pattern in seen, seen
        seen = seen[seen.index(pattern) + len(pattern):]

    try:
        read_until(b"$ ")
        # "polling" once the first KBHIT that pumps (10 ms after the load's) has taken the
        # terminal.
        os.write(master, f"{sys.executable} -c 'import time, volmik\ntime.sleep(0.02)\n"
                         "volmik.KBHIT()\n"
                         "print(\"polling\", flush=True)\nwhile True:\n volmik.KBHIT(); "
                         "time.sleep(0.005)'\n".encode())
        read_until(b"polling\r\n")
        assert not termios.tcgetattr(master)[3] & termios.ECHO
        os.write(master, b"\x03")
        read_until(b"KeyboardInterrupt")
        read_until(b"$ ")
        lflag = termios.tcgetattr(master)[3]
        assert lflag & termios.ECHO and lflag & termios.ICANON
        os.write(master, b"exit\n")
        os.waitpid(pid, 0)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(master)

