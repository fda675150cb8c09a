#pragma once
// Window hints for our own Qt windows on X11: stacking level, every workspace, click-through,
// bounding shape, and restacking an overlay directly above another program's window.
//
// A window's state is asked of the window manager while the window is shown, never through
// QWidget::setWindowFlags (which destroys and recreates a shown window). Each call makes sure
// the widget has its native window. Off X11 (Qt's offscreen platform in tests) every call does
// nothing and the queries answer false.
#include <QPoint>
#include <QRegion>

#include <cstdint>

class QWidget;

namespace tovrin::desktop {
class WindowHints;
}

namespace tovrin::ui {

enum class StackLevel {
  normal,        // nothing special
  floating,      // above ordinary windows (_NET_WM_STATE_ABOVE)
  aboveDialogs,  // above ordinary windows and raised over dialogs already shown
};

// True when the program runs on Qt's X11 platform with a live connection.
bool onX11();

void setStackLevel(QWidget* window, StackLevel level);
// On every workspace (all desktops, sticky) or back to the current one.
void setOnEveryWorkspace(QWidget* window, bool on);
// Moves a shown window that bypasses the window manager, as one request to the server: Qt
// learns the new position from the server's notice, and skips the size hints and the rest of
// QWidget::move's work. False when it cannot (not on X11, not shown): move it the Qt way then.
bool moveBypassingWindow(QWidget* window, QPoint topLeft);
// Says that a window that bypasses the window manager has no frame, which spares Qt several
// round trips to the server after every move of it (it asks for the frame's margins).
void setNoFrame(QWidget* window);
// Out of the taskbar and the pager (an accessory window, not an application's), or back in.
void setSkipTaskbar(QWidget* window, bool on);
// Clicks pass through the window to whatever lies below (an empty input shape).
void setClickThrough(QWidget* window, bool on);
// What the window shows, in its own coordinates; clearBoundingShape shows all of it again.
void setBoundingShape(QWidget* window, const QRegion& region);
void clearBoundingShape(QWidget* window);
// Puts an override-redirect window directly above the frame of another program's window
// (`client`, that program's window id). False when either window is gone.
// `frame`, when known, is the window manager's frame of `client`: then the request is sent
// without waiting for an answer (for a poll), else the frame is looked up (and remembered).
bool restackAbove(QWidget* overlay, uint32_t client, uint32_t frame = 0);
// Whether a compositing manager runs (someone owns _NET_WM_CM_S<screen>), which translucent
// windows need: without one their transparent pixels show black.
bool compositingManagerRunning();

// The hints object on Qt's own X connection (null off X11), for callers that batch requests.
desktop::WindowHints* nativeHints();

}  // namespace tovrin::ui
