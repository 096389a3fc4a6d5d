#!/usr/bin/env python3
"""Runs the Windows test program under Wine, in a Wine prefix of its own in a temporary folder.

COM1 and COM2 are pseudo-terminals whose other ends this script echoes (a loop-back plug, data
only); COM3 is a pseudo-terminal bridged to a Sios of volmik-sim (data, and the line settings
the library set on the pseudo-terminal). Wine's own links to the machine's /dev/ttyS* are
removed before any test runs, and no COM name the library can reach points at them. Every
process started here is stopped at the end (wineserver -k for the prefix).

usage: wine_test.py --bin WINBIN --objdump TOOL --linux-lib LIBVOLMIK --sim VOLMIK_SIM
                   [--callers EXE ...]
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

PASSED = 0
FAILED = 0


def check(ok, what):
    global PASSED, FAILED
    if ok:
        PASSED += 1
    else:
        FAILED += 1
        print("FAILED:", what)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Pty:
    """A pseudo-terminal in raw mode; the test reads and writes the master end."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
COM_PORT = 44
BAUDS = {getattr(termios, "B%d" % b): b for b in (1200, 2400, 4800, 9600, 19200, 38400)}


def line_settings(fd):
    """(baud, data bits, parity, stop bits) as RFC 2217 numbers them."""
    attrs = termios.tcgetattr(fd)
    cflag = attrs[2]
    size = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    parity = 1 if not cflag & termios.PARENB else (2 if cflag & termios.PARODD else 3)
    stop = 2 if cflag & termios.CSTOPB else 1
    return BAUDS.get(attrs[5], 9600), size, parity, stop


def subnegotiation(code, value):
    return bytes([IAC, SB, COM_PORT, code]) + value.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


class Worker(threading.Thread):
    """Echoes a pseudo-terminal, or bridges it to an RFC 2217 server."""

    def __init__(self, pty, server=None):
        super().__init__(daemon=True)
        self.pty, self.server, self.stop = pty, server, False
        self.settings = None
        self.telnet = b""

    def run(self):
        sock = None
        if self.server:
            sock = socket.create_connection(self.server, timeout=5)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.sendall(bytes([IAC, WILL, COM_PORT, IAC, WILL, 0, IAC, DO, 0]))
        while not self.stop:
            if sock:
                self.forward_settings(sock)
            ready, _, _ = select.select([self.pty.master] + ([sock] if sock else []), [], [], 0.01)
            if self.pty.master in ready:
                try:
                    data = os.read(self.pty.master, 4096)
                except OSError:
                    data = b""
                if sock:
                    sock.sendall(data.replace(b"\xff", b"\xff\xff"))
                else:
                    os.write(self.pty.master, data)
            if sock in ready:
                data = sock.recv(4096)
                if not data:
                    break
                os.write(self.pty.master, self.take_data(data))
        if sock:
            sock.close()

    def forward_settings(self, sock):
        now = line_settings(self.pty.slave)
        if now == self.settings:
            return
        self.settings = now
        baud, size, parity, stop = now
        sock.sendall(subnegotiation(1, baud.to_bytes(4, "big")) + subnegotiation(2, bytes([size])) +
                     subnegotiation(3, bytes([parity])) + subnegotiation(4, bytes([stop])))

    def take_data(self, data):
        """The data bytes of what the server sent; its Telnet commands are dropped."""
        self.telnet += data
        out = bytearray()
        i, t = 0, self.telnet
        while i < len(t):
            if t[i] != IAC:
                out.append(t[i])
                i += 1
                continue
            if i + 1 >= len(t):
                break
            if t[i + 1] == IAC:
                out.append(IAC)
                i += 2
            elif t[i + 1] == SB:
                end = t.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                i = end + 2
            elif t[i + 1] in (WILL, 252, DO, 254):
                if i + 2 >= len(t):
                    break
                i += 3
            else:
                i += 2
        self.telnet = t[i:]
        return bytes(out)


