#pragma once
// A keyboard layout: which X keycode types what. Read from the X server once (xkbcommon-x11,
// the core keyboard and its effective layout group at that moment) or built from names with no
// server at all (rules "evdev", model "pc105", a layout such as "us", "de" or "fr"), which is
// what the unit tests do. Read-only after construction, so it may be shared between threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace tovrin::desktop {

class KeyboardLayout {
 public:
  // From the server of `connection`; null when the server has no XKB extension or the keymap
  // cannot be read.
  static std::unique_ptr<KeyboardLayout> fromServer(xcb_connection_t* connection);
  // From the server $DISPLAY names, on a connection of its own that is closed again; null when
  // the display cannot be reached or has no keymap.
  static std::unique_ptr<KeyboardLayout> fromDisplay();
  // From rule names, without a server. Null when the names give no keymap.
  static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = "",
                                                   const std::string& model = "pc105",
                                                   const std::string& rules = "evdev");
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  std::uint32_t minKeycode() const;
  std::uint32_t maxKeycode() const;
  // The layout group in force when this was read (0 for a keymap built from names).
  std::uint32_t group() const { return group_; }

  // What the key types in the launch group with no modifiers or with Shift alone, as UTF-8.
  // Empty for keys that type nothing (modifiers, dead keys, unused codes).
  std::string typed(std::uint32_t keycode, bool shift) const;
  // True for keypad keys: XKB key names starting with "KP", the keypad keys the Linux input
  // layer adds under other names (keypad comma, parentheses, plus-minus, Japanese comma), and
  // any key that gives a keypad keysym (KP_Decimal, KP_Separator, ...).
  bool isKeypad(std::uint32_t keycode) const;
  // The key's XKB name ("AE01", "KPDL", ...); empty for an unused keycode.
  std::string keyName(std::uint32_t keycode) const;
  // The lowest keycode that gives `keysym` in the launch group, preferring the key's first
  // level (so the main-row digit wins over a shifted symbol on another key).
  std::optional<std::uint32_t> keycodeFor(std::uint32_t keysym) const;

  // X core modifier state bits for the named real modifiers ("Shift", "Control", "Mod1",
  // "Mod4"); 0 when the keymap lacks the modifier.
  std::uint16_t modifierMask(const char* realModifierName) const;

 private:
  KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group);
  xkb_context* context_;
  xkb_keymap* keymap_;
  std::uint32_t group_;
};

}  // namespace tovrin::desktop
