#pragma once
// Other programs' windows and the screens, as the window server sees them. No Qt here.
//
// `windows()` lists the on-screen (viewable) top-level windows front to back, desktop windows
// left out. Each entry is what the server told about one window; a field the window does not
// have, or that could not be read, is empty, and callers skip what they cannot use. A window
// that vanishes while it is being read is simply missing from the list.
//
// Layers stand in for window levels and are derived from the window's EWMH type and state:
// see the constants below.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "desktop/geometry.h"

namespace tovrin::desktop {

// Layers, ordered like window levels (higher is in front).
inline constexpr std::int64_t kBelowLayer = -1;       // _NET_WM_STATE_BELOW
inline constexpr std::int64_t kNormalLayer = 0;       // normal, utility, toolbar, splash, dialog
inline constexpr std::int64_t kFloatingLayer = 3;     // _NET_WM_STATE_ABOVE
// _NET_WM_STATE_MODAL, or a dialog transient for another window of its own program (toolkits
// other than Qt block their program with a grab and leave the modal state unset)
inline constexpr std::int64_t kModalPanelLayer = 8;
inline constexpr std::int64_t kDockLayer = 20;        // _NET_WM_WINDOW_TYPE_DOCK
inline constexpr std::int64_t kPopupLayer = 101;      // menus, tooltips, override-redirect

// The layer of modal panels (dialogs that block their program).
constexpr std::int64_t modalPanelLayer() { return kModalPanelLayer; }

struct WindowInfo {
  std::optional<std::int64_t> number;   // the client window's id
  std::uint32_t frameWindow = 0;        // the top-level (window manager frame) holding it
  std::optional<pid_t> pid;             // owner process
  std::optional<std::int64_t> layer;
  std::optional<Rect> frame;            // the frame, decorations included, root coordinates
  std::string ownerName;                // WM_CLASS instance ("" when absent)
  std::string ownerClass;               // WM_CLASS class ("" when absent)
  bool operator==(const WindowInfo&) const = default;
};

struct Screen {
  std::string id;        // output name, e.g. "DP-1" (QScreen::name() on X11)
  Rect frame;            // root coordinates
  Rect visibleFrame;     // frame minus panels and docks
  // The same screen: ids equal (a screen keeps its identity when its areas change).
  bool sameScreen(const Screen& o) const { return id == o.id; }
  bool operator==(const Screen&) const = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // On-screen top-level windows, front to back, desktop windows excluded. Empty when the
  // server cannot be reached or the connection broke.
  virtual std::vector<WindowInfo> windows() = 0;
  // Screens, the primary first. Empty when none can be read.
  virtual std::vector<Screen> screens() = 0;
  // Both, read together (the X11 window system asks for the screens in the same round trips
  // as for the windows, so a reading that needs both costs no more than the windows alone).
  struct Reading {
    std::vector<WindowInfo> windows;
    std::vector<Screen> screens;
  };
  virtual Reading windowsAndScreens() { return {windows(), screens()}; }
  // Asks the window manager to activate the window (raise and focus it) as a pager or task
  // bar would. False when the request could not be sent.
  virtual bool activateWindow(std::int64_t number) = 0;
  // The window the window manager says is active, if any.
  virtual std::optional<std::int64_t> activeWindow() = 0;
};

// Activates the front-most on-screen window of `pid` that lies in a normal, floating or modal
// layer. False when the program has none or the request failed.
bool activateProgram(WindowSystem& ws, pid_t pid);

}  // namespace tovrin::desktop
