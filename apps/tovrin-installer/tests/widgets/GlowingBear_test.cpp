// The breathing bear: its frame without a logo, and its breath and glow drawn from a logo.
#include <gtest/gtest.h>

#include <QPainter>

#include "widgets/GlowingBear.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

using test::str;

TEST(GlowingBear, WithoutALogoKeepsItsSquareFrameEmpty) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_FALSE(Theme::logo()) << "this test program ships no logo";
  ui::VirtualClock clock;
  auto* bear = new GlowingBear(112, clock);
  EXPECT_EQ(bear->size(), QSize(112, 112));
  EXPECT_EQ(bear->sizeHint(), QSize(112, 112));
  EXPECT_EQ(bear->minimumSize(), QSize(112, 112));
  test::Backdrop b(bear, 60);
  b.show();
  EXPECT_EQ(clock.pendingCount(), 0u) << "nothing to draw, nothing to repaint";
  clock.advance(0.9);
  EXPECT_GT(bear->inhale(), 0.4) << "it still breathes";
  const QImage img = b.picture();
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3)
      ASSERT_EQ(img.pixelColor(x, y), test::backdropColour()) << x << "," << y;
}

// A 64 px violet disc standing in for the logo.
QImage discLogo() {
  QImage logo(64, 64, QImage::Format_ARGB32_Premultiplied);
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::violet);
  p.drawEllipse(QRectF(0, 0, 64, 64));
  return logo;
}

TEST(GlowingBear, BreathSwellsTheLogoAndWidensItsGlow) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_DOUBLE_EQ(GlowingBear::inhaleAt(0), 0);
  EXPECT_NEAR(GlowingBear::inhaleAt(0.9), 0.5, 1e-9);
  EXPECT_NEAR(GlowingBear::inhaleAt(1.8), 1, 1e-9);
  EXPECT_NEAR(GlowingBear::inhaleAt(3.6), 0, 1e-9) << "and back";

  const QImage logo = discLogo();
  const int side = 112, margin = int(std::ceil(GlowingBear::overhang(side)));
  auto draw = [&](double inhale) {
    QImage img(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    img.fill(test::backdropColour());
    QPainter p(&img);
    GlowingBear::paint(p, QRectF(margin, margin, side, side), &logo, inhale);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
  };
  const QImage rest = draw(0), in = draw(1);
  const int cy = margin + side / 2;
  // The logo fills its frame: its edge 1 px inside at rest; breathing in, it swells past it.
  EXPECT_TRUE(test::near(rest.pixelColor(margin + 2, cy), Theme::violet)) << str(rest.pixelColor(margin + 2, cy));
  EXPECT_FALSE(test::near(rest.pixelColor(margin - 1, cy), Theme::violet, 40));
  EXPECT_TRUE(test::near(in.pixelColor(margin - 1, cy), Theme::violet)) << str(in.pixelColor(margin - 1, cy));
  // The glow: lavender beyond the frame, brighter and wider breathing in.
  for (int d : {8, 20, 40}) {
    const QColor r = rest.pixelColor(margin - d, cy), i = in.pixelColor(margin - d, cy);
    EXPECT_GT(i.blue(), r.blue()) << d << " px out: " << str(r) << " vs " << str(i);
  }
  EXPECT_GT(rest.pixelColor(margin - 8, cy).blue(), test::backdropColour().blue() + 10);
  EXPECT_EQ(rest.pixelColor(0, cy), test::backdropColour()) << "within its reach";
}

}  // namespace
}  // namespace tovrin::installer
