"""An RFC 2217 server built on pyserial's PortManager in front of its loop:// device, for
the network back end's tests. It listens on a free port of 127.0.0.1, prints that port on
a line of its own, and serves one client after another until stdin closes or it is killed.
loop:// echoes every byte; its CTS follows RTS, DSR follows DTR, CD is on and RI off."""
import select
import socket
import sys

import serial
import serial.rfc2217


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def serve(conn, port):
    manager = serial.rfc2217.PortManager(port, Connection(conn))
    while True:
        ready, _, _ = select.select([conn, sys.stdin], [], [], 0.005)
        if sys.stdin in ready and not sys.stdin.buffer.read(1):
            sys.exit(0)
        if conn in ready:
            data = conn.recv(4096)
            if not data:
                return
            out = b"".join(manager.filter(data))
            if out:
                port.write(out)
        manager.check_modem_lines()
        waiting = port.in_waiting
        if waiting:
            conn.sendall(b"".join(manager.escape(port.read(waiting))))


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([server, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read(1):
            return
        if server in ready:
            conn, _ = server.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            port = serial.serial_for_url("loop://", timeout=0)
            try:
                serve(conn, port)
            except OSError:
                pass
            finally:
                conn.close()
                port.close()


if __name__ == "__main__":
    main()
