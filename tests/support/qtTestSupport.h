#pragma once
// One Qt test support for every desktop test: the test program's one QApplication, waits with a
// limit that keep Qt's event loop running (eventually, pumpEvents), and rendering a widget for
// pixel probes.
//
// CTest runs each discovered case in its own process, but a test binary run by hand runs every
// case in one: the application is created once, on the platform the first caller asks for, and
// a later caller asking for another platform gets null (and skips).
#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <string>

#include "harness.h"

namespace tovrin::test {

// The one QApplication of this test program, created on first use on Qt platform `platform`
// ("offscreen" draws without a display; "xcb" needs `display`, or DISPLAY). Null when Qt
// already runs on another platform in this process.
QApplication* qtApp(const std::string& platform = "offscreen", const std::string& display = {});

// eventually and pumpEvents (harness.h) run Qt's event loop between their checks once the
// application exists.

// The widget and its children on a transparent ARGB32 image of the widget's size.
QImage render(QWidget* widget);

// The widget with its graphics effect (a shadow, a fade) on a transparent image, unpremultiplied.
// A child's effect is drawn by its parent, so a child is rendered as part of its parent and cut
// out; `margin` keeps that much of the surroundings on each side.
QImage renderTransparent(QWidget* widget, int margin = 0);

// Advances a virtual clock `steps` times by `step_s` and runs Qt's pending events (paints,
// layouts, deferred deletions) after each step, as frames of the real clock would.
template <class VirtualClock>
void advanceWithEvents(VirtualClock& clock, int steps, double step_s) {
  for (int i = 0; i < steps; ++i) {
    clock.advance(step_s);
    QCoreApplication::processEvents();
  }
}

// Where pictures for a person to look at go: <build>/ui-shots/<name>.png (the folder is made).
QString shotPath(const QString& name);

}  // namespace tovrin::test

// At the top of a test that draws offscreen: skips when Qt already runs on another platform.
#define TOVRIN_OFFSCREEN_APP()                                                     \
  do {                                                                             \
    if (!::tovrin::test::qtApp("offscreen"))                                       \
      GTEST_SKIP() << "Qt already runs on another platform in this process";       \
  } while (0)
