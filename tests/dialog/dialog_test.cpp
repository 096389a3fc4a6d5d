// The dialog helper: its command line, the box it builds, and the program as a process.
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "dialog.h"

using volmik::dialog::Request;

// Exercises the helper at three levels: its argument parser, the message box and file dialog
// objects it builds, and the finished program run through QProcess. The parser tests call it
// in-process and look at the returned Request or the error text. The tests that show a modal
// dialog block inside the call, so they first start a timer that finds the active modal widget and
// answers it from the dialog's own event loop. The tests share no state, so their order does not
// matter.
class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once per
  // row, so the two must be renamed together.
  void parsesTheCommandLine_data();
  void parsesTheCommandLine();
  void takesTheOwnerWindow();
  void decodesTheCallersBytes();
  void theBoxShowsTextTitleIconAndOneOkButton();
  void clickingOkEndsTheBoxWithZero();
  void badArgumentsExitWithTwo();
  void theProgramKeepsDashedTextsFromQt();
  void parsesTheFileDialogs();
  void theFileDialogsOfferRawFiles();
  void theOpenDialogGivesTheChosenPathOrACancel();
};

using ArgList = std::vector<std::string>;
// Lets a QVariant hold the list, which addColumn and QFETCH need; it has to come before their
// first use.
Q_DECLARE_METATYPE(ArgList)

void DialogTest::parsesTheCommandLine_data() {
  QTest::addColumn<ArgList>("args");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  auto ok = [](const char* name, ArgList args, QString title, QString text) {
    QTest::newRow(name) << args << true << title << text;
  };
  // A row must fill all four columns; the empty title and text are placeholders that the test does
  // not read when ok is false.
  auto bad = [](const char* name, ArgList args) {
    QTest::newRow(name) << args << false << QString() << QString();
  };
  ok("plain", {"message", "--title", "T", "--text", "X"}, "T", "X");
  ok("options in either order", {"message", "--text", "X", "--title", "T"}, "T", "X");
  ok("text beginning with a dash", {"message", "--title", "T", "--text", "-x"}, "T", "-x");
  // The word after an option is its value whatever it looks like: here the title is "--text" and
  // the text is "--title".
  ok("values that look like options", {"message", "--title", "--text", "--text", "--title"},
     "--text", "--title");
  ok("Qt option words", {"message", "--title", "-style", "--text", "-platform"}, "-style",
     "-platform");
  ok("line feed", {"message", "--title", "T", "--text", "a\nb"}, "T", "a\nb");
  // An empty value is still a value; only a missing one is refused, as in the "value missing" row
  // below.
  ok("empty values", {"message", "--title", "", "--text", ""}, "", "");
  bad("nothing", {});
  bad("unknown command", {"mesage", "--title", "T", "--text", "X"});
  bad("file dialog without its options", {"open", "--title", "T"});
  // Complete for a file dialog but for --text, so that option alone must cause the refusal.
  bad("text in a file dialog",
      {"save", "--title", "T", "--text", "X", "--filter", "a|b", "--suffix", "RAW", "--name", ""});
  // The filter "ab" lacks the bar that parts description from pattern, as in "a|b".
  bad("filter without pattern",
      {"open", "--title", "T", "--filter", "ab", "--suffix", "RAW", "--name", ""});
  bad("text missing", {"message", "--title", "T"});
  bad("title missing", {"message", "--text", "X"});
  bad("value missing", {"message", "--title", "T", "--text"});
  bad("unknown option", {"message", "--title", "T", "--text", "X", "--icon", "warning"});
  bad("option twice", {"message", "--title", "T", "--text", "X", "--text", "Y"});
  bad("stray word", {"message", "--title", "T", "--text", "X", "extra"});
  bad("joined value", {"message", "--title=T", "--text", "X"});
  // 0 is refused because a Request uses it for "no owner"; 4294967296 is one more than the largest
  // 32-bit number, 4294967295, which takesTheOwnerWindow expects to pass.
  for (const char* window : {"0", "x1", "-5", "4294967296", ""}) {
    QTest::newRow(qPrintable(QStringLiteral("owner window '%1'").arg(window)))
        << ArgList{"message", "--title", "T", "--text", "X", "--transient-for", window} << false
        << QString() << QString();
  }
  bad("owner window twice",
      {"message", "--title", "T", "--text", "X", "--transient-for", "7", "--transient-for", "7"});
  bad("owner window without its value",
      {"message", "--title", "T", "--text", "X", "--transient-for"});
}

