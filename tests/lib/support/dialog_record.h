// What the dialog helper's test double (tests/lib/host/fake_dialog.cpp) recorded: one argument
// vector per start.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace volmik::testing {

using DialogArgs = std::vector<std::string>;

inline std::vector<DialogArgs> read_dialog_record(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<DialogArgs> starts;
  size_t count = 0;
  while (in >> count) {
    in.get();
    DialogArgs args;
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      in >> length;
      in.get();
      std::string arg(length, '\0');
      in.read(arg.data(), static_cast<std::streamsize>(length));
      args.push_back(arg);
    }
    starts.push_back(args);
  }
  return starts;
}

}  // namespace volmik::testing
