// The mock timeline's pieces on a transparent image: clip colours by kind, labels, the flash,
// the audio waveform laid out at full width, the dashed outline and the playhead.
#include <gtest/gtest.h>

#include "PaintCache.h"
#include "Theme.h"
#include "TimelineClip.h"
#include "TimelineMarks.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using test::at;
using test::distance;
using test::paintImage;
using K = TimelineClip::Kind;

QImage clipImage(const TimelineClip& clip, int w = 120, int h = 50) {
  PaintCache cache;
  return paintImage(w, h, [&](QPainter& p) { clip.paint(p, QPointF(0, 0), cache); });
}

TEST(TimelineClip, ColoursByKind) {
  TOVRIN_OFFSCREEN_APP();
  struct Row {
    K kind;
    QColor fill;
  };
  for (const Row& r : {Row{K::camera(1), Theme::violet}, Row{K::camera(2), Theme::orchid},
                       Row{K::camera(3), Theme::lavender}, Row{K::camera(4), Theme::violet},
                       Row{K::camera(5), Theme::orchid}, Row{K::video(), Theme::violet},
                       Row{K::broll(), Theme::violetLight}, Row{K::title(), Theme::gold},
                       Row{K::multicam(), Theme::accent}}) {
    const QImage image = clipImage({r.kind, std::nullopt, {}, 100, 100, 40});
    EXPECT_LE(distance(at(image, 50, 20), r.fill), 1) << test::str(at(image, 50, 20));
    EXPECT_EQ(qAlpha(image.pixel(101, 20)), 0);  // nothing beyond the width
  }
  EXPECT_EQ(TimelineClip::look(K::camera(4)).fill, TimelineClip::look(K::camera(1)).fill);
  EXPECT_EQ(TimelineClip::look(K::camera(7)).label, Qt::white);
  // Audio: the accent at 28 %.
  const QImage audio = clipImage({K::audio(), std::nullopt, {}, 100, 100, 40});
  EXPECT_NEAR(qAlpha(audio.pixel(50, 20)), 0.28 * 255, 1.5);
}

TEST(TimelineClip, LabelInItsColourAndTheFlash) {
  TOVRIN_OFFSCREEN_APP();
  // A title's label is ink on gold: its darkest pixel is near ink.
  const QImage title = clipImage({K::title(), QStringLiteral("Title"), {}, 100, 100, 40});
  int darkest = 255 * 3, darkX = 0;
  for (int x = 6; x < 40; ++x)
    for (int y = 10; y < 30; ++y) {
      const QColor c = title.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < darkest) {
        darkest = c.red() + c.green() + c.blue();
        darkX = x;
      }
    }
  EXPECT_LT(darkest, Theme::ink.red() + Theme::ink.green() + Theme::ink.blue() + 60);
  EXPECT_GE(darkX, 6);  // 6 pt in
  // Without a label: one colour inside.
  const QImage plain = clipImage({K::title(), std::nullopt, {}, 100, 100, 40});
  for (int x = 6; x < 40; ++x) EXPECT_LE(distance(plain.pixelColor(x, 20), Theme::gold), 1);
  // Flash 1 over violet: white at 0.7 over it.
  const QImage flashed = clipImage({K::video(), std::nullopt, {}, 100, 100, 40, 1});
  EXPECT_LE(distance(at(flashed, 50, 20), test::blend(Theme::violet, Qt::white, 0.7)), 2)
      << test::str(at(flashed, 50, 20));
  EXPECT_EQ(clipImage({K::video(), std::nullopt, {}, 100, 100, 40, 0}), clipImage({K::video(), std::nullopt, {}, 100, 100, 40}));
  // The border: white at 14 % over violet, 1 pt inside the edge.
  EXPECT_LE(distance(at(plain, 50, 0.5), test::blend(Theme::gold, Qt::white, 0.3)), 3) << test::str(at(plain, 50, 0.5));
}

TEST(TimelineClip, AudioWaveformLaidOutAtFullWidth) {
  TOVRIN_OFFSCREEN_APP();
  // 10 full-height bars over 200 pt: bar i at 10 + 20 i. A clip 40 wide shows the first two.
  const std::vector<double> bars(10, 1.0);
  const QImage narrow = clipImage({K::audio(), std::nullopt, bars, 200, 40, 40}, 220, 40);
  const QImage wide = clipImage({K::audio(), std::nullopt, bars, 200, 200, 40}, 220, 40);
  const QColor base = at(narrow, 20, 20);
  EXPECT_GT(distance(at(narrow, 10, 20), base), 60);  // the first bar at 200 / 10 × 0.5
  EXPECT_GT(distance(at(narrow, 30, 20), base), 60);
  EXPECT_EQ(qAlpha(narrow.pixel(50, 20)), 0);  // cut at the clip's width
  for (int x : {10, 30}) EXPECT_EQ(narrow.pixel(x, 20), wide.pixel(x, 20));
  EXPECT_GT(distance(at(wide, 190, 20), at(wide, 180, 20)), 60);
  // The bars keep 14 % of the height clear above and below.
  EXPECT_LE(distance(at(narrow, 10, 3), base), 2);
  // Other kinds draw no waveform.
  const QImage video = clipImage({K::video(), std::nullopt, bars, 200, 40, 40}, 220, 40);
  EXPECT_LE(distance(at(video, 10, 20), Theme::violet), 1);
}