// The caller's window the box belongs to, for a box and a file dialog; none when left out.
void DialogTest::takesTheOwnerWindow() {
  std::string error;
  const auto box = volmik::dialog::parse_arguments(
      {"message", "--transient-for", "4194309", "--title", "T", "--text", "X"}, &error);
  QVERIFY2(box.has_value(), error.c_str());
  QCOMPARE(box->owner, 4194309ul);
  // The list comes from file_arguments, so writing the number and reading it back are checked
  // together, at the 32-bit limit.
  const auto dialog = volmik::dialog::parse_arguments(
      volmik::dialog::file_arguments(true, "T", "L", "*.RAW", "RAW", "", 4294967295ul), &error);
  QVERIFY2(dialog.has_value(), error.c_str());
  QCOMPARE(dialog->owner, 4294967295ul);
  const auto none =
      volmik::dialog::parse_arguments(volmik::dialog::message_arguments("T", "X"), &error);
  QVERIFY2(none.has_value(), error.c_str());
  QCOMPARE(none->owner, 0ul);
}

void DialogTest::parsesTheCommandLine() {
  QFETCH(ArgList, args);
  QFETCH(bool, ok);
  std::string error;
  const auto request = volmik::dialog::parse_arguments(args, &error);
  // QCOMPARE leaves the function on a mismatch, so request is not dereferenced below when it is
  // empty.
  QCOMPARE(request.has_value(), ok);
  if (ok) {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QCOMPARE(request->title, title);
    QCOMPARE(request->text, text);
  } else {
    QVERIFY(!error.empty());
  }
}

void DialogTest::decodesTheCallersBytes() {
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // "\x9fe" would be read as one escape.
  QCOMPARE(volmik::dialog::from_caller_bytes("Gr\xc3\xbc\xc3\x9f"
                                             "e"),
           QString::fromUtf8("Grüße"));
  // The same word with one byte per letter, fc and df. These bytes are not valid UTF-8, so the
  // decoder has to fall back to a single-byte reading.
  QCOMPARE(volmik::dialog::from_caller_bytes("Gr\xfc\xdf"
                                             "e"),
           QString::fromUtf8("Grüße"));
}

void DialogTest::theBoxShowsTextTitleIconAndOneOkButton() {
  const auto box = volmik::dialog::make_message_box(
      Request{"message", "VOLMIK32.DLL", "Gefundene Hardware: \n<b>Sios</b> an COM2"});
  QCOMPARE(box->windowTitle(), QString("VOLMIK32.DLL"));
  QCOMPARE(box->icon(), QMessageBox::Information);
  QCOMPARE(box->text(), QString("Gefundene Hardware: \n<b>Sios</b> an COM2"));
  QCOMPARE(box->buttons().size(), qsizetype(1));
  QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
  // Shown as plain text: the tags are part of what the user reads.
  box->show();
  // The box keeps its text in an inner label, found here by its content. Without this flag the
  // loop would pass even if no label matched.
  bool found = false;
  for (const auto* label : box->findChildren<QLabel*>()) {
    if (label->text() == box->text()) {
      found = true;
      QCOMPARE(label->textFormat(), Qt::PlainText);
    }
  }
  QVERIFY(found);
}

void DialogTest::clickingOkEndsTheBoxWithZero() {
  bool clicked = false;
  QTimer poll;
  connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // On a wrong text QCOMPARE leaves only the lambda, before the click; the box then stays up
      // until the fallback timer closes it and clicked stays false.
      QCOMPARE(box->text(), QString("Version 1.10"));
      clicked = true;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
  });
  poll.start(20);
  // Should the box never appear, end it anyway so that the test fails instead of hanging.
  QTimer::singleShot(20000, [] {
    if (auto* w = QApplication::activeModalWidget()) w->close();
  });
  QCOMPARE(volmik::dialog::show_message_box(Request{"message", "VOLMIK32.DLL", "Version 1.10"}), 0);
  QVERIFY(clicked);
}

