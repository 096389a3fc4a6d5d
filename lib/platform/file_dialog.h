// The platform's file-open and file-save dialogs: the dialog helper on a desktop, a question on
// the terminal otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace volmik::platform {

struct FileDialogRequest {
  bool save;  // a save dialog (asks before replacing a file), else an open
              // dialog (only an existing file)
  std::string title;
  std::string filter_label;    // e.g. "Kimbu-Dateien (RAW)"
  std::string filter_pattern;  // e.g. "*.RAW"
  std::string suffix;          // added to a name typed without one, e.g. "RAW"
  std::string initial;         // the name shown first
  size_t longest = 0;          // the longest full path the caller can take; 0: any
};

// The full path the user chose; nullopt when the user cancelled or no dialog could be shown.
// On a desktop with the helper found: `volmik-dialog open|save` (a helper that fails falls back
// to the terminal; one that reports a cancel does not). Otherwise, on the terminal: asks for a
// path (empty = cancel; "~/" is the home folder; a path that is too long is asked again), and
// before saving over an existing file.
std::optional<std::string> choose_file(const FileDialogRequest& request);

}  // namespace volmik::platform
