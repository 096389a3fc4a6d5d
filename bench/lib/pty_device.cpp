// The device end of bench_python_port's pseudo-terminal, on its master: it takes what a client
// writes, sends what it asks for, or echoes, as the client's commands say. The same program for
// every client, so that the clients alone differ.
//   bench_pty_device FD        (FD: the master, inherited; the commands are a letter and a
//                               32-bit count, high byte first)
//   w N   takes N bytes, then sends "k"
//   r N   sends N bytes (0, 1, ..., 255, 0, ...)
//   e N   sends back each of the next N bytes as it comes
//   q     ends
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kChunk = 65536;

bool read_exactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool take(int fd, uint32_t n) {
  std::vector<uint8_t> buffer(kChunk);
  while (n > 0) {
    ssize_t r = read(fd, buffer.data(), n < kChunk ? n : kChunk);
    if (r <= 0) return false;
    n -= static_cast<uint32_t>(r);
  }
  const uint8_t done = 'k';
  return write_all(fd, &done, 1);
}

bool send(int fd, uint32_t n) {
  std::vector<uint8_t> data(kChunk);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  while (n > 0) {
    const uint32_t k = n < kChunk ? n : kChunk;
    if (!write_all(fd, data.data(), k)) return false;
    n -= k;
  }
  return true;
}

bool echo(int fd, uint32_t n) {
  for (uint8_t byte = 0; n > 0; --n) {
    if (!read_exactly(fd, &byte, 1) || !write_all(fd, &byte, 1)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_pty_device FD\n");
    return 2;
  }
  const int fd = std::atoi(argv[1]);
  for (;;) {
    uint8_t command[5];
    if (!read_exactly(fd, command, 1)) return 1;
    if (command[0] == 'q') return 0;
    if (!read_exactly(fd, command + 1, 4)) return 1;
    const uint32_t n = (uint32_t{command[1]} << 24) | (uint32_t{command[2]} << 16) |
                       (uint32_t{command[3]} << 8) | command[4];
    const bool ok = command[0] == 'w'   ? take(fd, n)
                    : command[0] == 'r' ? send(fd, n)
                    : command[0] == 'e' ? echo(fd, n)
                                        : false;
    if (!ok) return 1;
  }
}