void DialogTest::badArgumentsExitWithTwo() {
  for (const QStringList& args : {QStringList{}, QStringList{"message", "--title", "T"},
                                  QStringList{"save", "--text", "X"}}) {
    QProcess helper;
    helper.start(VOLMIK_DIALOG_HELPER, args);
    QVERIFY(helper.waitForFinished(20000));
    // Checked before the exit code, which means something only if the process was not ended by a
    // crash.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 2);
    QVERIFY(helper.readAllStandardError().contains("usage: volmik-dialog message"));
  }
}

// Were the words handed to Qt, "-style" and "-platform" would be taken as Qt's options and the
// helper would fail at once; it must instead show the box until it is closed.
void DialogTest::theProgramKeepsDashedTextsFromQt() {
  QProcess helper;
  helper.start(VOLMIK_DIALOG_HELPER, {"message", "--title", "-style", "--text", "-platform"});
  QVERIFY(helper.waitForStarted(20000));
  // Still running after 1.5 s counts as showing the box. Nobody can click it from this process,
  // hence the kill, and the wait after it lets the QProcess go without a running child.
  QVERIFY(!helper.waitForFinished(1500));
  helper.kill();
  QVERIFY(helper.waitForFinished(20000));
}

void DialogTest::parsesTheFileDialogs() {
  std::string error;
  const auto request = volmik::dialog::parse_arguments(
      {"save", "--name", "-style", "--suffix", "RAW", "--filter", "Kimbu-Dateien (RAW)|*.RAW",
       "--title", "Daten Sichern als ..."},
      &error);
  QVERIFY2(request.has_value(), error.c_str());
  QCOMPARE(request->command, std::string("save"));
  QCOMPARE(request->title, QString("Daten Sichern als ..."));
  // The parser keeps the filter in the caller's "description|pattern" form; make_file_dialog turns
  // it into Qt's.
  QCOMPARE(request->filter, QString("Kimbu-Dateien (RAW)|*.RAW"));
  QCOMPARE(request->suffix, QString("RAW"));
  QCOMPARE(request->name, QString("-style"));
}

// The empty braces are the text, which a file dialog does not use; the owner keeps its default.
Request file_request(const char* command, const QString& name) {
  Request r{command, "Datei Laden", {}};
  r.filter = "Kimbu-Dateien (RAW)|*.RAW";
  r.suffix = "RAW";
  r.name = name;
  return r;
}

void DialogTest::theFileDialogsOfferRawFiles() {
  QTemporaryDir dir;
  // A full path to a file that does not exist: the dialog must still start in its folder.
  const QString initial = dir.filePath("LAST.RAW");
  for (const char* command : {"open", "save"}) {
    const bool save = std::string(command) == "save";
    const auto dialog = volmik::dialog::make_file_dialog(file_request(command, initial));
    QCOMPARE(dialog->windowTitle(), QString("Datei Laden"));
    // "Kimbu-Dateien (RAW)|*.RAW" becomes the description followed by the pattern in brackets.
    QCOMPARE(dialog->nameFilters(), QStringList{"Kimbu-Dateien (RAW) (*.RAW)"});
    QCOMPARE(dialog->defaultSuffix(), QString("RAW"));
    QCOMPARE(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must allow a name that does not exist yet; opening must not.
    QCOMPARE(dialog->fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
  }
}

void DialogTest::theOpenDialogGivesTheChosenPathOrACancel() {
  QTemporaryDir dir;
  const QString file = dir.filePath("TEST.RAW");
  {
    // The file has to exist, since the open dialog accepts existing files only. The inner block
    // closes it before the dialog runs.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  for (bool accept : {true, false}) {
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        if (accept) {
          // accept() is protected in QFileDialog but public in QDialog; the virtual call through
          // the base still runs the file dialog's own version.
          static_cast<QDialog*>(d)->accept();  // as the Open button does
        } else {
          static_cast<QDialog*>(d)->reject();
        }
      }
    });
    poll.start(20);
    QTimer::singleShot(20000, [] {
      if (auto* w = QApplication::activeModalWidget()) w->close();
    });
    QString path;
    const int status = volmik::dialog::run_file_dialog(file_request("open", file), &path);
    // A chosen file gives 0 and a cancel gives 1, so the caller can tell them apart without
    // looking at path.
    QCOMPARE(status, accept ? 0 : 1);
    // Canonical paths, because the temporary folder may be reached through a symbolic link and the
    // two spellings could differ.
    if (accept) QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
  }
}

// Creates the QApplication that the boxes and dialogs need before running the slots.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
