// The pulse curve and the drag frames.
#include <gtest/gtest.h>

#include <QPainter>

#include "BeatingHeart.h"
#include "HeartDragFrames.h"
#include "handoffTestSupport.h"

namespace tovrin::handoff {
namespace {

TEST(BeatingHeart, PulseAtItsKeyMoments) {
  const std::vector<std::pair<double, double>> table = {
      {0, 1.0},     {0.065, 1.08}, {0.13, 1.16}, {0.205, 1.08}, {0.28, 1.0}, {0.41, 1.11},
      {0.61, 1.0},  {0.9, 1.0},    {1.2, 1.0},   {1.51, 1.0},  {1.51 + 0.13, 1.16},
      {3 * 1.51 + 0.41, 1.11}};
  for (auto [t, s] : table) EXPECT_NEAR(BeatingHeart::scale(t), s, 1e-9) << "t = " << t;
  EXPECT_NEAR(BeatingHeart::period_s(), 1.51, 1e-12);
  for (double t = 0; t < 1.51; t += 0.01) EXPECT_NEAR(BeatingHeart::scale(t + 1.51), BeatingHeart::scale(t), 1e-9);
}

TEST(HeartDragFrames, FortyFiveFramesOfOnePulseWithoutAScreen) {
  TOVRIN_OFFSCREEN_APP();
  const auto& frames = HeartDragFrames::frames();
  ASSERT_EQ(frames.size(), 45u);
  EXPECT_EQ(&frames, &HeartDragFrames::frames());  // rendered once
  // The offscreen platform's screen reports ratio 1; the rule for "no screen" is 2.
  const double dpr = HeartDragFrames::pixelRatio();
  for (const auto& f : frames) {
    EXPECT_DOUBLE_EQ(f.devicePixelRatio(), dpr);
    EXPECT_EQ(f.deviceIndependentSize(), QSizeF(120, 120));
  }
  // Frame 4 (t = 0.133 s) shows a bigger heart than frame 0: more orchid pixels.
  auto coverage = [](const QPixmap& p) {
    const QImage im = p.toImage();
    int n = 0;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) n += qAlpha(im.pixel(x, y)) > 200;
    return n;
  };
  EXPECT_GT(coverage(frames[4]), coverage(frames[0]) * 1.2);
  EXPECT_EQ(coverage(frames[44]), coverage(frames[0]));  // the last frame rests: no jump back
  frames[4].save(QString(TOVRIN_PNG_DIR) + "/drag-frame-04.png");
}

}  // namespace
}  // namespace tovrin::handoff
