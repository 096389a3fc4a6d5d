// The dialog helper's parts: its command line, the message box and the file dialogs it shows,
// and its main.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace volmik::dialog {

// What the helper was asked to show: a message box, or a file dialog (open, save).
struct Request {
  std::string command;
  QString title;
  QString text;             // message
  QString filter = {};      // open, save: LABEL|PATTERN, e.g. "Kimbu-Dateien (RAW)|*.RAW"
  QString suffix = {};      // open, save: added to a name typed without one
  QString name = {};        // open, save: the name shown first
  unsigned long owner = 0;  // the caller's X11 window the box belongs to; 0: none
};

// Parses the arguments after the program name, of the form command_line.h gives. Nullopt
// with *error set when the arguments are not of that form.
std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* error);

// The caller's 8-bit text as Qt text: UTF-8 where it is valid UTF-8, else Latin-1.
QString from_caller_bytes(const std::string& bytes);

// The information box of request, not yet shown: its title, its text as plain text, one OK
// button.
std::unique_ptr<QMessageBox> make_message_box(const Request& request);

// On X11, makes window transient for the caller's window owner (none when 0), as a window's
// own box is: the window manager keeps it above that window. The caller's window as Qt knows
// it, kept while window is shown; null where nothing was done.
std::unique_ptr<QWindow> belong_to(QWidget* window, unsigned long owner);

// Shows the box modally and returns the helper's exit status (kClosed) once the user has
// closed it.
int show_message_box(const Request& request);

// The file dialog of request, not yet shown: its title, filter, default suffix and initial
// name; a save dialog asks before replacing a file, an open dialog takes only an existing one.
std::unique_ptr<QFileDialog> make_file_dialog(const Request& request);

// Shows the dialog modally. kClosed with the chosen full path in *path, or kCancelled.
int run_file_dialog(const Request& request, QString* path);

// The program: parses argv before Qt sees it (Qt would take words such as "-style" for its own
// options), then shows the box or the dialog. Its exit status is one of command_line.h's.
int helper_main(int argc, char** argv);

}  // namespace volmik::dialog
