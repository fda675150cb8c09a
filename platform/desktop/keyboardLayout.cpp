/*
 * Answers what each key of an X keyboard types in one layout group, and keeps that answer current
 * while the server's layout changes. A layout pairs an xkbcommon keymap with a group number;
 * read() builds it from a server keyboard, fromNames() from rule names, and neither part changes
 * afterwards. KeyboardWatch turns queued XKB events into a new layout in apply() and swaps it into
 * layout_ under the mutex. Layouts handed out earlier stay valid, because their holders share
 * ownership.
 */
#include "desktop/keyboardLayout.h"

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tovrin::desktop {

namespace {

// Has to succeed on a connection before the other xkb_x11 calls. A non-null eventBase receives the
// event code that apply() compares with.
bool setUpXkb(xcb_connection_t* connection, std::uint8_t* eventBase) {
  return xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, eventBase, nullptr) != 0;
}

}  // namespace

std::unique_ptr<KeyboardLayout> KeyboardLayout::read(xcb_connection_t* connection, std::int32_t device) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  // The group the user locked: the layout in force, not a group key held at this moment.
  std::uint32_t group = 0;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap, connection, device)) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_LOCKED);
    xkb_state_unref(state);
  }
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, group));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromServer(xcb_connection_t* connection) {
  if (!connection || xcb_connection_has_error(connection)) return nullptr;
  if (!setUpXkb(connection, nullptr)) return nullptr;
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  // The connection is only borrowed: the keymap is a client-side copy, which lets fromDisplay()
  // disconnect and still return the layout.
  return read(connection, device);
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromDisplay() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::unique_ptr<KeyboardLayout> layout;
  if (c && !xcb_connection_has_error(c)) layout = fromServer(c);
  if (c) xcb_disconnect(c);
  return layout;
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout, const std::string& variant,
                                                          const std::string& model, const std::string& rules) {
  // Keeps the XKB_DEFAULT_ environment variables out, so they cannot change which keymap the given
  // names produce.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return nullptr;
  xkb_rule_names names{};
  names.rules = rules.c_str();
  names.model = model.c_str();
  names.layout = layout.c_str();
  names.variant = variant.c_str();
  names.options = "";
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, 0));
}

KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group)
    : context_(context), keymap_(keymap), group_(wrapped(group, xkb_keymap_num_layouts(keymap))) {}

// Each layout drops one reference to both objects when destroyed, so the new one needs its own.
// The constructor wraps the group.
std::unique_ptr<KeyboardLayout> KeyboardLayout::inGroup(std::uint32_t group) const {
  return std::unique_ptr<KeyboardLayout>(
      new KeyboardLayout(xkb_context_ref(context_), xkb_keymap_ref(keymap_), group));
}

// Group 3 of 2 becomes 1, and group 1 of 2 stays. With no groups the value passes unchanged, which
// avoids dividing by zero.
std::uint32_t KeyboardLayout::wrapped(std::uint32_t group, std::uint32_t groups) {
  return groups == 0 || group < groups ? group : group % groups;
}

std::uint32_t KeyboardLayout::groupCount() const { return xkb_keymap_num_layouts(keymap_); }

KeyboardLayout::~KeyboardLayout() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::uint32_t KeyboardLayout::minKeycode() const { return xkb_keymap_min_keycode(keymap_); }
std::uint32_t KeyboardLayout::maxKeycode() const { return xkb_keymap_max_keycode(keymap_); }

// Builds a throwaway state for each call, so the shared keymap is only read and no modifier
// carries over into the next answer.
std::string KeyboardLayout::typed(std::uint32_t keycode, bool shift) const {
  if (!xkb_keycode_is_legal_x11(keycode)) return {};
  xkb_state* state = xkb_state_new(keymap_);
  if (!state) return {};
  xkb_mod_mask_t mods = shift ? modifierMask(XKB_MOD_NAME_SHIFT) : 0;
  xkb_state_update_mask(state, mods, 0, 0, 0, 0, group_);
  char buf[64];
  int n = xkb_state_key_get_utf8(state, keycode, buf, sizeof buf);
  xkb_state_unref(state);
  // n is the length without the terminator: 63 bytes fit, while 64 or more mean the text was cut,
  // and cut text is not returned.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string KeyboardLayout::keyName(std::uint32_t keycode) const {
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  return name ? name : "";
}

