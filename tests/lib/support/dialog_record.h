// The dialog helper's test double (tests/lib/host/fake_dialog.cpp): what it recorded, one
// argument vector per start, and the desktop session it stands in.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_seams.h"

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

// A desktop session whose dialog helper is the test double, recording into a folder of its
// own ("/tmp/volmik-<name>-XXXXXX"); all of it is undone when it goes.
class FakeDesktop {
 public:
  FakeDesktop(const std::string& name, const char* helper) {
    std::string tmpl = "/tmp/volmik-" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    record_ = dir_ + "/record";
    setenv("FAKE_DIALOG_RECORD", record_.c_str(), 1);
    unsetenv("FAKE_DIALOG_EXIT");
    unsetenv("FAKE_DIALOG_OUTPUT");
    setenv("DISPLAY", ":97", 1);
    unsetenv("WAYLAND_DISPLAY");
    platform::set_dialog_helper_for_tests(helper);
  }
  ~FakeDesktop() {
    platform::set_dialog_helper_for_tests("");
    unsetenv("FAKE_DIALOG_OUTPUT");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  const std::string& record() const { return record_; }

 private:
  std::string dir_, record_;
};

}  // namespace volmik::testing
