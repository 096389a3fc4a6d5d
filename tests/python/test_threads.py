"""One Port used from several threads: a reader, a writer and the lines side by side, and a
close() from another thread. Also run in the sanitizer build (the library under ASan), where
two threads in the network port's client at once would corrupt its memory."""

import threading
import time

import pytest

import volmik


def run_threads(*targets):
    """Runs each target in a thread of its own; the first exception any of them raised."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # noqa: B902 - handed to the test
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        assert not t.is_alive(), "a thread did not finish"
    if errors:
        raise errors[0]


@pytest.mark.parametrize("index", [None, 7])
def test_a_reader_a_writer_and_the_lines_share_a_network_port(simulator, index):
    simulator("COM1=loopback")
    # NUL and 255 bytes too: the one goes through SENDBYTE, the other is doubled for telnet.
    chunks = [bytes([i % 256, 0, 255]) + bytes(range(1, 40)) for i in range(150)]
    received = bytearray()
    lines_seen = []
    with volmik.Port("COM1", index=index, baudrate=1000000, timeout=30) as p:
        writing = threading.Event()

        def write():
            writing.set()
            for chunk in chunks:
                assert p.write(chunk) == len(chunk)

        def read():
            received.extend(p.read(sum(map(len, chunks))))

        def lines():
            writing.wait()
            for i in range(100):
                p.rts = i % 2 == 0
                lines_seen.append((p.rts, p.cts))

        run_threads(write, read, lines)
    assert received == b"".join(chunks), "every byte came back in order"
    assert lines_seen and all(rts == cts for rts, cts in lines_seen), "RTS drives CTS"


def test_close_from_another_thread_ends_a_blocked_read(loop_plug):
    p = volmik.Port("COM1", timeout=None)
    result = []
    reader = threading.Thread(target=lambda: result.append(p.read(10)))
    reader.start()
    time.sleep(0.3)
    start = time.monotonic()
    p.close()
    reader.join(10)
    assert not reader.is_alive() and result == [b""]
    assert time.monotonic() - start < 2, "within a slice, not at the read's end"
    with pytest.raises(ValueError, match="the port is closed"):
        p.read(1)
    with volmik.Port("COM1"):
        pass  # released
