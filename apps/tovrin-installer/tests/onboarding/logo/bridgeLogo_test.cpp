// The bridge's badge in a program that ships the logo: the logo in the middle of the circle.
#include <gtest/gtest.h>

#include "../pixels.h"
#include "PaintCache.h"
#include "Theme.h"
#include "TovrinBridge.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

TEST(TovrinBridge, BadgeShowsTheLogo) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_TRUE(Theme::logo());
  PaintCache cache;
  const QImage image = test::paintImage(34, 290, [&](QPainter& p) { TovrinBridge{6}.paint(p, {}, cache); });
  // The stand-in logo, a violet disc fitted into 14 pt; around it the badge's own face.
  EXPECT_LE(test::distance(test::at(image, 17, 145), Theme::violet), 4) << test::str(test::at(image, 17, 145));
  EXPECT_LE(test::distance(test::at(image, 17 + 9, 145), Theme::backgroundTop), 1);
  // Scaled once and kept.
  EXPECT_EQ(cache.logo(14).size(), QSize(14, 14));
  EXPECT_EQ(cache.logo(14).constBits(), cache.logo(14).constBits());
}

}  // namespace
}  // namespace tovrin::installer
