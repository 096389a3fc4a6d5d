/* Switches DTR and RTS of COM1 and reads the inputs back, then sends a byte and reads it.
 * On a loop-back plug (DTR wired to DSR and DCD, RTS to CTS and RI; TX to RX) every check
 * passes. Build with pkg-config:
 *   cc -o pins pins.c $(pkg-config --cflags --libs volmik)
 * and run against the simulator:
 *   volmik-sim --port-map /tmp/ports COM1=loopback &   VOLMIK_PORTS=/tmp/ports ./pins
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <volmik.h>

static int check(const char* what, int got, int expected) {
  printf("%-12s %d%s\n", what, got, got == expected ? "" : "   (unexpected)");
  return got == expected;
}

int main(void) {
  if (OPENCOM("COM1:9600,N,8,1") != 1) {
    /* errno tells why: ENOENT no device, EACCES not in dialout, EBUSY held, ... */
    fprintf(stderr, "pins: COM1 does not open: %s (see 'volmik ports')\n", strerror(errno));
    return 1;
  }
  int ok = 1;
  DTR(1);
  RTS(0);
  ok &= check("DTR on: DSR", DSR(), 1);
  ok &= check("        DCD", DCD(), 1);
  ok &= check("RTS off: CTS", CTS(), 0);
  DTR(0);
  RTS(1);
  ok &= check("DTR off: DSR", DSR(), 0);
  ok &= check("RTS on: CTS", CTS(), 1);
  ok &= check("        RI", RI(), 1);
  SENDBYTE(65);
  ok &= check("echo of 65", READBYTE(), 65);
  CLOSECOM();
  puts(ok ? "all pins answer as a loop-back plug does" : "some pins did not answer");
  return ok ? 0 : 1;
}
