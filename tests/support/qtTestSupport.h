#pragma once
// One Qt test support for every desktop test: the test program's one QApplication, waits with a
// limit that keep Qt's event loop running, and rendering a widget for pixel probes.
//
// CTest runs each discovered case in its own process, but a test binary run by hand runs every
// case in one: the application is created once, on the platform the first caller asks for, and
// a later caller asking for another platform gets null (and skips).
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

namespace tovrin::test {

// The one QApplication of this test program, created on first use on Qt platform `platform`
// ("offscreen" draws without a display; "xcb" needs `display`, or DISPLAY). Null when Qt
// already runs on another platform in this process.
QApplication* qtApp(const std::string& platform = "offscreen", const std::string& display = {});

// Checks `condition` until it holds or `timeout_s` passes, running Qt's event loop in between
// (when an application exists; otherwise sleeping a little). True when it held; the condition
// is checked one last time at the deadline.
bool eventually(const std::function<bool()>& condition, double timeout_s = 10);

// Runs Qt's event loop (or sleeps, without an application) for `seconds`.
void pumpEvents(double seconds);

// The widget and its children on a transparent ARGB32 image of the widget's size.
QImage render(QWidget* widget);

}  // namespace tovrin::test

// At the top of a test that draws offscreen: skips when Qt already runs on another platform.
#define TOVRIN_OFFSCREEN_APP()                                                     \
  do {                                                                             \
    if (!::tovrin::test::qtApp("offscreen"))                                       \
      GTEST_SKIP() << "Qt already runs on another platform in this process";       \
  } while (0)
