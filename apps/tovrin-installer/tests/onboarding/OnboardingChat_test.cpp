// The chat mock at the moments its script names: what the prompt bar holds, which rows are in,
// which steps are checked, the working dots and "Done", the scroll-away; then a few pixels.
#include <gtest/gtest.h>

#include "OnboardingChat.h"
#include "PaintCache.h"
#include "Theme.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using Frame = OnboardingChat::Frame;

Frame at(double t) { return OnboardingChat{t}.frame(); }

int checkedSteps(const Frame& f, int block) {
  const auto& a = f.blocks[size_t(block)].answer;
  if (!a) return 0;
  int n = 0;
  for (const auto& s : a->steps) n += s.checked();
  return n;
}

TEST(OnboardingChat, Script) {
  const auto& s = OnboardingChat::script();
  EXPECT_EQ(s[0].prompt.size(), 87);
  EXPECT_EQ(s[1].prompt.size(), 38);
  for (const auto& x : s) EXPECT_EQ(x.steps.size(), x.checks.size());
  EXPECT_EQ(s[0].steps[2], "Tightened a cut");
  EXPECT_EQ(s[1].steps[2], "Switched to camera 3");
}

TEST(OnboardingChat, PromptBarWhileTyping) {
  // Empty at the start, the caret blinking on whole seconds.
  EXPECT_EQ(at(0).barText, "");
  EXPECT_TRUE(at(0).caret);
  EXPECT_FALSE(at(0.6).caret);
  // 87 × 0.6 / 2.2 = 23.7 → 24 characters, the rest of "interview" pending.
  EXPECT_EQ(at(1.3).barText, "Use Tovrin to cut my int");
  EXPECT_EQ(at(1.3).pending, "erview");
  EXPECT_TRUE(at(1.3).caret);  // solid while typing
  // Half way: 43.5 rounds up to 44, ending with the whole word "add".
  EXPECT_EQ(at(1.8).barText.size(), 44);
  EXPECT_TRUE(at(1.8).barText.endsWith("add"));
  EXPECT_EQ(at(1.8).pending, "");
  // After a space, nothing is pending.
  EXPECT_EQ(at(0.7 + 2.2 * 4 / 87).barText, "Use ");
  EXPECT_EQ(at(0.7 + 2.2 * 4 / 87).pending, "");
  // The whole prompt waits in the bar, then goes with the send.
  EXPECT_EQ(at(3.0).barText, OnboardingChat::script()[0].prompt);
  EXPECT_TRUE(at(3.0).caret);
  EXPECT_EQ(at(3.05).barText, "");
  // Sending presses the button: 1 after its 0.06 s rise, over after 0.78 s.
  EXPECT_EQ(at(3.05).press, 0);
  EXPECT_NEAR(at(3.11).press, 1, 1e-9);
  EXPECT_EQ(at(3.05 + 0.78).press, 0);
  // The second prompt, typed while the first exchange is still on screen.
  EXPECT_EQ(at(14.3).barText, "");
  EXPECT_EQ(at(14.75).barText, "Now cut my panel to");
  EXPECT_EQ(at(15.25).barText, "Now cut my panel to whoever's talking.");
  EXPECT_EQ(at(15.3).barText, "");
  // Before the cycle (a clock set back): empty, the caret steadily on.
  for (double t : {-0.9, -0.5, -0.1}) {
    EXPECT_EQ(at(t).barText, "");
    EXPECT_TRUE(at(t).caret) << t;
    EXPECT_FALSE(at(t).blocks[0].user);
  }
}

