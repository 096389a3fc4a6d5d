// What the Sios and the Zelle share beyond their command bytes: a block recorded from the
// analogue inputs 1 to 4 after a start and read back byte by byte, and a program uploaded byte
// by byte, kept, and started. Device setup key: samples=inputs (the default) or samples=ramp,
// where data byte i of a read-back (from 0, behind the definition) is i modulo 256.
#pragma once

#include <cstdint>
#include <vector>

#include "models/interface_model.h"

namespace volmik::sim {

// The bytes of a read-back and an upload, the same on both interfaces.
enum Transfer : uint8_t {
  kTransferEnd = 0,
  kTransferNext = 1,  // read-back: send the next byte; upload: a program byte follows
};

class Recorder {
 public:
  // Where a definition of `size` bytes keeps the interval code (high byte first); the number of
  // measurements stands at 0 and 1 and the four channel bytes at 2 to 5 on both interfaces.
  struct Layout {
    size_t size;
    size_t interval_at;
  };
  // values must outlive the recorder. Throws std::invalid_argument for a bad samples= value.
  Recorder(Layout layout, const InterfaceValues& values);

  void define(const Args& definition);
  void start(const Line& line);
  // Hands the parser over to a read-back: the definition, then the samples, one byte for each
  // kTransferNext, until any other byte. The Sios sends the first byte at once.
  void read_back(CommandParser& parser, Line& line, bool first_at_once);
  // Hands the parser over to an upload: one byte to the host now and after each program byte,
  // kTransferNext before each program byte, kTransferEnd (or any other byte) at the end.
  void upload(CommandParser& parser, Line& line);
  // Notes the start in the trace, with the number of program bytes held.
  void run_program(Line& line) const;

 private:
  uint8_t byte_at(size_t position) const;
  uint8_t sample(size_t index) const;

  Layout layout_;
  const InterfaceValues& values_;
  bool ramp_ = false;
  std::vector<uint8_t> definition_;
  bool recorded_ = false;
  uint64_t start_us_ = 0;
  std::vector<uint8_t> program_;
};

}  // namespace volmik::sim
