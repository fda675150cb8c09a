// The glow's drawing, probed at the geometry its look defines, and its breathing on a
// virtual clock. Pictures go to the build folder for a person to look at.
#include "GlowEdges.h"

#include <QCoreApplication>
#include <QPainter>
#include <tuple>
#include <gtest/gtest.h>

#include "qtTestSupport.h"
#include "ui/Clock.h"

using namespace tovrin;
using namespace tovrin::glow;

namespace {

const QColor kOrchid(247, 114, 247), kLavender(196, 162, 255);

int alpha(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }

// Hue distance: the drawn colour, un-premultiplied, against a reference.
int colourDistance(const QImage& img, int x, int y, const QColor& ref) {
  QColor c = img.pixelColor(x, y);
  return std::abs(c.red() - ref.red()) + std::abs(c.green() - ref.green()) + std::abs(c.blue() - ref.blue());
}

void save(const QImage& img, const std::string& name) {
  // Over the stand-in editor's dark grey, as it would look on screen.
  QImage shown(img.size(), QImage::Format_ARGB32_Premultiplied);
  shown.fill(QColor(40, 40, 46));
  QPainter p(&shown);
  p.drawImage(0, 0, img);
  p.end();
  shown.save(QString::fromStdString(std::string(TOVRIN_BINARY_DIR) + "/" + name));
}

}  // namespace

TEST(GlowEdges, ProbesAtTheGeometryOfTheLook) {
  TOVRIN_OFFSCREEN_APP();
  // The covering window (700,100,300,300) over the frame (100,200,800,600), in view coordinates.
  const std::vector<QRectF> cut{QRectF(600, -100, 300, 300)};
  QImage full = renderGlowEdges(QSize(800, 600), false, 1, cut);
  QImage half = renderGlowEdges(QSize(800, 600), false, 0.5, cut);
  QImage lav = renderGlowEdges(QSize(800, 600), true, 1, cut);
  save(full, "glow-edges-orchid.png");
  save(half, "glow-edges-half-depth.png");
  save(lav, "glow-edges-lavender.png");

  // Nothing inside the cut-out (clipped to the view), nothing outside the rounded corners.
  for (auto [x, y] : {std::pair{700, 100}, {799, 0}, {601, 199}, {798, 1}})
    EXPECT_EQ(alpha(full, x, y), 0) << x << "," << y;
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {3, 2}, {0, 599}, {799, 599}})
    EXPECT_EQ(alpha(full, x, y), 0) << x << "," << y;
  // Ink just inside every edge's midpoint (the top one lies left of the cut-out here).
  for (auto [x, y] : {std::pair{1, 300}, {300, 1}, {798, 400}, {400, 598}})
    EXPECT_GT(alpha(full, x, y), 100) << x << "," << y;
  // Just above the cut-out's bottom edge nothing, just below it the glow again.
  EXPECT_EQ(alpha(full, 798, 199), 0);
  EXPECT_GT(alpha(full, 798, 201), 100);
  // Half depth glows less far in.
  EXPECT_LT(alpha(half, 12, 300), alpha(full, 12, 300));
  EXPECT_LT(alpha(half, 400, 12), alpha(full, 400, 12));
  EXPECT_GT(alpha(half, 1, 300), 100);
  // Deep inside: clear.
  EXPECT_EQ(alpha(full, 400, 300), 0);
  EXPECT_EQ(alpha(full, 100, 100), 0);
  // The colour of the edge is orchid, or lavender when finishing.
  EXPECT_LT(colourDistance(full, 1, 300, kOrchid), 12);
  EXPECT_LT(colourDistance(lav, 1, 300, kLavender), 12);
  EXPECT_GT(colourDistance(full, 1, 300, kLavender), 60);
}

TEST(GlowEdges, FacingOutwardItGlowsAroundTheOutlineAndNeverInsideIt) {
  TOVRIN_OFFSCREEN_APP();
  // A view around an 800 x 600 window, 30 px larger on every side (as without a compositing
  // manager); a covering window reaches over its right edge.
  constexpr int m = 30;
  const std::vector<QRectF> cut{QRectF(m + 700, m + 200, 300, 200)};
  QImage out = renderGlowEdges(QSize(800 + 2 * m, 600 + 2 * m), false, 1, cut, nullptr, m);
  save(out, "glow-edges-outward.png");
  // Nothing over the window itself, its corners included.
  for (auto [x, y] : {std::pair{m, m}, {m + 1, m + 300}, {m + 400, m}, {m + 799, m + 599}, {m + 400, m + 300}})
    EXPECT_EQ(alpha(out, x, y), 0) << x << "," << y;
  // Brightest just outside each edge, fading outward, orchid.
  for (auto [x, y, dx, dy] : {std::tuple{m - 1, m + 300, -1, 0}, {m + 400, m - 1, 0, -1},
                               {m + 800, m + 100, 1, 0}, {m + 400, m + 600, 0, 1}}) {
    EXPECT_GT(alpha(out, x, y), 150) << x << "," << y;
    EXPECT_LT(alpha(out, x + dx * (m - 2), y + dy * (m - 2)), alpha(out, x, y)) << x << "," << y;
    EXPECT_LT(colourDistance(out, x, y, kOrchid), 12);
  }
  // The covering window's part of the ring stays clear.
  EXPECT_EQ(alpha(out, m + 810, m + 300), 0);
}

