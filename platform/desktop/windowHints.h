#pragma once
// Window hints on X11 for our own windows: stacking levels, every workspace, out of the taskbar
// and pager, click-through, bounding shapes, restacking an overlay directly above another program's window, and whether
// a compositing manager runs.
//
// The connection belongs to the caller (a Qt program hands down the one its platform plugin
// uses, so our requests are ordered with the toolkit's own). Atoms are interned once, all at
// construction. States of a mapped, managed window are asked of the window manager with EWMH
// client messages; an unmapped window gets the properties set directly, which the window
// manager reads when the window is mapped.
//
// Windows vanish at any time: a request on a window that is gone fails quietly and the
// function reports false where it returns a result.
#include <cstdint>
#include <unordered_map>
#include <vector>

struct xcb_connection_t;

namespace tovrin::desktop {

using XWindowId = uint32_t;

struct ShapeRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ShapeRect&) const = default;
};

enum class StackLevel {
  normal,        // no special state
  floating,      // _NET_WM_STATE_ABOVE
  aboveDialogs,  // _NET_WM_STATE_ABOVE, and raised over the windows of its layer
};

class WindowHints {
 public:
  // `screen` is the screen number whose root window receives the client messages; -1 takes
  // the default screen of $DISPLAY.
  explicit WindowHints(xcb_connection_t* connection, int screen = -1);
  WindowHints(const WindowHints&) = delete;
  WindowHints& operator=(const WindowHints&) = delete;

  // False when the connection is unusable (broken, or null).
  bool ok() const { return ok_; }

  void setLevel(XWindowId window, StackLevel level);
  // _NET_WM_DESKTOP 0xFFFFFFFF together with _NET_WM_STATE_STICKY (on), or back to the current
  // desktop without the sticky state (off).
  void setEveryWorkspace(XWindowId window, bool on);
  // Moves a window of ours that no window manager frames (override-redirect) to x, y (root
  // coordinates), without waiting for an answer.
  void moveWindow(XWindowId window, int x, int y);
  // Says that a window of ours that no window manager frames (override-redirect) has no frame:
  // _NET_FRAME_EXTENTS 0, 0, 0, 0. Toolkits read it for the frame's margins after every move
  // and otherwise walk the window tree to work them out.
  void setNoFrame(XWindowId window);
  // Out of the taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER), or back in.
  void setSkipTaskbar(XWindowId window, bool on);
  // An empty input shape lets every click through to the windows below; off restores the
  // default input shape.
  void setClickThrough(XWindowId window, bool on);
  // Limits what the window shows to the given rectangles (window coordinates); an empty list
  // shows nothing. clearBoundingShape restores the plain rectangle.
  void setBoundingShape(XWindowId window, const std::vector<ShapeRect>& rects);
  void clearBoundingShape(XWindowId window);

  // Restacks `window` (an override-redirect root child) directly above the window manager's
  // frame of `client` (or above `client` itself when it is a root child). The frame is looked
  // up once per client and again when the stacking request fails. False when either window is
  // gone or has no frame under the root.
  bool restackAbove(XWindowId window, XWindowId client);
  // The same with the frame already known (a root child), sent without waiting for the
  // server's answer (a failure is dropped quietly). False only without a connection or ids.
  bool restackAboveFrame(XWindowId window, XWindowId frame);
  // The root child holding `client` (its frame), 0 when the window is gone.
  XWindowId frameOf(XWindowId client);

  // Whether some client owns _NET_WM_CM_S<screen>, the compositing manager's selection.
  bool compositorRunning();

  void flush();

 private:
  enum Atom : int {
    kNetWmState, kNetWmStateAbove, kNetWmStateSticky, kNetWmDesktop, kNetCurrentDesktop,
    kNetRestackWindow, kNetWmStateSkipTaskbar, kNetWmStateSkipPager, kNetFrameExtents, kNetCm, kAtomCount
  };
  bool isMapped(XWindowId window);
  void changeState(XWindowId window, bool add, uint32_t state1, uint32_t state2 = 0);
  void sendToRoot(XWindowId window, uint32_t type, const uint32_t (&data)[5]);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  bool ok_ = false;
  uint32_t atoms_[kAtomCount] = {};
  std::unordered_map<XWindowId, XWindowId> frames_;
};

}  // namespace tovrin::desktop
