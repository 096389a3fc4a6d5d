#include "dialog.h"

#include <QApplication>
#include <QStringDecoder>

#include <cstdio>

namespace volmik::dialog {

std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<Request> {
    *error = why;
    return std::nullopt;
  };
  if (args.empty()) return fail("no command given");
  if (args[0] != "message") return fail("unknown command '" + args[0] + "'");

  Request request{args[0], {}, {}};
  bool have_title = false, have_text = false;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    bool* seen = option == "--title" ? &have_title : option == "--text" ? &have_text : nullptr;
    if (!seen) return fail("unknown argument '" + option + "'");
    if (*seen) return fail(option + " given twice");
    if (i + 1 >= args.size()) return fail(option + " needs a value");
    *seen = true;
    (option == "--title" ? request.title : request.text) = from_caller_bytes(args[i + 1]);
  }
  if (!have_title) return fail("--title is missing");
  if (!have_text) return fail("--text is missing");
  return request;
}

QString from_caller_bytes(const std::string& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (utf8.hasError())
    text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

std::unique_ptr<QMessageBox> make_message_box(const Request& request) {
  auto box = std::make_unique<QMessageBox>();
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(request.title);
  // The caller's text as it stands: "<b>" is not markup here.
  box->setTextFormat(Qt::PlainText);
  box->setText(request.text);
  box->setStandardButtons(QMessageBox::Ok);
  box->setDefaultButton(QMessageBox::Ok);
  box->setEscapeButton(QMessageBox::Ok);
  return box;
}

int show_message_box(const Request& request) {
  auto box = make_message_box(request);
  box->exec();  // closing the window counts as OK, as the box has nothing else to answer
  return 0;
}

int helper_main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "volmik-dialog";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string error;
  const auto request = parse_arguments(args, &error);
  if (!request) {
    std::fprintf(stderr,
                 "volmik-dialog: %s\nusage: volmik-dialog message --title TITLE --text TEXT\n",
                 error.c_str());
    return 2;
  }
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  return show_message_box(*request);
}

}  // namespace volmik::dialog
