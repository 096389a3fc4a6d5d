/*
 * Turns the helper's arguments into a Request, shows the box or file dialog it describes, and
 * reports the outcome as an exit status, with a chosen path on stdout. helper_main drives it in a
 * fixed order: parse, settle the Qt platform, construct QApplication, then run one dialog. The
 * make_ functions build a widget without showing it; show_message_box and run_file_dialog tie it
 * to the caller's window through belong_to and block in exec() until the user is done. Bad
 * arguments end the run before any Qt application exists.
 */
#include "dialog.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>

#include <cstdio>
#include <iterator>
#include <utility>

namespace volmik::dialog {

namespace {

// A window id in decimal, as X11 has them: 1 to 2^32 - 1.
bool parse_window(const std::string& text, unsigned long* window) {
  // Ten digits are enough for 4294967295 and keep stoull below from overflowing, which would
  // throw. Signs and spaces, which stoull would accept, are refused here too.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long id = std::stoull(text);
  // Ten digits can still exceed 32 bits: 4294967296 passes the check above and stops here.
  if (id == 0 || id > 0xFFFFFFFFull) return false;
  *window = static_cast<unsigned long>(id);
  return true;
}

}  // namespace

std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<Request> {
    *error = why;
    return std::nullopt;
  };
  if (args.empty()) return fail("no command given");
  const std::string& command = args[0];
  std::vector<std::string> options;
  if (command == kMessage) {
    options.assign(std::begin(kMessageOptions), std::end(kMessageOptions));
  } else if (command == kOpen || command == kSave) {
    options.assign(std::begin(kFileOptions), std::end(kFileOptions));
  } else {
    return fail("unknown command '" + command + "'");
  }

  Request request{command, {}, {}, {}, {}, {}};
  // Points into request, so a value found in the loop lands directly in its member. The table
  // covers both kinds of dialog; options decides which names the verb may use.
  const std::pair<const char*, QString*> fields[] = {{kTitle, &request.title},
                                                     {kText, &request.text},
                                                     {kFilter, &request.filter},
                                                     {kSuffix, &request.suffix},
                                                     {kName, &request.name}};
  std::vector<bool> seen(options.size(), false);
  bool owned = false;
  // Steps by option and value: for message --title A --text -b, i is 1, then 3, and "-b" is never
  // looked at as an option.
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    // Handled apart from options, because the check for missing ones at the end would otherwise
    // demand it.
    if (option == kTransientFor) {
      if (owned) return fail(option + " given twice");
      if (i + 1 >= args.size()) return fail(option + " needs a value");
      if (!parse_window(args[i + 1], &request.owner)) {
        return fail(option + " needs an X11 window id, not '" + args[i + 1] + "'");
      }
      owned = true;
      continue;
    }
    // options.size() stands for "not found", as no valid index reaches it.
    size_t which = options.size();
    for (size_t o = 0; o < options.size(); ++o) {
      if (options[o] == option) which = o;
    }
    if (which == options.size()) return fail("unknown argument '" + option + "'");
    if (seen[which]) return fail(option + " given twice");
    if (i + 1 >= args.size()) return fail(option + " needs a value");
    seen[which] = true;
    for (const auto& [name, field] : fields) {
      if (option == name) *field = from_caller_bytes(args[i + 1]);
    }
  }
  for (size_t o = 0; o < options.size(); ++o) {
    if (!seen[o]) return fail(options[o] + " is missing");
  }
  if (command != kMessage && !request.filter.contains(QLatin1Char(kFilterSeparator))) {
    return fail(std::string(kFilter) + " must be LABEL" + kFilterSeparator + "PATTERN");
  }
  return request;
}

QString from_caller_bytes(const std::string& bytes) {
  // Stateless makes a sequence cut off at the end an error instead of input held back for a next
  // call. A lone byte 0xE4 therefore falls through to Latin-1 and becomes "ä".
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

std::unique_ptr<QWindow> belong_to(QWidget* window, unsigned long owner) {
  // The id names a window only to an X11 connection, so other platforms leave the box unowned.
  if (owner == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  std::unique_ptr<QWindow> caller(QWindow::fromWinId(static_cast<WId>(owner)));
  if (caller == nullptr) return nullptr;
  // A widget not yet shown has no native window, and windowHandle() would be null; winId() forces
  // its creation.
  window->winId();  // the window of its own that the hint goes on
  window->windowHandle()->setTransientParent(caller.get());
  return caller;
}

int show_message_box(const Request& request) {
  auto box = make_message_box(request);
  // Must stay a named variable: a discarded result would destroy the QWindow, and the transient
  // link with it, before exec() runs.
  const auto caller = belong_to(box.get(), request.owner);
  box->exec();  // closing the window counts as OK, as the box has nothing else to answer
  return kClosed;
}

std::unique_ptr<QFileDialog> make_file_dialog(const Request& request) {
  auto dialog = std::make_unique<QFileDialog>();
  const bool save = request.command == kSave;
  dialog->setWindowTitle(request.title);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  // Splits at the last bar, so a label may contain one: "A|B|*.RAW" becomes "A|B (*.RAW)".
  // parse_arguments has already refused a filter with no bar.
  const qsizetype bar = request.filter.lastIndexOf(QLatin1Char(kFilterSeparator));
  dialog->setNameFilter(request.filter.left(bar) + " (" + request.filter.mid(bar + 1) + ")");
  dialog->setDefaultSuffix(request.suffix);
  if (!request.name.isEmpty()) dialog->selectFile(request.name);
  return dialog;
}

int run_file_dialog(const Request& request, QString* path) {
  auto dialog = make_file_dialog(request);
  const auto caller = belong_to(dialog.get(), request.owner);
  // An accepted dialog with no selection counts as cancelled, since first() needs a non-empty
  // list. *path is then left unchanged.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return kCancelled;
  *path = dialog->selectedFiles().first();
  return kClosed;
}

int helper_main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "volmik-dialog";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string error;
  const auto request = parse_arguments(args, &error);
  if (!request) {
    std::fprintf(stderr, "volmik-dialog: %s\n%s", error.c_str(), kUsage);
    return kBadArguments;
  }
  // The caller's window is an X11 one: the box goes on that display too (through XWayland on
  // a Wayland desktop), unless the user chose otherwise.
  if (request->owner != 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    // Has to precede QApplication, whose constructor picks the platform; belong_to later acts only
    // if that is xcb.
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // QApplication keeps a reference to the count and uses the array, so both must outlive it. Only
  // the program name is passed on.
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  if (request->command == kMessage) return show_message_box(*request);
  QString path;
  const int status = run_file_dialog(*request, &path);
  if (status == kClosed) {
    // The path's own bytes, as the library passes them on to its caller.
    const QByteArray bytes = QFile::encodeName(path);
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace volmik::dialog
