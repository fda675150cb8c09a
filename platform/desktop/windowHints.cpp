/*
 * Turns calls on our own windows into X11 requests over the caller's xcb connection. The
 * constructor finds the root window and interns the atoms; unless all of that succeeds, ok_ stays
 * false and the calls that take a window or look for a compositor return at once. State changes go
 * through changeState, which uses isMapped to choose between a message to the window manager alone
 * and the property plus the message. Requests sent through quietly are only queued, so the public
 * setters end with flush. restackAbove waits for the server's verdict instead, and keeps the
 * frames it looked up in frames_.
 */
#include "windowHints.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tovrin::desktop {
namespace {

// xcb allocates replies with malloc, so they have to be released with free; the default deleter of
// unique_ptr would use delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// First data word of a _NET_WM_STATE message as EWMH defines it: 0 removes the named states, 1
// adds them.
constexpr uint32_t kActionRemove = 0, kActionAdd = 1;
constexpr uint32_t kSourceApplication = 1;
constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;

// Sends a void request whose failure we expect at times (the window is gone) and do not
// want on the event queue: the error is dropped when it arrives, without a round trip.
void quietly(xcb_connection_t* c, xcb_void_cookie_t cookie) { xcb_discard_reply(c, cookie.sequence); }

}  // namespace

WindowHints::WindowHints(xcb_connection_t* connection, int screen) : c_(connection) {
  if (!c_ || xcb_connection_has_error(c_)) return;
  // A DISPLAY of ":0.1" gives screen 1. The host string is allocated by xcb and is ours to free.
  if (screen < 0) {
    int parsed = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &parsed)) std::free(host);
    screen = parsed;
  }
  const xcb_setup_t* setup = xcb_get_setup(c_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Stepping past the last screen leaves rem at 0: asking for screen 1 on a one-screen server ends
  // after one step, and the return below leaves ok_ false.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  root_ = it.data->root;

  const std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
  // The order must match enum Atom, because the name at index i fills atoms_[i]. The last entry
  // points into cm, which therefore has to outlive the request loop.
  const char* names[kAtomCount] = {"_NET_WM_STATE",   "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                   "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP", "_NET_RESTACK_WINDOW",
                                   "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_FRAME_EXTENTS",
                                   cm.c_str()};
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  // All requests go out before the first reply is awaited, so ten atoms cost about one round trip
  // instead of ten.
  for (int i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c_, 0, uint16_t(std::strlen(names[i])), names[i]);
  bool all = true;
  for (int i = 0; i < kAtomCount; ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookies[i], nullptr));
    // A failure does not end the loop, so the reply to each cookie is still collected and freed.
    if (r) atoms_[i] = r->atom; else all = false;
  }
  ok_ = all;
}

bool WindowHints::isMapped(XWindowId window) {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
  // A window that is gone gives no reply and counts as unmapped. One that is mapped below an
  // unmapped ancestor is "unviewable" and counts as mapped.
  return r && r->map_state != XCB_MAP_STATE_UNMAPPED;
}

void WindowHints::sendToRoot(XWindowId window, uint32_t type, const uint32_t (&data)[5]) {
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  std::memcpy(ev.data.data32, data, sizeof data);
  // The event is addressed to the root with both substructure masks, which is how EWMH messages
  // reach the window manager: it is the client that selects SubstructureRedirect there.
  quietly(c_, xcb_send_event_checked(c_, 0, root_,
                                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                     reinterpret_cast<const char*>(&ev)));
}

void WindowHints::changeState(XWindowId window, bool add, uint32_t state1, uint32_t state2) {
  const uint32_t message[5] = {add ? kActionAdd : kActionRemove, state1, state2, kSourceApplication, 0};
  if (isMapped(window)) {
    sendToRoot(window, atoms_[kNetWmState], message);
    return;
  }
  // Not mapped: the window manager reads the property when it maps the window. A window shown a
  // moment ago may be in the middle of being managed, past that read: the message sent after the
  // property reaches the window manager once it manages the window, so one of the two holds.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, atoms_[kNetWmState], XCB_ATOM_ATOM, 0, 64), nullptr));
  std::vector<uint32_t> states;
  // An absent property comes back with type None, and the list then starts empty. The value length
  // is in bytes, so 12 bytes are 3 atoms.
  if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    states.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
  }
  // Erasing before adding keeps a state from being listed twice: {A, B} plus A becomes {B, A}.
  // States we were not asked about stay in the list, which matters because the whole property is
  // replaced below. A state of 0 means there is no second one.
  for (uint32_t s : {state1, state2}) {
    if (!s) continue;
    std::erase(states, s);
    if (add) states.push_back(s);
  }
  quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, atoms_[kNetWmState],
                                          XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                                          states.data()));
  sendToRoot(window, atoms_[kNetWmState], message);
}

void WindowHints::setLevel(XWindowId window, StackLevel level) {
  if (!ok_ || !window) return;
  changeState(window, level != StackLevel::normal, atoms_[kNetWmStateAbove]);
  if (level == StackLevel::aboveDialogs && isMapped(window))
    // Raise within the above layer too, over dialogs that came up before us.
    sendToRoot(window, atoms_[kNetRestackWindow], {kSourceApplication, 0, XCB_STACK_MODE_ABOVE, 0, 0});
  flush();
}

