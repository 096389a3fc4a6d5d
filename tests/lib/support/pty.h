// A pseudo-terminal for tests: the library opens the slave by its path, the test plays the
// device on the master side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace volmik::testing {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slave_path() const { return slave_; }
  int master() const { return master_; }
  // Writes bytes as the device would send them.
  void send(const std::vector<uint8_t>& bytes);
  void send(const std::string& text);
  // Reads what the library sent, waiting up to timeout_ms for each next byte.
  std::vector<uint8_t> receive(size_t max, int timeout_ms = 500);
  // Closes the master side: the device disappears.
  void unplug();

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace volmik::testing
