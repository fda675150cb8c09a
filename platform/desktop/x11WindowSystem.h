#pragma once
// The window list read from an X server through xcb.
//
// Stacking comes from _NET_CLIENT_LIST_STACKING (clients bottom to top) when a window manager
// publishes it, else from QueryTree of the root (root children bottom to top, the client being
// the child itself or the first descendant with WM_STATE; a root child without one is kept as
// its own client, e.g. an override-redirect popup). Frames are the geometry of each client's
// root child (the window manager's frame), in root coordinates. The owner's pid comes from the
// X-Resource extension (the server's record of the client's connection), _NET_WM_PID only when
// the server gives none. A window of type dialog transient for another window of its own
// program (the same connection, or the same owner) is a modal panel even without the modal
// state. Each poll sends all its requests before reading any reply.
//
// An X error about a window that vanished means "gone". A connection that cannot be made or
// breaks gives empty lists from then on; nothing here ends the program.
#include <memory>
#include <string>

#include "desktop/windowSystem.h"

namespace tovrin::desktop {

class X11WindowSystem final : public WindowSystem {
 public:
  // Connects to `display` (":N"; empty: $DISPLAY). Check connected().
  explicit X11WindowSystem(const std::string& display = {});
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  // False when the connection could not be made or has broken.
  bool connected() const;
  // Whether the server offers X-Resource client ids (pids from the server).
  bool hasXRes() const;

  std::vector<WindowInfo> windows() override;
  std::vector<Screen> screens() override;
  Reading windowsAndScreens() override;
  bool activateWindow(std::int64_t number) override;
  std::optional<std::int64_t> activeWindow() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// This process's shared window system on $DISPLAY, connected on first use.
WindowSystem& systemWindowSystem();

}  // namespace tovrin::desktop