void WindowHints::setEveryWorkspace(XWindowId window, bool on) {
  if (!ok_ || !window) return;
  uint32_t desktop = kAllDesktops;
  // When the root does not say which desktop is current, the window goes to desktop 0.
  if (!on) {
    desktop = 0;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atoms_[kNetCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (r && r->format == 32 && xcb_get_property_value_length(r.get()) == 4)
      desktop = *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  }
  // As with the states: an unmapped window gets the property and the message both.
  if (!isMapped(window))
    quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, atoms_[kNetWmDesktop],
                                            XCB_ATOM_CARDINAL, 32, 1, &desktop));
  sendToRoot(window, atoms_[kNetWmDesktop], {desktop, kSourceApplication, 0, 0, 0});
  changeState(window, on, atoms_[kNetWmStateSticky]);
  flush();
}

void WindowHints::moveWindow(XWindowId window, int x, int y) {
  if (!ok_ || !window) return;
  // Negative coordinates travel in two's complement, -5 as 0xFFFFFFFB. The values must follow the
  // bit order of the mask, x before y.
  const uint32_t values[] = {uint32_t(int32_t(x)), uint32_t(int32_t(y))};
  quietly(c_, xcb_configure_window_checked(c_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
  flush();
}

void WindowHints::setNoFrame(XWindowId window) {
  if (!ok_ || !window) return;
  const uint32_t none[4] = {0, 0, 0, 0};  // left, right, top, bottom
  quietly(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, atoms_[kNetFrameExtents],
                                          XCB_ATOM_CARDINAL, 32, 4, none));
  flush();
}

void WindowHints::setSkipTaskbar(XWindowId window, bool on) {
  if (!ok_ || !window) return;
  changeState(window, on, atoms_[kNetWmStateSkipTaskbar], atoms_[kNetWmStateSkipPager]);
  flush();
}

void WindowHints::setClickThrough(XWindowId window, bool on) {
  if (!ok_ || !window) return;
  // Zero rectangles set an empty input region, while a mask of None removes the client's region
  // and brings the default back.
  if (on)
    quietly(c_, xcb_shape_rectangles_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                             XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr));
  else
    quietly(c_, xcb_shape_mask_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0,
                                       XCB_NONE));
  flush();
}

void WindowHints::setBoundingShape(XWindowId window, const std::vector<ShapeRect>& rects) {
  if (!ok_ || !window) return;
  std::vector<xcb_rectangle_t> xr;
  xr.reserve(rects.size());
  for (const ShapeRect& r : rects) {
    // Empty rectangles are dropped before the cast to unsigned, where a width of -1 would become
    // 65535. If none is left, the empty list is still sent and hides the whole window.
    if (r.width <= 0 || r.height <= 0) continue;
    xr.push_back({int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)});
  }
  quietly(c_, xcb_shape_rectangles_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                           XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                                           uint32_t(xr.size()), xr.data()));
  flush();
}

void WindowHints::clearBoundingShape(XWindowId window) {
  if (!ok_ || !window) return;
  quietly(c_, xcb_shape_mask_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0,
                                     XCB_NONE));
  flush();
}

XWindowId WindowHints::frameOf(XWindowId client) {
  if (!ok_ || !client) return 0;
  XWindowId w = client;
  // Climbs one parent per round trip until the parent is the root: for root > F > C, asking for C
  // looks at C, then F, and returns F. The bound ends the climb after 16 levels with 0.
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
    if (!r) return 0;
    // Only the root itself has no parent, so passing the root gives 0, not a frame.
    if (r->parent == root_ || r->parent == XCB_NONE) return r->parent == root_ ? w : 0;
    w = r->parent;
  }
  return 0;
}

bool WindowHints::restackAbove(XWindowId window, XWindowId client) {
  if (!ok_ || !window || !client) return false;
  // The first attempt may use a cached frame that is out of date. When the server refuses it, the
  // entry is dropped and the second attempt looks the frame up afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = frames_.find(client);
    XWindowId frame = it != frames_.end() ? it->second : 0;
    if (!frame) {
      frame = frameOf(client);
      if (!frame) { frames_.erase(client); return false; }
      // Checked before inserting, so the cache holds at most 65 clients; the next new one empties
      // it first. Losing an entry costs only another lookup.
      if (frames_.size() > 64) frames_.clear();
      frames_[client] = frame;
    }
    const uint32_t values[] = {frame, XCB_STACK_MODE_ABOVE};
    // Waits for the server, so true means the new stacking order is already in place.
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_configure_window_checked(c_, window,
                                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                         values));
    if (!error) return true;
    std::free(error);
    // The client was reparented (or is gone): look its frame up again once.
    frames_.erase(client);
  }
  return false;
}

bool WindowHints::restackAboveFrame(XWindowId window, XWindowId frame) {
  if (!ok_ || !window || !frame) return false;
  // Sent without waiting for an answer: this runs on every poll, and a frame that has gone
  // is replaced by the caller's next reading of the window list.
  const uint32_t values[] = {frame, XCB_STACK_MODE_ABOVE};
  quietly(c_, xcb_configure_window_checked(c_, window,
                                           XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                           values));
  flush();
  // True says the request was sent, not that the server accepted it.
  return true;
}

bool WindowHints::compositorRunning() {
  if (!ok_) return false;
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_[kNetCm]), nullptr));
  return r && r->owner != XCB_NONE;
}

// Queued requests would otherwise sit in xcb's output buffer until something else wrote it out.
// changeState and sendToRoot leave this to their callers.
void WindowHints::flush() {
  if (c_) xcb_flush(c_);
}

}  // namespace tovrin::desktop
