/*
 * Asks the user for a file name, in a desktop dialog if one can be shown and otherwise on the
 * terminal. The dialog is run by a helper program whose output is the chosen path. The terminal
 * prompt repeats until a name passes its checks or the user cancels. Either way, an empty optional
 * means that no file was chosen.
 */
#include "platform/file_dialog.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "command_line.h"
#include "platform/linux/x_display.h"
#include "platform/message_box.h"

namespace volmik::platform {

namespace {

// A cancelled dialog and a helper that failed both return nullopt; only *shown tells them apart,
// so that a cancel does not lead to a second question on the terminal.
std::optional<std::string> from_helper(const FileDialogRequest& r, bool* shown) {
  std::string out;
  const int status =
      run_dialog_helper(dialog::file_arguments(r.save, r.title, r.filter_label, r.filter_pattern,
                                               r.suffix, r.initial, x_active_window()),
                        &out);
  *shown = status == dialog::kClosed || status == dialog::kCancelled;
  if (status != dialog::kClosed) return std::nullopt;
  // The path, then one line end; a path may hold line feeds of its own.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::string home_folder() {
  if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// A typed name as a shell would take it: "~/" is the home folder, a relative name is in the
// working folder.
std::string absolute(const std::string& path) {
  if (path.rfind("~/", 0) == 0) {
    const std::string home = home_folder();
    if (!home.empty()) return home + path.substr(1);
  }
  if (path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string full = std::string(cwd) + "/" + path;
  free(cwd);
  return full;
}

// Only the last path component is searched for a dot: with suffix "txt", "a.b/notes" becomes
// "a.b/notes.txt", while "notes.old" stays as it is.
std::string with_suffix(const std::string& path, const std::string& suffix) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (suffix.empty() || base.find('.') != std::string::npos) return path;
  return path + "." + suffix;
}

std::optional<std::string> from_terminal(const FileDialogRequest& r) {
  Terminal tty;
  if (!tty.is_open()) return std::nullopt;
  tty.write("\n" + r.title + "  [" + r.filter_label + ", " + r.filter_pattern + "]\n");
  if (!r.initial.empty()) tty.write("Last name: " + r.initial + "\n");
  for (;;) {
    tty.write("File name (empty = cancel): ");
    std::string typed;
    if (!tty.read_line(&typed)) {
      tty.write("\n");
      return std::nullopt;
    }
    if (typed.empty()) return std::nullopt;
    // The suffix and folder come first, so that the checks below and the replace question concern
    // the very path that is returned.
    const std::string path = absolute(with_suffix(typed, r.suffix));
    // A limit of 0 means none; otherwise the full path is measured in bytes, not the typed name.
    if (r.longest > 0 && path.size() > r.longest) {
      tty.write(path + " is too long (at most " + std::to_string(r.longest) + " bytes).\n");
      continue;
    }
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      tty.write(path + " is a folder.\n");
      continue;
    }
    if (!r.save) {
      if (exists) return path;
      tty.write(path + " does not exist.\n");
      continue;
    }
    if (!exists) return path;
    tty.write(path + " exists. Replace it? [y/N] ");
    std::string answer;
    if (!tty.read_line(&answer)) {
      tty.write("\n");
      return std::nullopt;
    }
    // Any other answer, an empty one included, asks for a name again.
    if (answer == "y" || answer == "Y" || answer == "j" || answer == "J") return path;
  }
}

}  // namespace

std::optional<std::string> choose_file(const FileDialogRequest& request) {
  if (has_desktop() && !dialog_helper().empty()) {
    bool shown = false;
    auto chosen = from_helper(request, &shown);
    if (shown) return chosen;
  }
  return from_terminal(request);
}

}  // namespace volmik::platform