TEST(GlowEdges, BreathesOnTheClockUnlessMotionIsReduced) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  GlowEdges edges(false, 1, {}, clock);
  edges.resize(400, 300);
  EXPECT_DOUBLE_EQ(edges.strength(), 0.5);
  edges.show();
  struct Row { double t, expected; };
  double last = 0;
  for (Row r : {Row{0, 0.5}, Row{0.9, 0.75}, Row{1.8, 1}, Row{2.7, 0.75}, Row{3.6, 0.5}}) {
    clock.advance(r.t - last);
    last = r.t;
    EXPECT_NEAR(edges.strength(), r.expected, 1e-6) << r.t;
  }
  // The painted picture follows the strength: at 0.5 the edge is about half as opaque as at 1.
  QImage low = edges.grab().toImage();
  clock.advance(1.8);
  QImage high = edges.grab().toImage();
  EXPECT_NEAR(alpha(low, 1, 150) * 2, alpha(high, 1, 150), 6);

  GlowEdges steady(false, 1, {}, clock);
  steady.setReduceMotion(true);
  steady.resize(400, 300);
  steady.show();
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(steady.strength(), 1);
    clock.advance(0.6);
  }
}

TEST(GlowEdges, BlursOncePerSizeColourAndDepthNotPerFrame) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  GlowEdges edges(false, 1, {}, clock);
  edges.resize(500, 400);
  edges.show();
  for (int i = 0; i < 90; ++i) {  // three seconds of breathing
    clock.advance(1.0 / 30);
    (void)edges.grab();
  }
  EXPECT_EQ(edges.blurs(), 1);
  EXPECT_EQ(edges.compositions(), 1);
  // New cut-outs compose again over the same blurred ring.
  edges.setLook(false, 1, {QRectF(10, 10, 50, 50)});
  (void)edges.grab();
  EXPECT_EQ(edges.blurs(), 1);
  EXPECT_EQ(edges.compositions(), 2);
  // Depth and colour need a new ring.
  edges.setLook(false, 0.5, {QRectF(10, 10, 50, 50)});
  (void)edges.grab();
  EXPECT_EQ(edges.blurs(), 2);
}

TEST(GlowEdges, AColourChangeCrossFadesOverSixTenthsOfASecond) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  GlowEdges edges(false, 1, {}, clock);
  edges.setReduceMotion(true);
  edges.resize(300, 200);
  edges.show();
  (void)edges.grab();
  edges.setLook(true, 1, {});
  QImage start = edges.grab().toImage();
  clock.advance(0.3);
  QImage middle = edges.grab().toImage();
  clock.advance(0.31);
  QImage end = edges.grab().toImage();
  EXPECT_LT(colourDistance(start, 1, 100, kOrchid), 12);
  EXPECT_GT(colourDistance(middle, 1, 100, kOrchid), 20);
  EXPECT_GT(colourDistance(middle, 1, 100, kLavender), 20);
  EXPECT_LT(colourDistance(end, 1, 100, kLavender), 12);
}

TEST(GlowEdges, PaintsIntoAnotherPictureAtAStrength) {
  TOVRIN_OFFSCREEN_APP();
  QImage canvas(420, 320, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  paintGlowEdges(p, QRectF(10, 10, 400, 300), true, 1, {}, 0.5);
  p.end();
  QImage alone = renderGlowEdges(QSize(400, 300), true, 1, {});
  EXPECT_EQ(alpha(canvas, 5, 150), 0);  // outside the given rectangle
  EXPECT_NEAR(alpha(canvas, 11, 160), alpha(alone, 1, 150) / 2, 3);
}

TEST(GlowEdges, BreathingThroughTheWindowsOpacityRepaintsNothing) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  GlowEdges edges(false, 1, {}, clock);
  edges.setStrengthShownByWindow(true);
  edges.resize(400, 300);
  edges.show();
  QCoreApplication::processEvents();
  const int before = edges.paints();
  std::vector<double> strengths;
  QObject::connect(&edges, &GlowEdges::strengthChanged, [&](double s) { strengths.push_back(s); });
  test::advanceWithEvents(clock, 60, 1.0 / 30);
  EXPECT_EQ(edges.paints(), before);
  ASSERT_GE(strengths.size(), 55u);
  EXPECT_NEAR(strengths.back(), edges.strength(), 1e-9);

  // Painted breathing: the band is repainted, 15 times a second.
  edges.setStrengthShownByWindow(false);
  QCoreApplication::processEvents();
  const int start = edges.paints();
  test::advanceWithEvents(clock, 60, 1.0 / 30);
  EXPECT_NEAR(edges.paints() - start, 30, 3);
  EXPECT_EQ(edges.blurs(), 1);
}
