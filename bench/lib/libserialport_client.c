/* bench_python_port's libserialport client: the same three exchanges with bench_pty_device as
 * the Python clients make, with libserialport's blocking calls. Prints one line of JSON with
 * the seconds each took.
 *   bench_libserialport PORT BYTES TRIPS
 * libserialport 0.1.1 finds a port by its name under /sys/class/tty, which knows no
 * pseudo-terminal, and refuses one at sp_open, which reads the modem lines (a pseudo-terminal
 * has none): PORT names a symbolic link to the pseudo-terminal by a path that leads from
 * /sys/class/tty to it, and the benchmark loads a shim that lets a pseudo-terminal's line
 * requests succeed (bench_pty_lines_shim). What is measured, the reads and the writes, is
 * libserialport's own. */
#include <libserialport.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const unsigned kTimeoutMs = 10000;

static double clock_s(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double now(void) {
  return clock_s(CLOCK_MONOTONIC);
}

static void fail(const char* what) {
  fprintf(stderr, "bench_libserialport: %s: %s\n", what, sp_last_error_message());
  exit(1);
}

static void put(struct sp_port* port, const void* data, size_t n) {
  if (sp_blocking_write(port, data, n, kTimeoutMs) != (int)n) fail("write");
}

static void get(struct sp_port* port, void* data, size_t n) {
  if (sp_blocking_read(port, data, n, kTimeoutMs) != (int)n) fail("read");
}

static void command(struct sp_port* port, char letter, uint32_t n) {
  const unsigned char c[5] = {(unsigned char)letter, n >> 24, n >> 16, n >> 8, n};
  put(port, c, sizeof c);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_libserialport PORT BYTES TRIPS\n");
    return 2;
  }
  const uint32_t bytes = (uint32_t)strtoul(argv[2], NULL, 10);
  const uint32_t trips = (uint32_t)strtoul(argv[3], NULL, 10);
  struct sp_port* port;
  if (sp_get_port_by_name(argv[1], &port) != SP_OK) fail("port");
  if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) fail("open");
  if (sp_set_baudrate(port, 115200) != SP_OK || sp_set_bits(port, 8) != SP_OK ||
      sp_set_parity(port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
      sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK) {
    fail("settings");
  }
  unsigned char* data = malloc(bytes);
  if (data == NULL) return 1;
  for (uint32_t i = 0; i < bytes; ++i) data[i] = (unsigned char)i;

  double t = now();
  command(port, 'w', bytes);
  put(port, data, bytes);
  unsigned char done;
  get(port, &done, 1);
  const double write_s = now() - t;

  t = now();
  command(port, 'r', bytes);
  get(port, data, bytes);
  const double read_s = now() - t;
  for (uint32_t i = 0; i < bytes; ++i) {
    if (data[i] != (unsigned char)i) fail("the bytes read");
  }

  command(port, 'e', trips);
  t = now();
  const double cpu = clock_s(CLOCK_PROCESS_CPUTIME_ID);
  for (uint32_t i = 0; i < trips; ++i) {
    const unsigned char out = (unsigned char)i;
    unsigned char back;
    put(port, &out, 1);
    get(port, &back, 1);
    if (back != out) fail("the echo");
  }
  const double trips_s = now() - t;
  const double trips_cpu_s = clock_s(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  command(port, 'q', 0);
  printf("{\"write_s\": %.6f, \"read_s\": %.6f, \"trips_s\": %.6f, \"trips_cpu_s\": %.6f}\n",
         write_s, read_s, trips_s, trips_cpu_s);
  free(data);
  sp_close(port);
  sp_free_port(port);
  return 0;
}
