// The bridge: activity while the agent works, a beat at every checked step, the travelling dots;
// and its badge without a logo (this program ships none): an empty circle.
#include <gtest/gtest.h>

#include "PaintCache.h"
#include "Theme.h"
#include "TovrinBridge.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using Frame = TovrinBridge::Frame;
Frame at(double t) { return TovrinBridge{t}.frame(); }

TEST(TovrinBridge, IdleBeforeTheAgentWorks) {
  for (double t : {-1.0, 0.0, 2.0, 3.35}) {
    const Frame f = at(t);
    EXPECT_EQ(f.activity, 0) << t;
    EXPECT_EQ(f.lineOpacity, 0.22);
    EXPECT_EQ(f.lineGlow, 0);
    EXPECT_EQ(f.outline, 0.35);
    EXPECT_EQ(f.beat, 0);
    EXPECT_EQ(f.scale, 1);
    for (const auto& d : f.dots) EXPECT_EQ(d.opacity, 0);
  }
}

TEST(TovrinBridge, ActivityRisesAndFalls) {
  const Frame working = at(6.0);
  EXPECT_EQ(working.activity, 1);
  EXPECT_NEAR(working.lineOpacity, 0.82, 1e-12);
  EXPECT_NEAR(working.lineGlow, 0.7, 1e-12);
  EXPECT_NEAR(working.outline, 0.85, 1e-12);
  // In over 3.35 … 3.65, out over 9.4 … 9.9; the second stretch 15.6 … 21.15.
  EXPECT_EQ(at(3.65).activity, 1);
  EXPECT_GT(at(9.5).activity, 0);
  EXPECT_LT(at(9.5).activity, 1);
  EXPECT_EQ(at(9.9).activity, 0);
  EXPECT_EQ(at(12).activity, 0);
  EXPECT_EQ(at(15.6).activity, 0);
  EXPECT_EQ(at(18).activity, 1);
  EXPECT_EQ(at(21.15).activity, 0);
}

TEST(TovrinBridge, BeatsAtEveryCheckedStep) {
  // 3.85: grown to 1.12 with its shadow at radius 8 and 60 %.
  const Frame beat = at(3.85);
  EXPECT_NEAR(beat.scale, 1.12, 1e-9);
  EXPECT_NEAR(beat.shadowRadius, 8, 1e-9);
  EXPECT_NEAR(beat.shadowOpacity, 0.6, 1e-9);
  EXPECT_EQ(at(3.8 + 0.77).beat, 0);
  EXPECT_EQ(at(3.8).beat, 0);
  for (double c : {3.8, 5.1, 6.85, 8.15, 9.4, 16.6, 18.6, 20.6}) EXPECT_NEAR(at(c + 0.05).beat, 1, 1e-9) << c;
  EXPECT_EQ(at(12).beat, 0);
}

TEST(TovrinBridge, DotsCrossFromChatToEditor) {
  // 6.05 = 3.35 + 3 × 0.9: phases 0, 1/3, 2/3; brightest mid-way.
  const Frame f = at(3.35 + 3 * 0.9);
  EXPECT_NEAR(f.dots[0].phase, 0, 1e-9);
  EXPECT_NEAR(f.dots[1].phase, 1.0 / 3, 1e-9);
  EXPECT_NEAR(f.dots[1].x, (1.0 / 3 - 0.5) * 34, 1e-9);
  EXPECT_NEAR(f.dots[1].opacity, std::sin(M_PI / 3), 1e-9);
  EXPECT_NEAR(at(3.35 + 3 * 0.9 + 0.45).dots[0].opacity, 1, 1e-9);
  // Left to right over 0.9 s.
  EXPECT_LT(at(6.2).dots[0].x, at(6.4).dots[0].x);
  // The fraction keeps its sign: before 3.35 the phases are negative.
  EXPECT_LT(at(2).dots[0].phase, 0);
}

TEST(TovrinBridge, BadgeWithoutALogoIsAnEmptyCircle) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_FALSE(Theme::logo());
  PaintCache cache;
  for (double t : {0.0, 6.0}) {
    const QImage image = test::paintImage(34, 290, [&](QPainter& p) { TovrinBridge{t}.paint(p, {}, cache); });
    EXPECT_LE(test::distance(test::at(image, 17, 145), Theme::backgroundTop), 1);
    EXPECT_LE(test::distance(test::at(image, 17 + 5, 145 - 5), Theme::backgroundTop), 1);
    // The ring, and the line beside the badge.
    EXPECT_GT(qAlpha(test::at(image, 17, 132.5).rgba()), 60);
    const QColor line = test::at(image, 1.5, 145);
    EXPECT_NEAR(line.alpha(), (t == 0 ? 0.22 : 0.82) * 255, 40) << t;
  }
}

}  // namespace
}  // namespace tovrin::installer
