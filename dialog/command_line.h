// The dialog helper's command line: what the library starts volmik-dialog with, and what the
// helper takes. No Qt here, so that the library includes it too.
//   volmik-dialog message --title TITLE --text TEXT [--transient-for WINDOW]
//   volmik-dialog open|save --title TITLE --filter LABEL|PATTERN --suffix SUFFIX --name NAME
//                           [--transient-for WINDOW]
// Every option of the verb is required, once, in any order, except --transient-for (at most
// once): the X11 window (a decimal id) of the caller's that the box belongs to. The word after
// an option is its value whatever it looks like, so a text may begin with "-".
#pragma once

#include <string>
#include <vector>

namespace volmik::dialog {

// The verbs.
inline constexpr const char* kMessage = "message";
inline constexpr const char* kOpen = "open";
inline constexpr const char* kSave = "save";

// The options, and those each verb takes, in the order the library passes them.
inline constexpr const char* kTitle = "--title";
inline constexpr const char* kText = "--text";
inline constexpr const char* kFilter = "--filter";
inline constexpr const char* kSuffix = "--suffix";
inline constexpr const char* kName = "--name";
inline constexpr const char* kMessageOptions[] = {kTitle, kText};
inline constexpr const char* kFileOptions[] = {kTitle, kFilter, kSuffix, kName};
// Taken by every verb, and may be left out.
inline constexpr const char* kTransientFor = "--transient-for";

// Between the filter's label and its pattern: "Kimbu-Dateien (RAW)|*.RAW".
inline constexpr char kFilterSeparator = '|';

inline constexpr const char* kUsage =
    "usage: volmik-dialog message --title TITLE --text TEXT [--transient-for WINDOW]\n"
    "       volmik-dialog open|save --title TITLE --filter LABEL|PATTERN --suffix SUFFIX "
    "--name NAME [--transient-for WINDOW]\n";

// The helper's exit status. A file dialog that chose prints the full path and a line feed on
// stdout first. Any other status, or an end by a signal, is a failure.
enum ExitStatus : int {
  kClosed = 0,     // the box was closed, or a file was chosen
  kCancelled = 1,  // a file dialog was cancelled
  kBadArguments = 2,
};

// args with the caller's window that the box belongs to, where there is one (not 0).
inline std::vector<std::string> owned_by(std::vector<std::string> args, unsigned long window) {
  if (window != 0) args.insert(args.end(), {kTransientFor, std::to_string(window)});
  return args;
}

// The arguments (after the program name) that show a message box, owned by window (0: none).
inline std::vector<std::string> message_arguments(const std::string& title, const std::string& text,
                                                  unsigned long window = 0) {
  return owned_by({kMessage, kTitle, title, kText, text}, window);
}

// The arguments that show a file dialog to open or to save, owned by window (0: none).
inline std::vector<std::string> file_arguments(bool save, const std::string& title,
                                               const std::string& filter_label,
                                               const std::string& filter_pattern,
                                               const std::string& suffix, const std::string& name,
                                               unsigned long window = 0) {
  return owned_by({save ? kSave : kOpen, kTitle, title, kFilter,
                   filter_label + kFilterSeparator + filter_pattern, kSuffix, suffix, kName, name},
                  window);
}

}  // namespace volmik::dialog
