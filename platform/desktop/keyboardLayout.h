#pragma once
// A keyboard layout: which X keycode types what, in one layout group. Read from the X server
// (xkbcommon-x11: the core keyboard's keymap and the group the user has locked), followed on
// the server by a KeyboardWatch, or built from names with no server at all (rules "evdev",
// model "pc105", a layout such as "us", "de" or "fr"), which is what the unit tests do.
// Read-only after construction, so it may be shared between threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // From rule names, without a server. Null when the names give no keymap. Several layouts
  // ("us,de") give several groups.
  static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = "",
                                                   const std::string& model = "pc105",
                                                   const std::string& rules = "evdev");
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The same keymap in another group (wrapped into the keymap's groups as the server does).
  std::unique_ptr<KeyboardLayout> inGroup(std::uint32_t group) const;

  std::uint32_t minKeycode() const;
  std::uint32_t maxKeycode() const;
  // The layout group this layout types in: the one locked when it was read (0 for a keymap
  // built from names, unless inGroup chose another).
  std::uint32_t group() const { return group_; }
  std::uint32_t groupCount() const;
  // The group's bits in an X key event's state field (XKB keeps the group in bits 13-14).
  std::uint16_t groupStateBits() const { return static_cast<std::uint16_t>((group_ & 3u) << 13); }

  // What the key types in this group with no modifiers or with Shift alone, as UTF-8.
  // Empty for keys that type nothing (modifiers, dead keys, unused codes).
  std::string typed(std::uint32_t keycode, bool shift) const;
  // True for keypad keys: XKB key names starting with "KP", the keypad keys the Linux input
  // layer adds under other names (keypad comma, parentheses, plus-minus, Japanese comma), and
  // any key that gives a keypad keysym (KP_Decimal, KP_Separator, ...).
  bool isKeypad(std::uint32_t keycode) const;
  // The key's XKB name ("AE01", "KPDL", ...); empty for an unused keycode.
  std::string keyName(std::uint32_t keycode) const;
  // The lowest keycode that gives `keysym` in this group, preferring the key's first level (so
  // the main-row digit wins over a shifted symbol on another key).
  std::optional<std::uint32_t> keycodeFor(std::uint32_t keysym) const;

  // X core modifier state bits for the named real modifiers ("Shift", "Control", "Mod1",
  // "Mod4"); 0 when the keymap lacks the modifier.
  std::uint16_t modifierMask(const char* realModifierName) const;

 private:
  friend class KeyboardWatch;
  // Takes over one reference to each of `context` and `keymap`.
  KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group);
  // The layout of the keyboard `device` on `connection`, whose XKB extension is set up.
  static std::unique_ptr<KeyboardLayout> read(xcb_connection_t* connection, std::int32_t device);
  static std::uint32_t wrapped(std::uint32_t group, std::uint32_t groups);
  xkb_context* context_;
  xkb_keymap* keymap_;
  std::uint32_t group_;
};

// Follows the server's keyboard on an X connection of its own: the keymap is read at start and
// again whenever the server announces a new keyboard or a changed map, and the group from
// XKB's state events, so a layout switched while the program runs (setxkbmap, a group switch)
// is the one `layout()` describes. The server's announcements arrive on `fileDescriptor()`;
// the owner calls update() when it becomes readable (from its event loop), and catchUp() where
// a change the server has made must be in force before it goes on.
//
// Thread-safe: update() and catchUp() may run on different threads. `changed` runs with each
// new layout, in the order of the changes, on the thread that applied it, with the watch's lock
// held: it gets the layout as its argument and must not call back into the watch.
class KeyboardWatch {
 public:
  using Changed = std::function<void(std::shared_ptr<const KeyboardLayout>)>;
  // On $DISPLAY (or `display`); null when it cannot be reached, has no XKB extension or no
  // keymap can be read.
  static std::unique_ptr<KeyboardWatch> open(Changed changed, const char* display = nullptr);
  ~KeyboardWatch();
  KeyboardWatch(const KeyboardWatch&) = delete;
  KeyboardWatch& operator=(const KeyboardWatch&) = delete;

  // Readable when the server has sent something.
  int fileDescriptor() const;
  // Applies what the server has sent so far; never waits. True when the layout changed.
  bool update();
  // Asks the server for one answer and waits for it, then applies everything sent before:
  // every change the server made before this call is in force afterwards. One round trip.
  bool catchUp();
  std::shared_ptr<const KeyboardLayout> layout() const;
  // The connection broke (the server went away): the layout stays as it was last.
  bool broken() const;

 private:
  KeyboardWatch(xcb_connection_t* connection, std::uint8_t xkbEvent, Changed changed);
  bool selectEvents();
  bool apply(bool readSocket);   // with mutex_ held

  mutable std::mutex mutex_;
  xcb_connection_t* c_;
  std::uint8_t xkbEvent_;
  std::int32_t device_ = -1;
  Changed changed_;
  std::shared_ptr<const KeyboardLayout> layout_;
};

}  // namespace tovrin::desktop