TEST(OnboardingChat, RowsStepsDotsAndDone) {
  // Nothing before the send; the user's row from 3.05 at v = 0, the answer from 3.35.
  EXPECT_FALSE(at(3.0).blocks[0].user);
  ASSERT_TRUE(at(3.05).blocks[0].user);
  EXPECT_EQ(at(3.05).blocks[0].user->v, 0);
  EXPECT_EQ(at(3.05).blocks[0].user->opacity, 0);
  EXPECT_FALSE(at(3.3).blocks[0].answer);
  ASSERT_TRUE(at(3.35).blocks[0].answer);
  // Pop: overshoots, then settles at full size.
  const auto popping = at(3.05 + 0.214).blocks[0].user;
  EXPECT_NEAR(popping->scale, 0.94 + 0.06 * 1.1409, 1e-4);
  EXPECT_NEAR(at(5).blocks[0].user->scale, 1, 1e-6);

  // Step 1 (checked at 3.8): opens from 3.48, 19 pt at 3.76, its tick complete at 4.04.
  auto step1 = [](double t) { return at(t).blocks[0].answer->steps[0]; };
  EXPECT_EQ(step1(3.48).height, 0);
  EXPECT_GT(step1(3.5).height, 0);
  EXPECT_EQ(step1(3.76).height, 19);
  EXPECT_NEAR(step1(3.68).check, 0, 1e-9);
  EXPECT_LT(step1(4.0).check, 1);
  EXPECT_TRUE(step1(4.04).checked());
  // Checked steps through the first answer.
  struct Row {
    double t;
    int checked;
  };
  for (Row r : {Row{3.5, 0}, Row{4.1, 1}, Row{5.5, 2}, Row{7.2, 3}, Row{8.5, 4}, Row{9.7, 5}, Row{12, 5}})
    EXPECT_EQ(checkedSteps(at(r.t), 0), r.checked) << r.t;
  for (Row r : {Row{16.5, 0}, Row{16.9, 1}, Row{18.7, 1}, Row{18.9, 2}, Row{20.9, 3}})
    EXPECT_EQ(checkedSteps(at(r.t), 1), r.checked) << r.t;

  // The dots: in while working, ducking as each row comes in, gone from 9.6.
  EXPECT_NEAR(at(6).blocks[0].answer->dots.height, 15, 1e-9);
  EXPECT_NEAR(at(6).blocks[0].answer->dots.opacity, 1, 1e-9);
  EXPECT_GT(at(5.1 - 0.05).blocks[0].answer->dots.dip, 0.9);
  for (double t : {9.6, 10.0, 12.0, 14.5}) EXPECT_EQ(at(t).blocks[0].answer->dots.height, 0) << t;
  for (double t : {10.2, 12.0, 14.5}) {
    const Frame f = at(t);
    EXPECT_NEAR(f.blocks[0].answer->done.opacity, 1, 1e-9) << t;
    EXPECT_EQ(f.blocks[0].answer->done.height, 21) << t;
  }
  // "Done" takes its room from 9.7, shows from 9.9.
  EXPECT_EQ(at(9.7).blocks[0].answer->done.height, 0);
  EXPECT_GT(at(9.85).blocks[0].answer->done.height, 0);
  EXPECT_EQ(at(9.85).blocks[0].answer->done.opacity, 0);
  EXPECT_GT(at(9.95).blocks[0].answer->done.opacity, 0);
}

TEST(OnboardingChat, ExchangesScrollAway) {
  EXPECT_EQ(at(14.55).blocks[0].opacity, 1);
  EXPECT_NEAR(at(14.925).blocks[0].opacity, 0.5, 1e-9);
  EXPECT_EQ(at(15.3).blocks[0].opacity, 0);
  EXPECT_EQ(at(15.3).blocks[0].scroll, 1);
  EXPECT_EQ(at(24.65).blocks[1].opacity, 0);
  // The still frame: the second exchange finished, three ticks and "Done", the caret hidden.
  const Frame still = at(21.8);
  EXPECT_EQ(still.blocks[0].opacity, 0);
  EXPECT_EQ(checkedSteps(still, 1), 3);
  EXPECT_NEAR(still.blocks[1].answer->done.opacity, 1, 1e-6);
  EXPECT_EQ(still.blocks[1].answer->dots.height, 0);
  EXPECT_EQ(still.barText, "");
  EXPECT_FALSE(still.caret);
  // The end of the cycle: empty as at the start.
  EXPECT_EQ(at(24.8).blocks[1].opacity, 0);
  EXPECT_EQ(at(24.8).blocks[0].opacity, 0);
}

// Pixels: the prompt bar's placeholder state, the user's bubble and a checked step's disc.
TEST(OnboardingChat, Pixels) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  auto shot = [&](double t) {
    return test::paintImage(248, 290, [&](QPainter& p) { OnboardingChat{t}.paint(p, {}, cache); });
  };
  // The window's face and its outline.
  const QImage empty = shot(0);
  EXPECT_LE(test::distance(test::at(empty, 124, 150), Theme::backgroundTop), 1);
  EXPECT_LE(test::distance(test::at(empty, 124, 0.5), test::blend(Theme::backgroundTop, Theme::lavender, 0.35)), 3);
  // The bar: 29 tall at the bottom, 10 in, its caret lavender at the column's start.
  EXPECT_LE(test::distance(test::at(empty, 124, 290 - 10 - 3), Theme::backgroundBottom), 1);
  EXPECT_LE(test::distance(test::at(empty, 124, 290 - 10 - 29 - 2), Theme::backgroundTop), 1);
  // Sent and settled: the user's bubble (white at 9 %) right of the 20 pt avatar, under the
  // title bar and the 2 pt gap.
  const QImage sent = shot(3.9);
  EXPECT_LE(test::distance(test::at(sent, 10 + 20 + 6 + 4, 28 + 2 + 12), test::blend(Theme::backgroundTop, Qt::white, 0.09)), 2);
  EXPECT_LE(test::distance(test::at(sent, 10 + 10, 28 + 2 + 10), Theme::lavender), 60);  // the avatar
  // With the first step checked, a mint disc left in the answer bubble.
  bool mint = false;
  for (int y = 60; y < 140; ++y) mint = mint || test::distance(test::at(sent, 10 + 26 + 9 + 2, y), Theme::mint) <= 2;
  EXPECT_TRUE(mint);
}

}  // namespace
}  // namespace tovrin::installer
