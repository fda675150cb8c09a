// Keyboard layouts built from names, with no X server, and the server's layout followed on a
// private X server while setxkbmap and group switches change it.
#include <gtest/gtest.h>

#include <poll.h>
#include <vector>

#include "desktop/keyboardLayout.h"
#include "harness.h"
#include "xkbGroup.h"
#include "xsession.h"

namespace tovrin::desktop {
namespace {

constexpr std::uint32_t XK_z = 0x7a, XK_y = 0x79, XK_1 = 0x31, XK_Return = 0xff0d, XK_F13 = 0xffca,
                        XK_Shift_L = 0xffe1, XK_Control_L = 0xffe3, XK_Super_L = 0xffeb, XK_Alt_L = 0xffe9;

TEST(KeyboardLayout, UsLayoutTypesLettersDigitsAndShiftedSymbols) {
  auto us = KeyboardLayout::fromNames("us");
  ASSERT_TRUE(us);
  // evdev keycodes: AC01 (a) is 38, AE01 (1) is 10, AB01 (z) is 52, AD06 (y) is 29.
  EXPECT_EQ(us->typed(38, false), "a");
  EXPECT_EQ(us->typed(38, true), "A");
  EXPECT_EQ(us->typed(10, false), "1");
  EXPECT_EQ(us->typed(10, true), "!");
  EXPECT_EQ(us->typed(52, false), "z");
  EXPECT_EQ(us->typed(50, false), "");   // Shift_L types nothing
  EXPECT_EQ(us->keycodeFor(XK_z), 52u);
  EXPECT_EQ(us->keycodeFor(XK_y), 29u);
  EXPECT_EQ(us->keycodeFor(XK_1), 10u);   // the main row, not the keypad
  EXPECT_EQ(us->keycodeFor(XK_Return), 36u);
  EXPECT_EQ(us->keycodeFor(0xffbe), 67u);        // F1
  // evdev gives the F13 key XF86Tools: F13 has no keycode at all.
  EXPECT_EQ(us->keycodeFor(XK_F13), std::nullopt);
}

TEST(KeyboardLayout, GermanLayoutSwapsZAndY) {
  auto de = KeyboardLayout::fromNames("de");
  ASSERT_TRUE(de);
  EXPECT_EQ(de->typed(52, false), "y");
  EXPECT_EQ(de->typed(29, false), "z");
  EXPECT_EQ(de->keycodeFor(XK_z), 29u);
  EXPECT_EQ(de->keycodeFor(XK_y), 52u);
  EXPECT_EQ(de->typed(20, false), "ß");   // AE11
  // AE12 is a dead key (acute) on de: it types nothing by itself.
  EXPECT_EQ(de->typed(21, false), "");
}

TEST(KeyboardLayout, FrenchDigitsNeedShift) {
  auto fr = KeyboardLayout::fromNames("fr");
  ASSERT_TRUE(fr);
  EXPECT_EQ(fr->typed(10, false), "&");
  EXPECT_EQ(fr->typed(10, true), "1");
  EXPECT_EQ(fr->typed(24, false), "a");   // AD01 is a on AZERTY
}

TEST(KeyboardLayout, KeypadKeysAndModifiers) {
  auto us = KeyboardLayout::fromNames("us");
  ASSERT_TRUE(us);
  EXPECT_TRUE(us->isKeypad(87));    // KP1
  EXPECT_FALSE(us->isKeypad(10));
  // Keypad keys whose evdev names do not say so: the keypad comma (the decimal key on fr), the
  // keypad parentheses and plus-minus.
  auto fr = KeyboardLayout::fromNames("fr");
  ASSERT_TRUE(fr);
  for (std::uint32_t kc : {129u, 187u, 188u, 126u, 91u})
    for (const auto* layout : {us.get(), fr.get()}) EXPECT_TRUE(layout->isKeypad(kc)) << kc;
  EXPECT_EQ(fr->typed(129, false), ".");
  for (std::uint32_t kc : {10u, 59u, 60u, 94u, 65u, 36u}) EXPECT_FALSE(fr->isKeypad(kc)) << kc;
  EXPECT_EQ(us->keycodeFor(XK_Shift_L), 50u);
  EXPECT_EQ(us->keycodeFor(XK_Control_L), 37u);
  EXPECT_EQ(us->keycodeFor(XK_Alt_L), 64u);
  EXPECT_EQ(us->keycodeFor(XK_Super_L), 133u);
  EXPECT_EQ(us->modifierMask("Shift"), 1);
  EXPECT_EQ(us->modifierMask("Control"), 4);
  EXPECT_EQ(us->modifierMask("Mod1"), 8);
  EXPECT_EQ(us->modifierMask("Mod4"), 64);
  EXPECT_EQ(us->keycodeFor(0x1008ff00u + 0xff), std::nullopt);   // a keysym no key has
}

TEST(KeyboardLayout, UnknownLayoutGivesNone) {
  EXPECT_FALSE(KeyboardLayout::fromNames("no-such-layout-xx"));
}

TEST(KeyboardLayout, EachGroupOfASeveralLayoutKeymap) {
  auto usDe = KeyboardLayout::fromNames("us,de");
  ASSERT_TRUE(usDe);
  EXPECT_EQ(usDe->groupCount(), 2u);
  EXPECT_EQ(usDe->group(), 0u);
  EXPECT_EQ(usDe->typed(52, false), "z");
  EXPECT_EQ(usDe->groupStateBits(), 0);
  auto de = usDe->inGroup(1);
  EXPECT_EQ(de->group(), 1u);
  EXPECT_EQ(de->typed(52, false), "y");
  EXPECT_EQ(de->keycodeFor(XK_z), 29u);
  EXPECT_EQ(de->keycodeFor(XK_Shift_L), 50u);
  EXPECT_EQ(de->groupStateBits(), 0x2000);
  // A group past the last wraps, as on the server.
  EXPECT_EQ(usDe->inGroup(2)->group(), 0u);
  EXPECT_EQ(usDe->inGroup(3)->typed(52, false), "y");
}

// The watch on a private server: what the layout types after each change, through catchUp
// (one round trip) or through update() once its descriptor is readable, as an event loop does.
TEST(KeyboardWatch, FollowsSetxkbmapAndGroupSwitches) {
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  std::vector<std::shared_ptr<const KeyboardLayout>> reported;
  auto watch = KeyboardWatch::open([&](std::shared_ptr<const KeyboardLayout> l) { reported.push_back(std::move(l)); },
                                   x.display().c_str());
  ASSERT_TRUE(watch);
  // AD01 (24) types q on us and a on fr; AB01 (52) z on us, y on de, w on fr.
  auto typedNow = [&](std::uint32_t kc) { return watch->layout()->typed(kc, false); };
  EXPECT_EQ(typedNow(24), "q");
  EXPECT_FALSE(watch->catchUp());
  EXPECT_TRUE(reported.empty());

  auto setLayout = [&](const std::string& layout) {
    int status = -1;
    tovrin::test::runOnDisplay(x.display(), "setxkbmap", {"-layout", layout}, &status);
    ASSERT_EQ(status, 0) << layout;
  };
  setLayout("fr");
  EXPECT_TRUE(watch->catchUp());
  EXPECT_EQ(typedNow(24), "a");
  EXPECT_EQ(watch->layout()->keycodeFor('a'), 24u);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), watch->layout());

