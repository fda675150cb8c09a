#pragma once
// One QApplication for the whole test program (tests of one binary may run in one process).
// Widgets render on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>

namespace tovrin::test {

inline void ensureQtApp() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "glow_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the program ends
}

}  // namespace tovrin::test