// Tries the key's name first, then its keysyms in all groups and levels, so the answer does not
// depend on group_.
bool KeyboardLayout::isKeypad(std::uint32_t keycode) const {
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  if (!name) return false;
  if (std::strncmp(name, "KP", 2) == 0) return true;
  // The evdev names of KEY_KPJPCOMMA, KEY_KPPLUSMINUS, KEY_KPCOMMA (alias KPPT), KEY_KPLEFTPAREN
  // and KEY_KPRIGHTPAREN.
  for (const char* keypad : {"JPCM", "I126", "I129", "I187", "I188"})
    if (std::strcmp(name, keypad) == 0) return true;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
  for (xkb_layout_index_t g = 0; g < layouts; ++g) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, keycode, g);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap_, keycode, g, level, &syms);
      // The keypad keysyms form one run that ends at 0xffbd; F1, at 0xffbe, falls just outside.
      for (int i = 0; i < n; ++i)
        if (syms[i] >= XKB_KEY_KP_Space && syms[i] <= XKB_KEY_KP_Equal) return true;
    }
  }
  return false;
}

// Scans keycodes upwards and returns at the first match on a key's first level; a match on a
// higher level is only kept in reserve. If keycode 10 gives the keysym with Shift and 60 gives it
// plain, 60 wins. The result does not say which level matched.
std::optional<std::uint32_t> KeyboardLayout::keycodeFor(std::uint32_t keysym) const {
  std::uint32_t group = group_;
  std::optional<std::uint32_t> anyLevel;
  for (std::uint32_t kc = minKeycode(); kc <= maxKeycode(); ++kc) {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
    if (layouts == 0) continue;
    // A key with fewer groups than the keymap wraps, as the server does.
    xkb_layout_index_t g = wrapped(group, layouts);
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, kc, g);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, g, level, &syms);
      for (int i = 0; i < n; ++i) {
        if (syms[i] != keysym) continue;
        if (level == 0) return kc;
        if (!anyLevel) anyLevel = kc;
      }
    }
  }
  return anyLevel;
}

// The first eight modifiers have the fixed core bits: Control, index 2, gives 4 and Mod4, index 6,
// gives 64. Higher indices are virtual modifiers, which have no bit of their own in an event's
// state.
std::uint16_t KeyboardLayout::modifierMask(const char* realModifierName) const {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, realModifierName);
  if (index == XKB_MOD_INVALID || index >= 8) return 0;
  return static_cast<std::uint16_t>(1u << index);
}

// The watch.

std::unique_ptr<KeyboardWatch> KeyboardWatch::open(Changed changed, const char* display) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (!c) return nullptr;
  std::uint8_t xkbEvent = 0;
  if (xcb_connection_has_error(c) || !setUpXkb(c, &xkbEvent)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // From here on the watch owns the connection, so the early returns below disconnect through its
  // destructor.
  std::unique_ptr<KeyboardWatch> watch(new KeyboardWatch(c, xkbEvent, std::move(changed)));
  // Listen before reading, so no change falls between the two.
  watch->device_ = xkb_x11_get_core_keyboard_device_id(c);
  if (watch->device_ < 0 || !watch->selectEvents()) return nullptr;
  watch->layout_ = KeyboardLayout::read(c, watch->device_);
  if (!watch->layout_) return nullptr;
  return watch;
}

KeyboardWatch::KeyboardWatch(xcb_connection_t* connection, std::uint8_t xkbEvent, Changed changed)
    : c_(connection), xkbEvent_(xkbEvent), changed_(std::move(changed)) {}

KeyboardWatch::~KeyboardWatch() { xcb_disconnect(c_); }

