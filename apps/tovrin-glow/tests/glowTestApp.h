#pragma once
// One QApplication per test process (CTest runs each case in its own process): on Qt's
// offscreen platform for drawing and logic, on X11 for cases with a private X server.
#include <QApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <string>

namespace tovrin::glow::test {

// Null when this process already runs Qt on another platform (the caller skips).
inline QApplication* qtApp(const std::string& platform, const std::string& display = {}) {
  static int argc = 1;
  static char name[] = "glow_test";
  static char* argv[] = {name, nullptr};
  if (qApp) {
    return QGuiApplication::platformName().toStdString() == platform
               ? qobject_cast<QApplication*>(qApp)
               : nullptr;
  }
  qputenv("QT_QPA_PLATFORM", platform.c_str());
  if (!display.empty()) qputenv("DISPLAY", display.c_str());
  return new QApplication(argc, argv);
}

}  // namespace tovrin::glow::test

#define GLOW_OFFSCREEN_APP()                                                          \
  do {                                                                                \
    if (!tovrin::glow::test::qtApp("offscreen"))                                      \
      GTEST_SKIP() << "Qt already runs on another platform in this process";          \
  } while (0)