class Wine:
    def __init__(self, root, binary_dir):
        self.binary_dir = binary_dir
        self.env = dict(os.environ, WINEPREFIX=os.path.join(root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def run(self, *args, timeout=120, **kw):
        """Output through a file: Wine's own services, started by the first program, keep
        the pipes of that program open as long as the server lives."""
        with tempfile.TemporaryFile("w+", errors="replace") as out:
            result = subprocess.run(["wine", *args], env=self.env, timeout=timeout, stdout=out,
                                    stderr=subprocess.DEVNULL, **kw)
            out.seek(0)
            result.stdout = out.read()
        return result

    def boot(self, ports, root):
        # The server stays up for the whole run, so that the device links are made once.
        os.makedirs(self.env["WINEPREFIX"])
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=30)
        subprocess.run(["wineboot", "-i"], env=self.env, timeout=300, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"
        for n in range(1, 10):
            reg += '"COM%d"="%s"\n' % (n, ports.get(n, ""))
        path = os.path.join(root, "ports.reg")
        with open(path, "w") as f:
            f.write(reg)
        self.run("regedit", "/S", windows_path(path))
        devices = os.path.join(self.env["WINEPREFIX"], "dosdevices")
        for entry in os.listdir(devices):
            if entry.startswith("com"):
                os.unlink(os.path.join(devices, entry))
        for n, target in ports.items():
            os.symlink(target, os.path.join(devices, "com%d" % n))
        links = {e: os.readlink(os.path.join(devices, e)) for e in os.listdir(devices) if e.startswith("com")}
        check(not any(t.startswith("/dev/ttyS") for t in links.values()), "no link to /dev/ttyS*: %s" % links)

    def group(self, *args, cwd=None, expect_failure=False):
        result = self.run(os.path.join(self.binary_dir, "wintest.exe"), *args, cwd=cwd)
        summary = re.search(r"^(\d+) passed, (\d+) failed", result.stdout, re.M)
        for line in result.stdout.splitlines():
            if line.startswith("FAILED"):
                print("  [%s] %s" % (args[0], line))
        ok = summary is not None and summary.group(2) == "0" and result.returncode == 0
        check(ok, "group %s (exit status %d): %s" % (args[0], result.returncode,
                                                     summary.group(0) if summary else result.stdout[-500:]))
        global PASSED
        if summary:
            PASSED += int(summary.group(1))
        return result

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)


def read_all(f):
    f.seek(0)
    return f.read()


def objdump_exports(tool, dll):
    text = subprocess.run([tool, "-p", dll], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r"Ordinal Base\s+(\d+)", text).group(1))
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    names = re.findall(r"^\s+\[\s*(\d+)\]\s+(\S+)$", table.split("\n\n", 1)[0], re.M)
    return {name: int(index) + base for index, name in names}


