/* Loaded into bench_libserialport (LD_PRELOAD): a pseudo-terminal has no modem lines, so its
 * line requests fail with ENOTTY, and libserialport 0.1.1 then refuses to open it. Here they
 * succeed with every line off. Nothing else is touched: the reads and writes the benchmark
 * measures do not pass through ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
  static int (*next)(int, unsigned long, ...);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "ioctl");
  const int r = next(fd, request, arg);
  const int lines =
      request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
  if (r != 0 && errno == ENOTTY && lines) {
    if (request == TIOCMGET) *(int*)arg = 0;
    return 0;
  }
  return r;
}
