/*
 * Tests for a usable X server by opening a connection and closing it again at once.
 */
#include "desktop/display.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace tovrin::desktop {

bool displayReachable(std::string* why) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (why) *why = "no X display (DISPLAY is not set)";
    return false;
  }
  xcb_connection_t* c = xcb_connect(display, nullptr);
  // xcb_connect returns an object even on failure, so the error state decides.
  const bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  if (!ok && why) *why = std::string("cannot open the X display \"") + display + "\"";
  return ok;
}

}  // namespace tovrin::desktop
