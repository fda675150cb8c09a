#pragma once
// A private X server for one test: Xvfb on a display of its own, with openbox as the window
// manager and, on request, xcompmgr as the compositing manager. Tests that change the server's
// state (keyboard layout, stacking, focus, compositing) use one each, so they can run in
// parallel without seeing each other's windows.
#include <chrono>
#include <string>
#include <vector>

#include "childProgram.h"

namespace tovrin::test {

struct XSessionOptions {
  int width = 1280;
  int height = 800;
  bool windowManager = true;   // openbox
  bool compositor = false;     // xcompmgr
};

class XSession {
 public:
  explicit XSession(XSessionOptions options = {});
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // False when the server could not be started (the reason is in error()).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  bool ok_ = false;
  std::string error_;
  std::string display_;
  Program xvfb_, wm_, compositor_;
  void* probeConnection_ = nullptr;  // xcb_connection_t*, open while the session lives
};

// Runs a command with DISPLAY set to `display`; returns its stdout (status in *status).
std::string runOnDisplay(const std::string& display, const std::string& program,
                         const std::vector<std::string>& args, int* status = nullptr);

// A window's place on the root window and its size, in pixels.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
// The window's geometry as xdotool reports it (getwindowgeometry: for a managed window, where
// its frame lies and the client's size).
// Both readers read again while a read fails (the reader ended with an error or left a value
// out), up to `limit`; past it the test fails with the last read's output and the answer is
// zeros.
WindowGeometry windowGeometry(const std::string& display, const std::string& window,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));
// Where the window's content area lies on the root window, without the window manager's frame
// (xwininfo).
WindowGeometry clientGeometry(const std::string& display, const std::string& window,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tovrin::test
