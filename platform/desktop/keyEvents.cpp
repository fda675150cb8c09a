/*
 * Finds a process's window on the X server and sends key events to it. open() connects, and the
 * constructor fetches the root window, the atoms and the X-Resource version that later lookups
 * rely on. targetWindow() maps a pid to a window id, which a caller can then give to send().
 * activeWindowPid() and targetWindow() share one remembered pair, the last active window and its
 * owner, so an unchanged active window needs no new owner query. Nothing here locks, so calls on
 * one poster must not overlap.
 */
#include "desktop/keyEvents.h"

#include <cstdlib>
#include <cstring>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace tovrin::desktop {
namespace {

// Owns one xcb reply.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

std::unique_ptr<KeyPoster> KeyPoster::open() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c) return nullptr;
  // xcb_connect reports failure through a connection in an error state, and that object still has
  // to be released.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<KeyPoster>(new KeyPoster(c, screen));
}

KeyPoster::KeyPoster(xcb_connection_t* connection, int screen) : c_(connection) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // The iterator starts at screen 0, so a display such as :0.1 takes one step. If it runs out,
  // root_ stays 0.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) root_ = it.data->root;
  // Every atom is asked for before any answer is read.
  const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_PID"};
  std::uint32_t* targets[] = {&atomActive_, &atomStacking_, &atomClientList_, &atomPid_};
  xcb_intern_atom_cookie_t cookies[4];
  for (int i = 0; i < 4; ++i) cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  xcb_res_query_version_cookie_t resCookie = xcb_res_query_version(c_, 1, 2);
  for (int i = 0; i < 4; ++i) {
    Reply r(xcb_intern_atom_reply(c_, cookies[i], nullptr));
    if (r) *targets[i] = r->atom;
  }
  Reply res(xcb_res_query_version_reply(c_, resCookie, nullptr));
  // Client ids can be queried from version 1.2 on: 1.0 leaves windowPid() with the property alone,
  // 2.0 passes by its major number.
  haveRes_ = res && (res->server_major > 1 || (res->server_major == 1 && res->server_minor >= 2));
}

KeyPoster::~KeyPoster() { xcb_disconnect(c_); }

bool KeyPoster::broken() const { return xcb_connection_has_error(c_) != 0; }

void KeyPoster::drainEvents() {
  // Errors for windows that went away arrive as events; nobody needs them.
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
}

std::vector<std::uint32_t> KeyPoster::windowList(std::uint32_t atom) {
  std::vector<std::uint32_t> out;
  if (!atom) return out;
  // The length counts 32-bit units, so at most 16384 windows are read. An absent property comes
  // back with format 0 and ends as an empty list.
  Reply r(xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom, XCB_ATOM_WINDOW, 0, 16384), nullptr));
  if (!r || r->format != 32) return out;
  auto* w = static_cast<std::uint32_t*>(xcb_get_property_value(r.p));
  int n = xcb_get_property_value_length(r.p) / 4;
  out.assign(w, w + n);
  return out;
}

std::uint32_t KeyPoster::activeWindow() {
  std::vector<std::uint32_t> w = windowList(atomActive_);
  return w.empty() ? 0 : w[0];
}

// Asks the server for the pid first, because _NET_WM_PID is only what the client itself wrote. A
// failed query falls through to the property, and 0 means no owner was found.
pid_t KeyPoster::windowPid(std::uint32_t window) {
  if (!window) return 0;
  if (haveRes_) {
    // A resource id also names the client that created it, so the window id serves as the client
    // here.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply r(xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &spec), nullptr));
    if (r) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(r.p); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1)
          return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
      }
    }
  }
  if (atomPid_) {
    Reply r(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atomPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (r && r->format == 32 && xcb_get_property_value_length(r.p) >= 4)
      return static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(r.p)));
  }
  return 0;
}

pid_t KeyPoster::activeWindowPid() {
  std::uint32_t active = activeWindow();
  // A window keeps its owner for its whole life, so the last answer for it still holds.
  if (active && active == knownActive_) return knownActivePid_;
  pid_t pid = windowPid(active);
  drainEvents();
  knownActive_ = active;
  knownActivePid_ = pid;
  return pid;
}

std::optional<std::uint32_t> KeyPoster::targetWindow(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::uint32_t active = activeWindow();
  if (active) {
    if (active != knownActive_) {
      knownActive_ = active;
      knownActivePid_ = windowPid(active);
    }
    if (knownActivePid_ == pid) {
      drainEvents();
      return active;
    }
  }
  std::vector<std::uint32_t> windows = windowList(atomStacking_);
  // _NET_CLIENT_LIST is in mapping order, so with it the last entry is the newest window, not the
  // front-most.
  if (windows.empty()) windows = windowList(atomClientList_);
  // Ask for every owner and map state first, then read the answers (front-most first).
  std::vector<xcb_res_query_client_ids_cookie_t> pidCookies;
  std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
  for (std::uint32_t w : windows) {
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    if (haveRes_) pidCookies.push_back(xcb_res_query_client_ids(c_, 1, &spec));
    attrCookies.push_back(xcb_get_window_attributes(c_, w));
  }
  std::vector<pid_t> owners(windows.size(), 0);
  std::vector<bool> viewable(windows.size(), false);
  for (size_t i = 0; i < windows.size(); ++i) {
    if (haveRes_) {
      Reply r(xcb_res_query_client_ids_reply(c_, pidCookies[i], nullptr));
      if (r) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.p); it.rem; xcb_res_client_id_value_next(&it))
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1)
            owners[i] = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
      }
    }
    Reply a(xcb_get_window_attributes_reply(c_, attrCookies[i], nullptr));
    // Viewable means the window and all its ancestors are mapped. A window that vanished meanwhile
    // has no reply and counts as hidden.
    viewable[i] = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  if (!haveRes_)
    for (size_t i = 0; i < windows.size(); ++i) owners[i] = windowPid(windows[i]);
  drainEvents();
  std::optional<std::uint32_t> hidden;
  // The stacking list runs bottom to top, so this walks backwards. With A and B owned by pid, C by
  // another, and only B unmapped, C is skipped, B is remembered and A is returned.
  for (size_t i = windows.size(); i-- > 0;) {
    if (owners[i] != pid) continue;
    if (viewable[i]) return windows[i];
    if (!hidden) hidden = windows[i];
  }
  return hidden;
}

bool KeyPoster::send(std::uint32_t window, const std::vector<KeyStroke>& strokes) {
  if (broken()) return false;
  for (const KeyStroke& s : strokes) {
    // SendEvent always takes a 32-byte event.
    char buffer[32] = {};
    auto* e = reinterpret_cast<xcb_key_press_event_t*>(buffer);
    e->response_type = s.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    e->detail = static_cast<xcb_keycode_t>(s.keycode);
    e->time = XCB_CURRENT_TIME;
    e->root = root_;
    e->event = window;
    e->child = XCB_NONE;
    e->root_x = 1;
    e->root_y = 1;
    e->event_x = 1;
    e->event_y = 1;
    e->state = s.state;
    e->same_screen = 1;
    // The 0 turns propagation off: clients that selected key events on this very window get the
    // event, and no ancestor does.
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE, buffer);
  }
  // Until here the events may sit in xcb's buffer. Success means they were written to the
  // connection, not that the target acted on them.
  if (xcb_flush(c_) <= 0) return false;
  drainEvents();
  return !broken();
}

}  // namespace tovrin::desktop
