"""The benchmark's reference: pyserial's RFC 2217 client doing the same exchange as
SENDBYTE + READBYTE (one byte out, a 2 ms busy pause, the echo read back) against a
loop-back port. Arguments: the TCP port on 127.0.0.1 and the seconds to run. Prints the
round trips per second."""
import sys
import time

import serial


def main():
    port, seconds = sys.argv[1], float(sys.argv[2])
    # ign_set_control: pyserial would otherwise wait for acks on every line change.
    s = serial.serial_for_url("rfc2217://127.0.0.1:%s?ign_set_control" % port,
                              baudrate=19200, timeout=1)
    s.reset_input_buffer()
    trips = errors = 0
    end = time.perf_counter() + seconds
    start = time.perf_counter()
    while time.perf_counter() < end:
        s.write(b"\x55")
        pause = time.perf_counter() + 0.002
        while time.perf_counter() < pause:
            pass
        if s.read(1) == b"\x55":
            trips += 1
        else:
            errors += 1
    elapsed = time.perf_counter() - start
    s.close()
    print("%.1f %d" % (trips / elapsed, errors), flush=True)


if __name__ == "__main__":
    main()
