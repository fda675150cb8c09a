#pragma once
// Key events to another program's own window. Each event is a KeyPress or KeyRelease sent with
// SendEvent to one top-level window of the target process, carrying the modifier state, so a
// key never lands in whatever window happens to have the focus and the target does not have to
// be the active program. The poster keeps its own X connection (not the toolkit's), so it can
// be used from a background thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace tovrin::desktop {

struct KeyStroke {
  std::uint32_t keycode = 0;   // X keycode, 8..255
  bool press = true;           // KeyPress, else KeyRelease
  std::uint16_t state = 0;     // X modifier state: the modifiers in force before this event
  bool operator==(const KeyStroke&) const = default;
};

class KeyPoster {
 public:
  // A poster on its own connection to $DISPLAY; null when no display can be reached.
  static std::unique_ptr<KeyPoster> open();
  ~KeyPoster();
  KeyPoster(const KeyPoster&) = delete;
  KeyPoster& operator=(const KeyPoster&) = delete;

  // The window that should receive keys for `pid`: the active window when `pid` owns it, else
  // the front-most mapped client window of `pid` (front to back from the window manager's
  // stacking list), else any of its client windows (a minimised program). None when `pid` has
  // no client window. Owners come from the X-Resource extension, _NET_WM_PID as a fallback.
  std::optional<std::uint32_t> targetWindow(pid_t pid);
  // The process owning the active window, or 0.
  pid_t activeWindowPid();
  // Sends the strokes in order and flushes once. False when the connection is broken.
  bool send(std::uint32_t window, const std::vector<KeyStroke>& strokes);
  // The connection broke (the server went away); the poster is then useless.
  bool broken() const;

 private:
  explicit KeyPoster(xcb_connection_t* connection, int screen);
  pid_t windowPid(std::uint32_t window);
  std::vector<std::uint32_t> windowList(std::uint32_t atom);
  std::uint32_t activeWindow();
  void drainEvents();

  xcb_connection_t* c_;
  std::uint32_t root_ = 0;
  std::uint32_t atomActive_ = 0, atomStacking_ = 0, atomClientList_ = 0, atomPid_ = 0;
  bool haveRes_ = false;
  // The last active window whose owner was looked up, and that owner.
  std::uint32_t knownActive_ = 0;
  pid_t knownActivePid_ = 0;
};

}  // namespace tovrin::desktop
