/*
 * Turns a requested key number or character into a keycode plus modifier flags for the installed
 * keyboard layout. Special numbers go through a fixed keysym table and then the layout; characters
 * are looked up in a map built beforehand by trying the keys with and without Shift. Map keys and
 * lookups both pass through nfc, so equivalent spellings meet. Layout and map live in one
 * immutable object that is swapped under a mutex, so a reader keeps a consistent pair while
 * another thread installs a new one.
 */
#include "PremiereShortcutKey.h"

#include <mutex>
#include <thread>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace tovrin::input {
namespace {

std::mutex characterKeysLock;
// Starts as an empty map rather than null, so a resolve before the first installLayout finds no
// key instead of dereferencing null.
std::shared_ptr<const KeyboardMap> installed = std::make_shared<KeyboardMap>();   // guarded by characterKeysLock
std::thread::id mainThread;

icu::UnicodeString fromUtf8(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }
std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The root locale keeps case mapping independent of the user's language; under Turkish rules "i"
// would not become "I".
std::string upper(const std::string& s) {
  icu::UnicodeString u = fromUtf8(s);
  u.toUpper(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string lower(const std::string& s) {
  icu::UnicodeString u = fromUtf8(s);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::optional<PremiereShortcutKey> lookUp(const PremiereShortcutKey::CharacterKeys& keys, const std::string& text) {
  std::string key = nfc(text);
  if (auto it = keys.find(key); it != keys.end()) return it->second;
  // Falls back to the upper-case form when the exact text has no entry: "ſ" becomes "S", which a
  // Latin layout has from its s key.
  if (auto it = keys.find(nfc(upper(key))); it != keys.end()) return it->second;
  return std::nullopt;
}

// Encodes one code point as UTF-8. The caller must have excluded surrogates and values above
// 0x10FFFF. For example 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives
// 0xA9.
std::string encodeScalar(std::uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

std::string nfc(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return utf8;
  icu::UnicodeString out = n->normalize(fromUtf8(utf8), status);
  if (U_FAILURE(status)) return utf8;
  return toUtf8(out);
}

std::optional<std::uint32_t> specialKeySym(std::uint32_t number) {
  switch (number) {
    case 1: return 0x0020;   // space
    case 2: return 0xff08;   // BackSpace
    case 3: return 0xff09;   // Tab
    case 4: return 0xff0d;   // Return
    case 35: return 0xffff;  // Delete (forward)
    case 36: return 0xff50;  // Home
    case 37: return 0xff57;  // End
    case 38: return 0xff55;  // Prior (Page Up)
    case 39: return 0xff56;  // Next (Page Down)
    case 42: return 0xff51;  // Left
    case 43: return 0xff53;  // Right
    case 44: return 0xff52;  // Up
    case 45: return 0xff54;  // Down
    default: break;
  }
  // Function keysyms are consecutive: 7 gives 0xffbe (F1), 8 gives 0xffbf (F2) and 26 gives 0xffd1
  // (F20).
  if (isFunctionKeyNumber(number)) return 0xffbe + (number - 7);   // F1..F20
  return std::nullopt;
}

bool isFunctionKeyNumber(std::uint32_t number) { return number >= 7 && number <= 26; }

PremiereShortcutKey::CharacterKeys PremiereShortcutKey::resolveCharacterKeys(const desktop::KeyboardLayout& layout) {
  CharacterKeys keys;
  for (int pass = 0; pass < 4; ++pass) {
    bool keypad = pass >= 2;
    bool shift = pass % 2 == 1;
    for (std::uint32_t kc = layout.minKeycode(); kc <= layout.maxKeycode(); ++kc) {
      if (layout.isKeypad(kc) != keypad) continue;
      std::string text = layout.typed(kc, shift);
      if (text.empty()) continue;
      icu::UnicodeString units = fromUtf8(text);
      if (units.length() == 0 || units.length() > 4) continue;
      PremiereShortcutKey value{static_cast<std::uint16_t>(kc), shift, false};
      // Adding both cases in the plain pass makes "A" resolve to the a key without Shift, because
      // that entry is there before the Shift pass types "A". "!" on a US layout has no plain
      // entry, so the Shift pass supplies it with shift set.
      for (const std::string& candidate : {text, upper(text), lower(text)})
        keys.emplace(nfc(candidate), value);   // emplace keeps the first entry
    }
  }
  return keys;
}

std::optional<PremiereShortcutKey> PremiereShortcutKey::resolve(std::uint32_t virtualKey,
                                                                const desktop::KeyboardLayout* layout,
                                                                const CharacterKeys& keys) {
  // Special keys need only the layout, so they resolve even when the character map is empty.
  if ((virtualKey & 0x80000000u) == 0) {
    std::optional<std::uint32_t> sym = specialKeySym(virtualKey);
    if (!sym || !layout) return std::nullopt;
    std::optional<std::uint32_t> kc = layout->keycodeFor(*sym);
    if (!kc) return std::nullopt;
    return PremiereShortcutKey{static_cast<std::uint16_t>(*kc), false, isFunctionKeyNumber(virtualKey)};
  }
  std::uint32_t scalar = virtualKey & 0x7FFFFFFFu;
  // Surrogates and values beyond Unicode's range are refused here, since encodeScalar would turn
  // them into invalid UTF-8.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
  return lookUp(keys, encodeScalar(scalar));
}

std::optional<PremiereShortcutKey> PremiereShortcutKey::resolve(std::uint32_t virtualKey) {
  std::unique_lock lock(characterKeysLock);
  // The copied pointer keeps this map alive after the lock is released, even if installLayout
  // replaces it.
  std::shared_ptr<const KeyboardMap> map = installed;
  const bool onMainThread = std::this_thread::get_id() == mainThread;
  lock.unlock();
  if (map->keys.empty() && (virtualKey & 0x80000000u) && map->layout && onMainThread) {
    // Only the main thread may fill an empty map again (from the installed layout).
    auto rebuilt = std::make_shared<KeyboardMap>(KeyboardMap{map->layout, resolveCharacterKeys(*map->layout)});
    // The rebuild ran unlocked, so the installed pointer is compared again; when it has changed,
    // the newer map is used and the rebuilt one is dropped.
    lock.lock();
    if (installed == map) installed = rebuilt;   // unless another layout came meanwhile
    map = installed;
    lock.unlock();
  }
  return map->resolve(virtualKey);
}

void PremiereShortcutKey::installLayout(std::shared_ptr<const desktop::KeyboardLayout> layout) {
  auto map = std::make_shared<KeyboardMap>();
  // The map is built before the lock is taken, so readers don't wait for it, and before the layout
  // pointer is moved away on the next line.
  if (layout) map->keys = resolveCharacterKeys(*layout);
  map->layout = std::move(layout);
  std::lock_guard lock(characterKeysLock);
  // A default-constructed id stands for no thread, so only the first call records its thread;
  // resolve compares against it before refilling an empty map.
  if (mainThread == std::thread::id()) mainThread = std::this_thread::get_id();   // the first call is at launch
  installed = std::move(map);
}

std::shared_ptr<const KeyboardMap> PremiereShortcutKey::current() {
  std::lock_guard lock(characterKeysLock);
  return installed;
}

}  // namespace tovrin::input
