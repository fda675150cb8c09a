#pragma once
// Locks a layout group on an X server's core keyboard, as a group-switch key does (the
// server's map must have that many groups, e.g. after `setxkbmap -layout us,fr`). Header only:
// the tests that use it link xcb and xcb-xkb.
#include <cstdlib>
#include <string>
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace tovrin::test {

inline bool lockKeyboardGroup(const std::string& display, unsigned group) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = !xcb_connection_has_error(c);
  if (ok) {
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
    ok = use && use->supported;
    std::free(use);
  }
  if (ok) {
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_xkb_latch_lock_state_checked(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, static_cast<std::uint8_t>(group), 0, 0, 0));
    ok = error == nullptr;
    std::free(error);
  }
  xcb_disconnect(c);
  return ok;
}

}  // namespace tovrin::test
