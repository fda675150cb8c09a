#pragma once
// The key to post for a shortcut request's `virtualKey`.
//
// With the top bit clear, `virtualKey` numbers a special key (Return, arrows, F1-F20, ...); with
// it set, its low 31 bits are a character, and the key is the one that types that character on
// the keyboard layout in force (the character map). `keyCode` is an X keycode of that layout.
// The layout and its map are replaced together whenever the layout changes (see installLayout).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/keyboardLayout.h"

namespace tovrin::input {

struct KeyboardMap;

struct PremiereShortcutKey {
  std::uint16_t keyCode = 0;
  bool needsShift = false;
  bool needsFunction = false;
  bool operator==(const PremiereShortcutKey&) const = default;

  // What a string types, keyed by its NFC form (so a decomposed "é" finds the precomposed one).
  using CharacterKeys = std::map<std::string, PremiereShortcutKey>;

  // Resolves through the installed layout and character map (see installLayout). Any thread.
  static std::optional<PremiereShortcutKey> resolve(std::uint32_t virtualKey);
  // The same against a given layout and map, for tests.
  static std::optional<PremiereShortcutKey> resolve(std::uint32_t virtualKey, const desktop::KeyboardLayout* layout,
                                                    const CharacterKeys& characterKeys);

  // Builds the character map of `layout`: four passes over the keycodes in ascending order
  // (main keys plain, main keys with Shift, keypad plain, keypad with Shift); for every key that
  // types 1 to 4 UTF-16 units, the string, its upper-case and its lower-case form are added
  // unless already present. The first entry for a string wins.
  static CharacterKeys resolveCharacterKeys(const desktop::KeyboardLayout& layout);

  // Builds the character map of `layout` and stores both, under the map's lock. Called at
  // launch on the main thread and again with each new layout the keyboard watch reports (null
  // when no display could be reached: then no key maps).
  static void installLayout(std::shared_ptr<const desktop::KeyboardLayout> layout);
  // The layout and map installed last, as one pair; never null.
  static std::shared_ptr<const KeyboardMap> current();
};

// A layout and the character map built from it.
struct KeyboardMap {
  std::shared_ptr<const desktop::KeyboardLayout> layout;
  PremiereShortcutKey::CharacterKeys keys;
  std::optional<PremiereShortcutKey> resolve(std::uint32_t virtualKey) const {
    return PremiereShortcutKey::resolve(virtualKey, layout.get(), keys);
  }
};

// The special keys: number -> X keysym. None for numbers that name no key.
std::optional<std::uint32_t> specialKeySym(std::uint32_t number);
bool isFunctionKeyNumber(std::uint32_t number);   // 7..26 (F1..F20)

// NFC form of UTF-8 text; the text unchanged when it cannot be normalised.
std::string nfc(const std::string& utf8);

}  // namespace tovrin::input
