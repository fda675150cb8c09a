#pragma once
// How the installer ends from its last screen: the window sinks 14 px while it fades out over
// 0.34 s (the cubic Bézier 0.4, 0, 1, 1), and the program quits when the fade ends, through its
// normal quit path. The window's opacity shows only under a compositing window manager; the
// move shows everywhere.
#include <functional>

#include "ui/Clock.h"
#include "ui/Curves.h"

class QWidget;

namespace tovrin::installer {

inline constexpr double kClosingFadeDuration_s = 0.34;
inline constexpr ui::CubicBezier kClosingFadeCurve{0.4, 0, 1, 1};
inline constexpr int kClosingFadeDrop = 14;  // px, downwards

// The program's quit path, which the start-up sets (it may hold the quit back while a script
// runs); until then QCoreApplication::quit(). Main thread only.
void setQuitAction(std::function<void()> quit);
void requestQuit();

// Fades `window` out and moves it down over the fade, then calls `quit`. Without a window, calls
// `quit` at once. A call for a window that is already fading changes nothing (one quit). If the
// window goes away during the fade, nothing more happens. Returns at once.
void fadeOutAndQuit(ui::Clock& clock, QWidget* window, std::function<void()> quit);

// Whether `window` is fading out towards the quit.
bool fadingOut(const QWidget* window);

// The same on the program's clock for its key window, else its main window (the first visible
// top-level window), ending in requestQuit().
void fadeOutAndQuit();

}  // namespace tovrin::installer
