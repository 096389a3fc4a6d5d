/*
 * Captures dialogs by installing a shell script as the dialog helper; each run of it leaves one
 * file in a temporary directory. The constructor builds the directory and script, calls() reads
 * the files back into argument lists, and texts() picks the message texts out of those. The helper
 * path and DISPLAY are process-wide, so recorders must not overlap; the destructor restores both
 * and deletes the directory.
 */
#include "interface/message_recorder.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_seams.h"

namespace volmik::testing {

MessageRecorder::MessageRecorder() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/volmik-messages-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string script = dir_ + "/helper";
  {
    // The inner scope closes the file, so the script is complete on disk before anything runs it.
    std::ofstream out(script);
    // One file per call, the arguments NUL-separated so that line feeds survive.
    out << "#!/bin/sh\nf=$(mktemp '" << dir_ << "/call.XXXXXX') || exit 1\n"
        << "printf '%s\\0' \"$@\" > \"$f\"\n";
  }
  chmod(script.c_str(), 0700);
  if (const char* d = getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = d;
  }
  setenv("DISPLAY", ":volmik-test", 1);
  platform::set_dialog_helper_for_tests(script);
}

MessageRecorder::~MessageRecorder() {
  platform::set_dialog_helper_for_tests("");
  if (had_display_) {
    setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  // rmdir removes only empty directories, so the files go first.
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir_ + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir_.c_str());
}

std::vector<std::vector<std::string>> MessageRecorder::calls() const {
  std::vector<std::vector<std::string>> out;
  DIR* d = opendir(dir_.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("call.", 0) != 0) continue;
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0, end;
    // Each argument ends in a NUL, so empty ones survive: "--text", NUL, NUL yields "--text" and
    // "".
    while ((end = all.find('\0', start)) != std::string::npos) {
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(args);
  }
  closedir(d);
  return out;
}

std::vector<std::string> MessageRecorder::texts() const {
  std::vector<std::string> out;
  for (const auto& args : calls()) {
    // Writing i + 1 < size avoids unsigned underflow on an empty list and skips a trailing --text
    // without a value.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--text") out.push_back(args[i + 1]);
    }
  }
  return out;
}

}  // namespace volmik::testing