def linux_files(library, folder, runtime_dir):
    """The same files from the Linux build, as the Windows program writes them. The library's
    one-program lock is a folder of this run's own: a program of the same user elsewhere on
    the machine would otherwise keep the library closed here."""
    os.environ["XDG_RUNTIME_DIR"] = runtime_dir
    os.environ["VOLMIK_LOCK_DIR"] = runtime_dir
    lib = ctypes.CDLL(library)
    buffer = (ctypes.c_uint8 * 30720)(*[(i * 7 + 3) & 0xFF for i in range(30720)])
    buffer[0:10] = [0, 3, 1, 0, 3, 0, 0, 20, 0, 2]
    for kind, name in ((8, "zelle"), (4, "sios")):
        lib.SETHARD(kind)
        lib.DATENSPEICHERN(os.path.join(folder, name + ".dat").encode(), buffer)
        lib.TABELLESPEICHERN(ctypes.create_string_buffer(os.path.join(folder, name + ".txt").encode()), buffer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--linux-lib", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--callers", nargs="*", default=[],
                        help="programs in WINBIN linked against the import library; each "
                             "exits with VERSION(0)")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)

    root = tempfile.mkdtemp(prefix="volmik-wine-")
    ptys = [Pty() for _ in range(3)]
    workers = []
    sim = None
    wine = Wine(root, args.bin)
    try:
        wine.boot({n + 1: p.name for n, p in enumerate(ptys)}, root)

        # The export table, read back by the program and by objdump.
        result = wine.group("exports")
        by_program = {m.group(2): int(m.group(1)) for m in re.finditer(r"^export (\d+) (\S+)$", result.stdout, re.M)}
        by_objdump = objdump_exports(args.objdump, os.path.join(args.bin, "VOLMIK32.DLL"))
        check(len(by_program) == 83 and by_program == by_objdump,
              "export tables differ: %s" % (set(by_program.items()) ^ set(by_objdump.items())))

        # C callers bound to the DLL through its import library.
        for caller in args.callers:
            status = wine.run(os.path.join(args.bin, caller)).returncode
            check(status == 110, "%s: VERSION(0) gave %d, not 110" % (caller, status))

        # A file in the working folder with the name of a device is not taken for a port.
        open(os.path.join(root, "XYZ1"), "w").close()
        wine.group("calls", cwd=root)

        workers = [Worker(ptys[0]), Worker(ptys[1])]
        sim_map = os.path.join(root, "sim-ports")
        sim = subprocess.Popen([args.sim, "--port-map", sim_map, "COM3=sios,din=167,ain3=77"],
                               stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([sim.stdout], [], [], 30)
        check(bool(ready) and sim.stdout.readline().strip() == "ready", "volmik-sim ready")
        target = re.search(r"COM3\s*=\s*rfc2217://([^:]+):(\d+)", open(sim_map).read())
        workers.append(Worker(ptys[2], (target.group(1), int(target.group(2)))))
        for w in workers:
            w.start()
        wine.group("serial")
        wine.group("interface")

        # Data and table files byte for byte as the Linux build writes them.
        windows_dir, linux_dir = os.path.join(root, "win-files"), os.path.join(root, "linux-files")
        os.mkdir(windows_dir)
        os.mkdir(linux_dir)
        wine.group("files", windows_path(windows_dir), cwd=windows_dir)
        linux_files(args.linux_lib, linux_dir, root)
        for name in ("zelle.dat", "zelle.txt", "sios.dat", "sios.txt"):
            with open(os.path.join(windows_dir, name), "rb") as w, open(os.path.join(linux_dir, name), "rb") as l:
                check(w.read() == l.read(), "%s the same on both" % name)

        # Why a call failed, for callers that cannot read the library's errno.
        reasons_dir = os.path.join(root, "reasons")
        os.mkdir(reasons_dir)
        wine.group("reasons", windows_path(reasons_dir), cwd=reasons_dir)
        check(os.listdir(reasons_dir) == ["held.dat"], "left in the folder: %s" % os.listdir(reasons_dir))

        # One process at a time: a second one is refused while the first holds the library,
        # and the holder's port stays open; after it, a new process loads it afresh.
        holder_out = tempfile.TemporaryFile("w+")
        holder = subprocess.Popen(["wine", os.path.join(args.bin, "wintest.exe"), "hold"], env=wine.env,
                                  stdin=subprocess.PIPE, stdout=holder_out, stderr=subprocess.DEVNULL,
                                  text=True)
        end = time.monotonic() + 60
        while "holding" not in read_all(holder_out) and holder.poll() is None and time.monotonic() < end:
            time.sleep(0.1)
        check("holding" in read_all(holder_out), "first process holds the library")
        wine.group("refused")
        holder.communicate("\n", timeout=60)
        check(holder.returncode == 0, "holder: %s" % read_all(holder_out))
        wine.group("load")
    finally:
        for w in workers:
            w.stop = True
        for w in workers:
            w.join(timeout=5)
        if sim:
            sim.terminate()
            sim.wait(timeout=10)
        wine.stop()
        for p in ptys:
            p.close()
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (PASSED, FAILED))
    return 0 if FAILED == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