bool KeyboardWatch::selectEvents() {
  // A new keyboard or a changed map: read the keymap again. The group: only changes of the
  // group state, so a modifier pressed on the keyboard wakes nobody.
  const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const std::uint16_t keyboardDetails =
      XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
  const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  const std::uint16_t stateParts = XCB_XKB_STATE_PART_GROUP_LOCK;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = keyboardDetails;
  details.newKeyboardDetails = keyboardDetails;
  details.affectState = stateParts;
  details.stateDetails = stateParts;
  // Waits for the server's verdict, so the selection is known to be in force before open() reads
  // the keymap.
  xcb_generic_error_t* error = xcb_request_check(
      c_, xcb_xkb_select_events_aux_checked(c_, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0, mapParts,
                                            mapParts, &details));
  std::free(error);
  return error == nullptr;
}

int KeyboardWatch::fileDescriptor() const { return xcb_get_file_descriptor(c_); }

bool KeyboardWatch::broken() const { return xcb_connection_has_error(c_) != 0; }

std::shared_ptr<const KeyboardLayout> KeyboardWatch::layout() const {
  std::lock_guard lock(mutex_);
  return layout_;
}

bool KeyboardWatch::update() {
  std::lock_guard lock(mutex_);
  return apply(true);
}

bool KeyboardWatch::catchUp() {
  std::lock_guard lock(mutex_);
  if (broken()) return false;
  // The answer comes after every event the server sent before it, and xcb queues those on the
  // way to the answer.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // The round trip has already moved those events into xcb's queue, so the socket needs no further
  // read.
  return apply(false);
}

// Gathers the waiting events first and acts once per batch, so a burst of map changes costs one
// keymap read and the last group wins. It repeats until a batch brings nothing relevant, because
// events pulled in during a keymap read sit in xcb's queue and no longer make the descriptor
// readable.
bool KeyboardWatch::apply(bool readSocket) {
  bool changed = false;
  for (;;) {
    bool reread = false;
    std::optional<std::uint32_t> group;
    while (xcb_generic_event_t* e = readSocket ? xcb_poll_for_event(c_) : xcb_poll_for_queued_event(c_)) {
      // The mask drops the send-event bit. XKB events share this one code and carry xkbType at the
      // same place, so the cast is enough to tell them apart.
      if ((e->response_type & 0x7f) == xkbEvent_) {
        switch (reinterpret_cast<xcb_xkb_state_notify_event_t*>(e)->xkbType) {
          case XCB_XKB_NEW_KEYBOARD_NOTIFY:
          case XCB_XKB_MAP_NOTIFY:
            reread = true;
            break;
          case XCB_XKB_STATE_NOTIFY:
            group = reinterpret_cast<xcb_xkb_state_notify_event_t*>(e)->lockedGroup;
            break;
          default:
            break;
        }
      }
      std::free(e);
    }
    if (!reread && !group) return changed;
    std::shared_ptr<const KeyboardLayout> next;
    if (reread) {
      // A new keyboard may be another device.
      const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c_);
      if (device >= 0 && device != device_) {
        device_ = device;
        // Events were selected for the old device id, so a new one needs its own selection.
        selectEvents();
      }
      next = KeyboardLayout::read(c_, device_);   // reads the group in force too
    } else if (layout_ && *group != layout_->group()) {
      next = layout_->inGroup(*group);
    }
    // A failed read leaves next empty and the old layout in force. A re-read keymap is published
    // even in the same group, a group change only if the wrapped group differs: group 2 of 2 wraps
    // to 0 and is dropped when 0 is current.
    if (next && (!layout_ || reread || next->group() != layout_->group())) {
      layout_ = std::move(next);
      changed = true;
      // open() accepts an empty callback, and calling an empty std::function would throw.
      if (changed_) changed_(layout_);
    }
    // Reading the keymap took round trips, during which more may have been queued.
    readSocket = false;
  }
}

}  // namespace tovrin::desktop
