#pragma once
// The key to post for a shortcut request's `virtualKey`.
//
// With the top bit clear, `virtualKey` numbers a special key (Return, arrows, F1-F20, ...); with
// it set, its low 31 bits are a character, and the key is the one that types that character on
// the keyboard layout the helper read at launch (the character map). `keyCode` is an X keycode
// of that launch layout.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/keyboardLayout.h"

namespace tovrin::input {

struct PremiereShortcutKey {
  std::uint16_t keyCode = 0;
  bool needsShift = false;
  bool needsFunction = false;
  bool operator==(const PremiereShortcutKey&) const = default;

  // What a string types, keyed by its NFC form (so a decomposed "é" finds the precomposed one).
  using CharacterKeys = std::map<std::string, PremiereShortcutKey>;

  // Resolves through the launch layout and character map (see installLaunchLayout). Any thread.
  static std::optional<PremiereShortcutKey> resolve(std::uint32_t virtualKey);
  // The same against a given layout and map, for tests.
  static std::optional<PremiereShortcutKey> resolve(std::uint32_t virtualKey, const desktop::KeyboardLayout* layout,
                                                    const CharacterKeys& characterKeys);

  // Builds the character map of `layout`: four passes over the keycodes in ascending order
  // (main keys plain, main keys with Shift, keypad plain, keypad with Shift); for every key that
  // types 1 to 4 UTF-16 units, the string, its upper-case and its lower-case form are added
  // unless already present. The first entry for a string wins.
  static CharacterKeys resolveCharacterKeys(const desktop::KeyboardLayout& layout);

  // Stores the launch layout and fills the character map from it, under the map's lock. Called
  // once at launch on the main thread (null when no display could be reached: then no key maps).
  static void installLaunchLayout(std::shared_ptr<const desktop::KeyboardLayout> layout);
  static std::shared_ptr<const desktop::KeyboardLayout> launchLayout();
};

// The special keys: number -> X keysym. None for numbers that name no key.
std::optional<std::uint32_t> specialKeySym(std::uint32_t number);
bool isFunctionKeyNumber(std::uint32_t number);   // 7..26 (F1..F20)

// NFC form of UTF-8 text; the text unchanged when it cannot be normalised.
std::string nfc(const std::string& utf8);

}  // namespace tovrin::input
