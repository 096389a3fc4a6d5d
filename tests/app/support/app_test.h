// What every test program of vindrel needs before the first window: the offscreen platform, a
// private runtime folder (the library admits one process per runtime folder, and ctest runs
// tests side by side) and an empty working directory, so that the lamp pictures come from the
// shipped folder unless a test puts its own there.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#define VINDREL_TEST_MAIN(TestClass)                                                             \
  int main(int argc, char** argv) {                                                              \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QTemporaryDir runtime_dir;                                                                   \
    QTemporaryDir work_dir;                                                                      \
    qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());                                \
    QDir::setCurrent(work_dir.path());                                                           \
    QApplication app(argc, argv);                                                                \
    TestClass test;                                                                              \
    return QTest::qExec(&test, argc, argv);                                                      \
  }
