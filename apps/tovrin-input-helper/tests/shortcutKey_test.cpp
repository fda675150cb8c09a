// The character map, key resolution and the events a shortcut becomes, on keymaps built from
// names (no X server).
#include <gtest/gtest.h>

#include <set>

#include "InputCommand.h"
#include "PremiereShortcutKey.h"

namespace tovrin::input {
namespace {

constexpr std::uint32_t kChar = 0x80000000u;

struct Layouts {
  std::unique_ptr<desktop::KeyboardLayout> us = desktop::KeyboardLayout::fromNames("us");
  std::unique_ptr<desktop::KeyboardLayout> de = desktop::KeyboardLayout::fromNames("de");
  std::unique_ptr<desktop::KeyboardLayout> fr = desktop::KeyboardLayout::fromNames("fr");
};

const Layouts& layouts() {
  static Layouts l;
  return l;
}

std::optional<PremiereShortcutKey> resolveOn(const desktop::KeyboardLayout& layout, std::uint32_t virtualKey) {
  static std::map<const desktop::KeyboardLayout*, PremiereShortcutKey::CharacterKeys> maps;
  auto it = maps.find(&layout);
  if (it == maps.end()) it = maps.emplace(&layout, PremiereShortcutKey::resolveCharacterKeys(layout)).first;
  return PremiereShortcutKey::resolve(virtualKey, &layout, it->second);
}

TEST(PremiereShortcutKey, CharactersOnTheUsLayout) {
  const auto& us = *layouts().us;
  struct Row {
    std::uint32_t scalar;
    std::optional<PremiereShortcutKey> key;
  };
  const std::vector<Row> rows = {
      {'k', PremiereShortcutKey{45, false, false}},
      {'K', PremiereShortcutKey{45, false, false}},   // a capital is its letter key, without Shift
      {'A', PremiereShortcutKey{38, false, false}},
      {'1', PremiereShortcutKey{10, false, false}},   // the main row, not the keypad
      {'!', PremiereShortcutKey{10, true, false}},
      {'/', PremiereShortcutKey{61, false, false}},
      {'?', PremiereShortcutKey{61, true, false}},
      {'[', PremiereShortcutKey{34, false, false}},
      {'=', PremiereShortcutKey{21, false, false}},
      {'+', PremiereShortcutKey{21, true, false}},
      {' ', PremiereShortcutKey{65, false, false}},
      {0xEA, std::nullopt},                             // ê: no key types it
      {0x00DF, std::nullopt},                           // ß
  };
  for (const Row& row : rows) EXPECT_EQ(resolveOn(us, kChar + row.scalar), row.key) << row.scalar;
}

TEST(PremiereShortcutKey, GermanAndFrenchLayouts) {
  const auto& de = *layouts().de;
  EXPECT_EQ(resolveOn(de, kChar + 'z'), (PremiereShortcutKey{29, false, false}));
  EXPECT_EQ(resolveOn(de, kChar + 'y'), (PremiereShortcutKey{52, false, false}));
  EXPECT_EQ(resolveOn(de, kChar + 0xDF), (PremiereShortcutKey{20, false, false}));   // ß
  EXPECT_EQ(resolveOn(de, kChar + '!'), (PremiereShortcutKey{10, true, false}));
  EXPECT_EQ(resolveOn(de, kChar + 0xF6), (PremiereShortcutKey{47, false, false}));   // ö
  EXPECT_EQ(resolveOn(de, kChar + 0xD6), (PremiereShortcutKey{47, false, false}));   // Ö: from the plain pass
  const auto& fr = *layouts().fr;
  EXPECT_EQ(resolveOn(fr, kChar + '1'), (PremiereShortcutKey{10, true, false}));
  EXPECT_EQ(resolveOn(fr, kChar + '&'), (PremiereShortcutKey{10, false, false}));
  EXPECT_EQ(resolveOn(fr, kChar + 0xE9), (PremiereShortcutKey{11, false, false}));   // é
  EXPECT_EQ(resolveOn(fr, kChar + 'a'), (PremiereShortcutKey{24, false, false}));
}

// A character a main key types (with or without Shift) goes as that key, never as a keypad key
// that types it too: "." on fr is Shift with the ";" key, not the keypad's decimal key; "(" on
// us and de is Shift with 9 and 8, not the keypad's parenthesis. What only the keypad types
// still maps to it.
TEST(PremiereShortcutKey, MainKeysBeforeKeypadKeys) {
  struct Row {
    const desktop::KeyboardLayout* layout;
    std::uint32_t scalar;
    PremiereShortcutKey key;
  };
  const auto& l = layouts();
  const std::vector<Row> rows = {
      {l.fr.get(), '.', {59, true, false}},  {l.fr.get(), '(', {14, false, false}},
      {l.us.get(), '(', {18, true, false}},  {l.us.get(), ')', {19, true, false}},
      {l.de.get(), '(', {17, true, false}},  {l.de.get(), '.', {60, false, false}},
      {l.us.get(), '.', {60, false, false}}, {l.us.get(), 0xB1, {126, false, false}},  // ±: the keypad's only
  };
  for (const Row& row : rows) EXPECT_EQ(resolveOn(*row.layout, kChar + row.scalar), row.key) << row.scalar;
  // And no character of the three layouts that a main key types goes to the keypad.
  for (const auto* layout : {l.us.get(), l.de.get(), l.fr.get()}) {
    std::set<std::string> mainTyped;
    for (std::uint32_t kc = layout->minKeycode(); kc <= layout->maxKeycode(); ++kc) {
      if (layout->isKeypad(kc)) continue;
      for (bool shift : {false, true}) mainTyped.insert(nfc(layout->typed(kc, shift)));
    }
    for (const auto& [text, key] : PremiereShortcutKey::resolveCharacterKeys(*layout)) {
      if (mainTyped.count(text)) {
        EXPECT_FALSE(layout->isKeypad(key.keyCode)) << text;
      }
    }
  }
}

TEST(PremiereShortcutKey, DecomposedCharactersFindThePrecomposedKey) {
  auto keys = PremiereShortcutKey::resolveCharacterKeys(*layouts().fr);
  // "e" + combining acute is the same string as "é" under canonical equivalence.
  ASSERT_TRUE(keys.count(nfc("e\xCC\x81")));
  EXPECT_EQ(keys.at(nfc("e\xCC\x81")), (PremiereShortcutKey{11, false, false}));
}

TEST(PremiereShortcutKey, SpecialKeysAndUnmappedNumbers) {
  const auto& us = *layouts().us;
  EXPECT_EQ(resolveOn(us, 1), (PremiereShortcutKey{65, false, false}));    // Space
  EXPECT_EQ(resolveOn(us, 2), (PremiereShortcutKey{22, false, false}));    // BackSpace
  EXPECT_EQ(resolveOn(us, 3), (PremiereShortcutKey{23, false, false}));    // Tab
  EXPECT_EQ(resolveOn(us, 4), (PremiereShortcutKey{36, false, false}));    // Return
  EXPECT_EQ(resolveOn(us, 7), (PremiereShortcutKey{67, false, true}));     // F1
  EXPECT_EQ(resolveOn(us, 8), (PremiereShortcutKey{68, false, true}));     // F2
  EXPECT_EQ(resolveOn(us, 18), (PremiereShortcutKey{96, false, true}));    // F12
  EXPECT_EQ(resolveOn(us, 35), (PremiereShortcutKey{119, false, false}));  // forward Delete
  EXPECT_EQ(resolveOn(us, 36), (PremiereShortcutKey{110, false, false}));  // Home
  EXPECT_EQ(resolveOn(us, 39), (PremiereShortcutKey{117, false, false}));  // Page Down
  EXPECT_EQ(resolveOn(us, 42), (PremiereShortcutKey{113, false, false}));  // Left
  EXPECT_EQ(resolveOn(us, 45), (PremiereShortcutKey{116, false, false}));  // Down
  for (std::uint32_t none : {0u, 5u, 6u, 27u, 34u, 40u, 41u, 46u, 1000u, 0x7FFFFFFFu})
    EXPECT_EQ(resolveOn(us, none), std::nullopt) << none;
  // F13 and up are XF86 keys in the evdev keymap: no keycode gives them.
  EXPECT_EQ(resolveOn(us, 19), std::nullopt);
  for (std::uint32_t scalar : {0xD800u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu})
    EXPECT_EQ(resolveOn(us, kChar + scalar), std::nullopt) << scalar;
}

TEST(PremiereShortcutKey, ProcessWideMapIsEmptyUntilInstalled) {
  PremiereShortcutKey::installLayout(nullptr);
  EXPECT_EQ(PremiereShortcutKey::resolve(kChar + 'a'), std::nullopt);
  EXPECT_EQ(PremiereShortcutKey::resolve(4), std::nullopt);
  PremiereShortcutKey::installLayout(desktop::KeyboardLayout::fromNames("de"));
  EXPECT_EQ(PremiereShortcutKey::resolve(kChar + 'z'), (PremiereShortcutKey{29, false, false}));
  EXPECT_EQ(PremiereShortcutKey::resolve(4), (PremiereShortcutKey{36, false, false}));
  PremiereShortcutKey::installLayout(nullptr);
}

using Type = ShortcutEvent::Type;

TEST(ShortcutEvents, CommandShiftKTheSixEvents) {
  auto events = shortcutEvents({45, false, false}, {"command", "shift"});
  ASSERT_TRUE(events);
  std::vector<ShortcutEvent> expected = {
      {Type::modifierDown, ModifierKey::command, kFlagCommand},
      {Type::modifierDown, ModifierKey::shift, kFlagCommand | kFlagShift},
      {Type::keyDown, std::nullopt, kFlagCommand | kFlagShift},
      {Type::keyUp, std::nullopt, kFlagCommand | kFlagShift},
      {Type::modifierUp, ModifierKey::shift, kFlagCommand},
      {Type::modifierUp, ModifierKey::command, 0},
  };
  EXPECT_EQ(*events, expected);
  // X: Control (for command) and Shift keys; each state is what was held before the event.
  auto strokes = keyStrokes(*events, 45, *layouts().us);
  ASSERT_TRUE(strokes);
  std::vector<desktop::KeyStroke> x = {{37, true, 0}, {50, true, 4}, {45, true, 5}, {45, false, 5}, {50, false, 5}, {37, false, 4}};
  EXPECT_EQ(*strokes, x);
}

TEST(ShortcutEvents, ShiftAndFnAreAddedWhenTheKeyNeedsThem) {
  // "!" on us: Shift is added once, and not again when the request names it.
  auto bang = shortcutEvents({10, true, false}, {});
  ASSERT_TRUE(bang);
  EXPECT_EQ(bang->size(), 4u);
  EXPECT_EQ((*bang)[0], (ShortcutEvent{Type::modifierDown, ModifierKey::shift, kFlagShift}));
  auto bangShift = shortcutEvents({10, true, false}, {"shift"});
  EXPECT_EQ(*bangShift, *bang);
  EXPECT_EQ(*keyStrokes(*bang, 10, *layouts().us),
            (std::vector<desktop::KeyStroke>{{50, true, 0}, {10, true, 1}, {10, false, 1}, {50, false, 1}}));
  // F2: Fn around the key in the sequence; X has no Fn, so only the key is sent, state 0.
  auto f2 = shortcutEvents({68, false, true}, {});
  ASSERT_TRUE(f2);
  EXPECT_EQ(*f2, (std::vector<ShortcutEvent>{{Type::modifierDown, ModifierKey::function, kFlagFunction},
                                             {Type::keyDown, std::nullopt, kFlagFunction},
                                             {Type::keyUp, std::nullopt, kFlagFunction},
                                             {Type::modifierUp, ModifierKey::function, 0}}));
  EXPECT_EQ(*keyStrokes(*f2, 68, *layouts().us), (std::vector<desktop::KeyStroke>{{68, true, 0}, {68, false, 0}}));
  // Return, no modifiers: down and up, nothing else.
  EXPECT_EQ(*keyStrokes(*shortcutEvents({36, false, false}, {}), 36, *layouts().us),
            (std::vector<desktop::KeyStroke>{{36, true, 0}, {36, false, 0}}));
}

TEST(ShortcutEvents, ModifierNamesAreExactAndRepeatsKept) {
  EXPECT_FALSE(shortcutEvents({45, false, false}, {"Command"}));
  EXPECT_FALSE(shortcutEvents({45, false, false}, {"cmd"}));
  EXPECT_FALSE(shortcutEvents({45, false, false}, {"shift", ""}));
  auto twice = shortcutEvents({45, false, false}, {"option", "option"});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 6u);
  // control is Super, option Alt: the states carry Mod4 and Mod1.
  auto strokes = keyStrokes(*shortcutEvents({45, false, false}, {"control", "option"}), 45, *layouts().us);
  EXPECT_EQ(*strokes, (std::vector<desktop::KeyStroke>{{133, true, 0}, {64, true, 64}, {45, true, 72}, {45, false, 72},
                                                       {64, false, 72}, {133, false, 64}}));
}

}  // namespace
}  // namespace tovrin::input