TEST(TimelineGhost, GrowsFromItsLeadingEdge) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_TRUE(test::transparent(paintImage(120, 50, [](QPainter& p) { TimelineGhost{100, 40, 0}.paint(p, {}); })));
  // Appear 1: full width, dashes along the edge at 0.75.
  const QImage full = paintImage(120, 50, [](QPainter& p) { TimelineGhost{100, 40, 1}.paint(p, {}); });
  int onRight = 0, onTop = 0, maxAlpha = 0;
  for (int y = 8; y < 32; ++y) onRight += qAlpha(full.pixel(99, y)) > 0;
  for (int x = 8; x < 92; ++x) {
    onTop += qAlpha(full.pixel(x, 0)) > 40;
    maxAlpha = std::max(maxAlpha, qAlpha(full.pixel(x, 0)));
  }
  EXPECT_GT(onRight, 10);
  EXPECT_GT(onTop, 30);       // dashed: some of the edge,
  EXPECT_LT(onTop, 84);       // not all of it
  EXPECT_LE(maxAlpha, 0.75 * 255 + 1);
  EXPECT_EQ(qAlpha(full.pixel(50, 20)), 0);  // an outline only
  // Half way: 80 % wide, still from the left.
  const QImage half = paintImage(120, 50, [](QPainter& p) { TimelineGhost{100, 40, 0.5}.paint(p, {}); });
  int rightmost = 0;
  for (int x = 0; x < 120; ++x)
    for (int y = 0; y < 50; ++y)
      if (qAlpha(half.pixel(x, y)) > 0) rightmost = std::max(rightmost, x);
  EXPECT_EQ(rightmost, 79);
}

TEST(TimelinePlayhead, ShadowGrowsWithTheGlow) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  auto shot = [&](double glow) {
    return paintImage(60, 140, [&](QPainter& p) { TimelinePlayhead{100, glow}.paint(p, QPointF(25.25, 20), cache); });
  };
  const QImage calm = shot(0), glowing = shot(1);
  // The 1.5 pt line at the frame's middle (29 … 30.5), the 9 × 10 head raised 5.5 above its top.
  EXPECT_LE(distance(at(calm, 29, 80), Theme::lavender), 2);
  EXPECT_LE(distance(at(calm, 26, 16), Theme::lavender), 2);
  EXPECT_LE(distance(at(calm, 32, 22), Theme::lavender), 2);
  EXPECT_GT(distance(at(calm, 26, 26), Theme::lavender), 100);  // below the head: shadow only
  // The shadow reaches further and stronger with the glow (radius 3 → 8, opacity .35 → .85).
  const int near0 = qAlpha(calm.pixel(32, 80)), near1 = qAlpha(glowing.pixel(32, 80));
  const int far0 = qAlpha(calm.pixel(34, 80)), far1 = qAlpha(glowing.pixel(34, 80));
  EXPECT_GT(near0, 0);
  EXPECT_GT(near1, near0);
  EXPECT_LE(far0, 4);
  EXPECT_GT(far1, 12);
}

TEST(PremiereGlyph, ThreeBars) {
  TOVRIN_OFFSCREEN_APP();
  const QImage image = paintImage(20, 20, [](QPainter& p) { PremiereGlyph().paint(p, QRectF(0, 0, 20, 20)); });
  const double top = 10 - PremiereGlyph::kHeight / 2;
  // Bar 1 from 2 to 13 (0.1 and 0.55 of 20), bar 2 from 0 to 16, bar 3 from 4 to 18.
  EXPECT_LE(distance(at(image, 7, top + 1.3), Theme::violetLight), 30);
  EXPECT_EQ(qAlpha(at(image, 15, top + 1.3).rgba()), 0);
  EXPECT_LE(distance(at(image, 8, top + 4.1 + 1.3), Theme::violet), 30);
  EXPECT_LE(distance(at(image, 11, top + 8.2 + 1.3), Theme::lavender), 30);
  EXPECT_EQ(qAlpha(at(image, 2, top + 8.2 + 1.3).rgba()), 0);
}

}  // namespace
}  // namespace tovrin::installer
