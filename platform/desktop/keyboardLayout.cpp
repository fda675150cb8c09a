#include "desktop/keyboardLayout.h"

#include <cstring>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tovrin::desktop {

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromServer(xcb_connection_t* connection) {
  if (!connection || xcb_connection_has_error(connection)) return nullptr;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  std::uint32_t group = 0;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap, connection, device)) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, group));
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
    : context_(context), keymap_(keymap), group_(group) {}

KeyboardLayout::~KeyboardLayout() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::uint32_t KeyboardLayout::minKeycode() const { return xkb_keymap_min_keycode(keymap_); }
std::uint32_t KeyboardLayout::maxKeycode() const { return xkb_keymap_max_keycode(keymap_); }

std::string KeyboardLayout::typed(std::uint32_t keycode, bool shift) const {
  if (!xkb_keycode_is_legal_x11(keycode)) return {};
  xkb_state* state = xkb_state_new(keymap_);
  if (!state) return {};
  xkb_mod_mask_t mods = shift ? modifierMask(XKB_MOD_NAME_SHIFT) : 0;
  xkb_state_update_mask(state, mods, 0, 0, 0, 0, group_);
  char buf[64];
  int n = xkb_state_key_get_utf8(state, keycode, buf, sizeof buf);
  xkb_state_unref(state);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string KeyboardLayout::keyName(std::uint32_t keycode) const {
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  return name ? name : "";
}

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
      for (int i = 0; i < n; ++i)
        if (syms[i] >= XKB_KEY_KP_Space && syms[i] <= XKB_KEY_KP_Equal) return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> KeyboardLayout::keycodeFor(std::uint32_t keysym) const {
  std::uint32_t group = group_;
  std::optional<std::uint32_t> anyLevel;
  for (std::uint32_t kc = minKeycode(); kc <= maxKeycode(); ++kc) {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
    if (layouts == 0) continue;
    // A key with fewer groups than the launch group wraps, as the server does.
    xkb_layout_index_t g = group < layouts ? group : group % layouts;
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

std::uint16_t KeyboardLayout::modifierMask(const char* realModifierName) const {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, realModifierName);
  if (index == XKB_MOD_INVALID || index >= 8) return 0;
  return static_cast<std::uint16_t>(1u << index);
}

}  // namespace tovrin::desktop
