// The dialog helper's parts: its command line, the message box it shows, and its main.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace volmik::dialog {

// What the helper was asked to show. Only "message" exists so far; the file dialogs ("open",
// "save") will add their commands and fields here.
struct Request {
  std::string command;
  QString title;
  QString text;
};

// Parses the arguments after the program name: message --title TITLE --text TEXT, options in
// any order. The word after an option is its value whatever it looks like, so a text may begin
// with "-". Nullopt with *error set when the arguments are not of that form.
std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* error);

// The caller's 8-bit text as Qt text: UTF-8 where it is valid UTF-8, else Latin-1.
QString from_caller_bytes(const std::string& bytes);

// The information box of request, not yet shown: its title, its text as plain text, one OK
// button.
std::unique_ptr<QMessageBox> make_message_box(const Request& request);

// Shows the box modally and returns the helper's exit status (0) once the user has closed it.
int show_message_box(const Request& request);

// The program: parses argv before Qt sees it (Qt would take words such as "-style" for its own
// options), then shows the box. Exit status 0 when closed, 2 for bad arguments.
int helper_main(int argc, char** argv);

}  // namespace volmik::dialog