  // Through the descriptor, without a round trip of ours.
  setLayout("de");
  pollfd fd{watch->fileDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 5000), 1);
  EXPECT_TRUE(tovrin::test::eventually([&] {
    watch->update();
    return typedNow(52) == "y";
  }, 5));

  // Two groups: the locked one is the layout in force.
  setLayout("us,fr");
  watch->catchUp();
  EXPECT_EQ(watch->layout()->group(), 0u);
  EXPECT_EQ(typedNow(24), "q");
  const size_t before = reported.size();
  ASSERT_TRUE(tovrin::test::lockKeyboardGroup(x.display(), 1));
  EXPECT_TRUE(watch->catchUp());
  EXPECT_EQ(watch->layout()->group(), 1u);
  EXPECT_EQ(typedNow(24), "a");
  EXPECT_EQ(watch->layout()->groupStateBits(), 0x2000);
  EXPECT_EQ(reported.size(), before + 1);
  ASSERT_TRUE(tovrin::test::lockKeyboardGroup(x.display(), 0));
  EXPECT_TRUE(watch->catchUp());
  EXPECT_EQ(typedNow(24), "q");
}

TEST(KeyboardWatch, NoneWithoutAServer) {
  EXPECT_FALSE(KeyboardWatch::open(nullptr, ":65001"));
}

}  // namespace
}  // namespace tovrin::desktop
