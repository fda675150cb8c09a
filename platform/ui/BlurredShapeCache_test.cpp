/*
 * Checks the blur on its own and then the cache around it. The blur is measured by total alpha,
 * reach, symmetry and colour on a square far from the image border. The cache tests count calls of
 * the draw callback to tell hits from misses, and compare pixel pointers to show that a hit shares
 * the stored image.
 */
#include "ui/BlurredShapeCache.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tovrin::ui;

namespace {
int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }
}  // namespace

TEST(BlurredShapeCache, BlurSpreadsSymmetricallyAndKeepsTheAmountOfInk) {
  QImage img(101, 101, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    // The square covers 40 to 60 on both axes. Radius 12 gives box radii 5, 5 and 6, a reach of 16
    // pixels, so no ink is lost at the border.
    p.fillRect(QRect(40, 40, 21, 21), QColor(247, 114, 247));
  }
  auto total = [](const QImage& i) {
    long sum = 0;
    for (int y = 0; y < i.height(); ++y)
      for (int x = 0; x < i.width(); ++x) sum += qAlpha(i.pixel(x, y));
    return sum;
  };
  const long before = total(img);
  QImage blurred = img;
  blurImage(blurred, 12);
  EXPECT_NEAR(double(total(blurred)), double(before), before * 0.02);
  EXPECT_LT(alphaAt(blurred, 50, 50), 255);
  EXPECT_GT(alphaAt(blurred, 50, 32), 0);  // ink beyond the square's edge
  // Row 5 is 35 rows above the square, well past the reach of 16.
  EXPECT_EQ(alphaAt(blurred, 50, 5), 0);   // but not far beyond
  EXPECT_NEAR(alphaAt(blurred, 50, 35), alphaAt(blurred, 50, 65), 2);
  EXPECT_NEAR(alphaAt(blurred, 35, 50), alphaAt(blurred, 50, 35), 2);
  // The colour stays (premultiplied channels scale with alpha).
  QColor mid = blurred.pixelColor(50, 36);
  // pixelColor() divides the alpha out again; the tolerance covers the rounding of the 8-bit
  // premultiplied channels.
  EXPECT_NEAR(mid.red(), 247, 6);
  EXPECT_NEAR(mid.green(), 114, 6);

  QImage same = img;
  blurImage(same, 0);
  EXPECT_EQ(same, img);
}

TEST(BlurredShapeCache, DrawsOnceForEachSizeColourAndShape) {
  BlurredShapeCache cache(2);
  int draws = 0;
  auto draw = [&](QPainter& p) {
    ++draws;
    p.fillRect(QRect(10, 10, 20, 20), Qt::white);
  };
  BlurredShapeKey a{QSize(40, 40), qRgba(247, 114, 247, 255), 8, 1};
  QImage first = cache.get(a, draw);
  QImage again = cache.get(a, draw);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(cache.renders(), 1);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.size(), QSize(40, 40));

  BlurredShapeKey b = a;
  // The callback still paints white: a different key is enough to cause a new drawing.
  b.colour = qRgba(196, 162, 255, 255);
  BlurredShapeKey c = a;
  c.size = QSize(50, 40);
  cache.get(b, draw);
  cache.get(c, draw);  // evicts a (capacity 2)
  EXPECT_EQ(draws, 3);
  cache.get(c, draw);
  cache.get(b, draw);
  EXPECT_EQ(draws, 3);
  // The last lookup was b, so this miss evicts c.
  cache.get(a, draw);
  EXPECT_EQ(draws, 4);
}

TEST(BlurredShapeCache, ImagesForADenserDevice) {
  // At a ratio of 2 the drawing is in points and the image in pixels: a 10-point square fills
  // 20 × 20 pixels of the 40-pixel image.
  BlurredShapeCache cache;
  // Radius 0 skips the blur, so the edges stay sharp: points 5 to 15 become pixels 10 to 29.
  const QImage image = cache.get({QSize(40, 40), 0xffffffff, 0, 1}, 2.0, [](QPainter& p) {
    p.fillRect(QRectF(5, 5, 10, 10), Qt::white);
  });
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  EXPECT_EQ(image.size(), QSize(40, 40));
  EXPECT_EQ(qAlpha(image.pixel(10, 10)), 255);
  EXPECT_EQ(qAlpha(image.pixel(29, 29)), 255);
  EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0);
  // The empty callback would leave a blank image if it ran; equal pointers prove a hit.
  EXPECT_EQ(cache.get({QSize(40, 40), 0xffffffff, 0, 1}, 2.0, [](QPainter&) {}).constBits(), image.constBits());
  // The same key at another ratio is another image.
  EXPECT_EQ(cache.get({QSize(40, 40), 0xffffffff, 0, 1}, [](QPainter&) {}).devicePixelRatio(), 1.0);
  EXPECT_EQ(cache.renders(), 2);
}
