#pragma once
// Waits until the window manager of a fresh X session really manages windows. openbox
// announces itself on the root window before it handles its first map requests, and a window
// mapped in that gap stays unmanaged. A probe window is mapped (again, if need be) until the
// window manager has reparented it into a frame, then destroyed. Header-only, xcb.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovrin::test {

inline bool waitForWindowManager(const std::string& display, int timeoutMs = 5000) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) { xcb_disconnect(c); return false; }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool managed = false;
  while (!managed && std::chrono::steady_clock::now() < deadline) {
    uint32_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    for (int i = 0; i < 20 && !managed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
      managed = r && r->parent != screen->root;
      std::free(r);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
  }
  xcb_disconnect(c);
  return managed;
}

}  // namespace tovrin::test
