// The platform's message box and the dialog helper program that shows it on a desktop.
#pragma once

#include <string>
#include <vector>

namespace volmik::platform {

// Shows text in a modal information box titled title, with one OK button, and returns when the
// user has closed it. On a desktop (DISPLAY or WAYLAND_DISPLAY set) with the dialog helper found,
// the helper shows the box. Otherwise, on a terminal (/dev/tty, this process in its foreground),
// the box is printed there and waits for Enter (or end of input). With neither, or when the
// helper could not show the box, the message goes to stderr and the call returns at once.
void show_message(const std::string& title, const std::string& text);

// The dialog helper's path: the test override if one is set (test_seams.h), else volmik-dialog next
// to the library (<prefix>/libexec/volmik, or the build tree's libexec/volmik or bin). Empty when
// no executable helper is there.
std::string dialog_helper();

// Starts the dialog helper with args (after the program name; e.g. "message", "--title", ...)
// and waits until it ends. Returns its exit status, or -1 when it could not be started or did
// not exit normally. The file dialogs use the same helper and take what it prints (output).
int run_dialog_helper(const std::vector<std::string>& args, std::string* output = nullptr);

// Whether a desktop is there: WAYLAND_DISPLAY set, or DISPLAY set and its X server not one
// that takes connections without answering.
bool has_desktop();

// The controlling terminal for a question, in line mode with echo while open; its settings come
// back as they were on destruction. Not open when there is no terminal, or this process is not
// in its foreground and so cannot be answered.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_open() const { return fd_ >= 0; }
  void write(const std::string& text);
  // The next line typed, without its line end; false at the end of input.
  bool read_line(std::string* line);

 private:
  int fd_ = -1;
  bool restore_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace volmik::platform
