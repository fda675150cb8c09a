// The editor mock at the moments its timeline names: which clips have landed and where, the
// edit, the outlines, the playhead and timecode, the camera segments, the glow and caption; then
// pixels at geometry computed from the layout rules (at the stage's size, 338 × 290).
#include <gtest/gtest.h>

#include "OnboardingPremiere.h"
#include "PaintCache.h"
#include "Theme.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using Frame = OnboardingPremiere::Frame;
using Source = OnboardingPremiere::Source;
using K = TimelineClip::Kind;

Frame at(double t) { return OnboardingPremiere{t}.frame(); }

const OnboardingPremiere::PlacedClip* find(const OnboardingPremiere::Layer& layer, Source source, int index) {
  for (const auto& c : layer.clips)
    if (c.source == source && c.index == index) return &c;
  return nullptr;
}

TEST(OnboardingPremiere, Geometry) {
  const auto g = OnboardingPremiere::geometry({338, 290});
  EXPECT_EQ(g.lane, 54.5);
  EXPECT_EQ(g.track, 288);
  EXPECT_EQ(g.rowTop(0), 14);
  EXPECT_EQ(g.rowTop(3), 14 + 3 * 60.5);
  EXPECT_EQ(g.clipBox(2, {0.5, 0.75}), QRectF(26 + 144 + 1, 14 + 2 * 60.5 + 3, 72 - 2, 48.5));
  EXPECT_EQ(g.lanes(), QRectF(26, 0, 288, 14 + 4 * 60.5));
}

TEST(OnboardingPremiere, EmptyAtTheStart) {
  const Frame f = at(0);
  EXPECT_TRUE(f.edit.clips.empty());
  EXPECT_TRUE(f.edit.ghosts.empty());
  EXPECT_FALSE(f.multicam);
  EXPECT_EQ(f.playhead, 0);
  EXPECT_EQ(f.timecode, "00:00:00:00");
  EXPECT_FALSE(f.timecodeLavender);
  EXPECT_EQ(f.windowGlow, 0);
  EXPECT_EQ(f.caption, 0);
  EXPECT_EQ(at(-1).edit.clips.size(), 0u);
}

TEST(OnboardingPremiere, InterviewClipsFallAndFlash) {
  // At 4.05 clip 1's video and audio start to fall, invisible, 1.6 lanes above their place.
  const Frame falling = at(4.05);
  const auto* video = find(falling.edit, Source::interviewVideo, 0);
  const auto* audio = find(falling.edit, Source::interviewAudio, 0);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(falling.edit.clips.size(), 2u);
  EXPECT_EQ(video->opacity, 0);
  EXPECT_EQ(video->row, 2);
  EXPECT_EQ(audio->row, 3);
  const auto g = falling.geometry;
  EXPECT_NEAR(video->topLeft.y(), g.clipBox(2, {0, 0.21}).top() - 1.6 * 54.5, 1e-9);
  EXPECT_EQ(video->clip.kind, K::video());
  EXPECT_EQ(video->clip.label, "Interview");
  EXPECT_EQ(audio->clip.kind, K::audio());
  EXPECT_FALSE(audio->clip.label);
  EXPECT_EQ(audio->clip.waveform.size(), 27u);
  // Opaque at 4.15, flashing at 4.2 (1 after its 1/60 s rise), the flash over 0.6 s later.
  EXPECT_NEAR(find(at(4.15).edit, Source::interviewVideo, 0)->opacity, 1, 1e-12);
  EXPECT_NEAR(find(at(4.2 + 1.0 / 60).edit, Source::interviewVideo, 0)->clip.flash, 1, 1e-9);
  EXPECT_EQ(find(at(4.9).edit, Source::interviewVideo, 0)->clip.flash, 0);
  // The drop overshoots at most 2 pt below its place, then rests on it.
  for (double t = 4.05; t < 5; t += 0.01) {
    const Frame f = at(t);
    const auto* c = find(f.edit, Source::interviewVideo, 0);
    EXPECT_LE(c->topLeft.y(), g.clipBox(2, {0, 0.21}).top() + 2 + 1e-9) << t;
  }
  EXPECT_NEAR(find(at(5.5).edit, Source::interviewVideo, 0)->topLeft.y(), g.clipBox(2, {0, 0.21}).top(), 1e-3);
  // In order, each pair from 0.15 s before it lands: clip 4 from 4.53.
  EXPECT_EQ(at(4.3).edit.clips.size(), 4u);
  EXPECT_EQ(at(4.52).edit.clips.size(), 6u);
  EXPECT_EQ(at(4.53).edit.clips.size(), 8u);
}

TEST(OnboardingPremiere, TheEditTrimsAndCloses) {
  const auto g = at(0).geometry;
  // 6.3: clip 2 ends at 0.41; its waveform still laid out for 0.22 … 0.49.
  const Frame trimmed = at(6.3);
  const auto* two = find(trimmed.edit, Source::interviewAudio, 1);
  EXPECT_NEAR(two->span.upper, 0.41, 1e-12);
  EXPECT_NEAR(two->clip.width, g.track * 0.19 - 2, 1e-9);
  EXPECT_NEAR(two->clip.fullWidth, g.track * 0.27 - 2, 1e-9);
  // 6.65: clips 3 and 4 start at 0.42 and 0.60, full widths from their spans.
  const Frame closed = at(6.65);
  const auto* three = find(closed.edit, Source::interviewVideo, 2);
  const auto* four = find(closed.edit, Source::interviewAudio, 3);
  EXPECT_NEAR(three->span.lower, 0.42, 1e-12);
  EXPECT_NEAR(four->span.lower, 0.60, 1e-12);
  EXPECT_NEAR(three->topLeft.x(), 26 + 0.42 * 288 + 1, 1e-9);
  EXPECT_NEAR(three->clip.fullWidth, g.track * 0.17 - 2, 1e-9);
  EXPECT_NEAR(four->clip.fullWidth, g.track * 0.26 - 2, 1e-9);
}

TEST(OnboardingPremiere, OutlinesAnnounceBRollAndTitle) {
  auto ghosts = [](double t) { return at(t).edit.ghosts.size(); };
  EXPECT_EQ(ghosts(7.0), 0u);
  EXPECT_EQ(ghosts(7.05), 2u);
  EXPECT_EQ(at(7.05).edit.ghosts[0].ghost.appear, 0);
  ASSERT_EQ(at(7.25).edit.ghosts.size(), 1u);
  EXPECT_EQ(at(7.25).edit.ghosts[0].ghost.appear, 1);
  // The first outline gives way to its clip at 7.25, the second at 7.6: never both.
  EXPECT_EQ(ghosts(7.25), 1u);
  EXPECT_TRUE(find(at(7.25).edit, Source::broll, 0));
  EXPECT_EQ(ghosts(7.59), 1u);
  EXPECT_FALSE(find(at(7.59).edit, Source::broll, 1));
  EXPECT_EQ(ghosts(7.6), 0u);
  EXPECT_TRUE(find(at(7.6).edit, Source::broll, 1));
  // The title's outline 8.6 … 8.85, then the title, landing at 9.0.
  EXPECT_EQ(ghosts(8.6), 1u);
  EXPECT_EQ(at(8.6).edit.ghosts[0].row, 0);
  EXPECT_EQ(ghosts(8.85), 0u);
  const Frame titled = at(9.2);
  const auto* title = find(titled.edit, Source::title, 0);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->clip.kind, K::title());
  EXPECT_EQ(title->clip.label, "Title");
  EXPECT_EQ(title->row, 0);
}

TEST(OnboardingPremiere, PlayheadTimecodeAndItsGlow) {
  EXPECT_EQ(at(10.1).playhead, 0);
  EXPECT_NEAR(at(11.9).playhead, 0.5, 1e-12);
  EXPECT_EQ(at(11.9).timecode, "00:00:08:00");
  EXPECT_TRUE(at(11.9).timecodeLavender);
  EXPECT_NEAR(at(10.4).playheadGlow, 1, 1e-12);
  // 13.7: at the right end, 00:00:16:00 in lavender, the glow about to fade.
  const Frame end = at(13.7);
  EXPECT_EQ(end.playhead, 1);
  EXPECT_EQ(end.timecode, "00:00:16:00");
  EXPECT_TRUE(end.timecodeLavender);
  EXPECT_EQ(end.playheadGlow, 1);
  EXPECT_FALSE(at(13.71).timecodeLavender);
  EXPECT_EQ(at(14.1).playheadGlow, 0);
  // Back at the start while the sequences swap.
  EXPECT_EQ(at(14.55).playhead, 1);
  EXPECT_EQ(at(15.3).playhead, 0);
  EXPECT_EQ(at(15.3).timecode, "00:00:00:00");
  // Into segment 1's middle over 18.1 … 18.45, segment 3's over 20.1 … 20.45.
  EXPECT_EQ(at(18.1).playhead, 0);
  EXPECT_EQ(at(18.45).playhead, 0.15);
  EXPECT_EQ(at(18.45).timecode, "00:00:02:10");
  EXPECT_NEAR(at(20.45).playhead, 0.785, 1e-12);
  EXPECT_NEAR(at(21.8).playhead, 0.785, 1e-15);
  EXPECT_EQ(at(21.8).timecode, "00:00:12:14");
  EXPECT_FALSE(at(21.8).timecodeLavender);
  EXPECT_EQ(at(24.65).playhead, 0);
}

TEST(OnboardingPremiere, SegmentsSwitchCameras) {
  EXPECT_FALSE(at(14.5).multicam);
  ASSERT_TRUE(at(14.55).multicam);
  // Entering from the right in step with the returning playhead.
  EXPECT_EQ(at(14.55).multicam->dx, 288);
  EXPECT_NEAR(at(15.0).multicam->dx, 288 * at(15.0).playhead, 1e-9);
  EXPECT_EQ(at(15.3).multicam->dx, 0);
  EXPECT_EQ(at(15.3).edit.opacity, 0);  // the edit is gone
  EXPECT_EQ(at(15.3).edit.dx, -288);

  struct Row {
    double t;
    K kinds[3];
    const char* labels[3];
  };
  const Row rows[] = {
      {16.5, {K::multicam(), K::multicam(), K::multicam()}, {"Multi-cam", "Multi-cam", "Multi-cam"}},
      {16.6, {K::camera(1), K::camera(1), K::camera(1)}, {"Cam 1", "Cam 1", "Cam 1"}},
      {18.59, {K::camera(1), K::camera(1), K::camera(1)}, {"Cam 1", "Cam 1", "Cam 1"}},
      {18.6, {K::camera(2), K::camera(1), K::camera(1)}, {"Cam 2", "Cam 1", "Cam 1"}},
      {20.6, {K::camera(2), K::camera(1), K::camera(3)}, {"Cam 2", "Cam 1", "Cam 3"}},
      {21.8, {K::camera(2), K::camera(1), K::camera(3)}, {"Cam 2", "Cam 1", "Cam 3"}},
  };
  for (const Row& r : rows) {
    const Frame f = at(r.t);
    for (int i = 0; i < 3; ++i) {
      const auto* seg = find(*f.multicam, Source::segment, i);
      ASSERT_TRUE(seg);
      EXPECT_EQ(seg->clip.kind, r.kinds[i]) << r.t << " " << i;
      EXPECT_EQ(seg->clip.label, QString::fromLatin1(r.labels[i])) << r.t << " " << i;
    }
  }
  // Flashes: all three at 16.6, segment 1 alone at 18.6.
  const double flashAt = 1.0 / 60;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(find(*at(16.6 + flashAt).multicam, Source::segment, i)->clip.flash, 1, 1e-9);
  EXPECT_NEAR(find(*at(18.6 + flashAt).multicam, Source::segment, 0)->clip.flash, 1, 1e-9);
  EXPECT_EQ(find(*at(18.6 + flashAt).multicam, Source::segment, 1)->clip.flash, 0);
  // The audio under them: 0 … 0.94 with the 122 bars.
  const Frame playing = at(17);
  const auto* audio = find(*playing.multicam, Source::multicamAudio, 0);
  EXPECT_EQ(audio->clip.waveform.size(), 122u);
  EXPECT_EQ(audio->clip.width, 0.94 * 288 - 2);
  EXPECT_EQ(audio->clip.fullWidth, audio->clip.width);
  // Out to the left at the end of the cycle.
  EXPECT_EQ(at(24.65).multicam->opacity, 0);
  EXPECT_EQ(at(24.65).multicam->dx, -288);
}

TEST(OnboardingPremiere, GlowAndCaption) {
  EXPECT_EQ(at(15.35).windowGlow, 0);
  EXPECT_EQ(at(15.75).windowGlow, 1);
  EXPECT_EQ(at(15.55).caption, 0);
  EXPECT_EQ(at(15.95).caption, 1);
  EXPECT_EQ(at(21.8).windowGlow, 1);
  EXPECT_EQ(at(21.8).caption, 1);
  EXPECT_EQ(at(22.7).windowGlow, 0.5);
  EXPECT_EQ(at(23.4).windowGlow, 0);
  EXPECT_EQ(at(23.4).caption, 0);
  // The glow breathes between half and full strength, steady with reduced motion.
  EXPECT_EQ((OnboardingPremiere{21.8, {338, 290}, true}.frame().glowStrength), 1);
  double low = 1, high = 0;
  for (double t = 16; t < 20; t += 0.05) {
    low = std::min(low, at(t).glowStrength);
    high = std::max(high, at(t).glowStrength);
  }
  EXPECT_NEAR(low, 0.5, 0.01);
  EXPECT_NEAR(high, 1, 0.01);
}

// Pixels at the stage's size: a segment's colour inside its box the moment it goes live, the
// playhead line, the timecode colour, the glow at the window's edge.
TEST(OnboardingPremiere, Pixels) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  auto shot = [&](double t, bool still = false) {
    return test::paintImage(338, 290, [&](QPainter& p) { OnboardingPremiere{t, {338, 290}, still}.paint(p, {}, cache); });
  };
  const auto g = OnboardingPremiere::geometry({338, 290});
  auto window = [&](QPointF track) { return track + OnboardingPremiere::Geometry::kTrackOrigin; };

  // At 18.7 segment 1 is orchid (camera 2, 0.1 s after its flash: white at 0.7 × e^(−0.833)),
  // segment 2 violet (camera 1); sampled right of their labels.
  const QImage live = shot(18.7);
  const QRectF s1 = g.clipBox(2, {0.00, 0.30}), s2 = g.clipBox(2, {0.31, 0.62});
  const double flash = 0.7 * std::exp(-(0.1 - 1.0 / 60) / 0.1);
  const QPointF p1 = window(QPointF(s1.right() - 10, s1.bottom() - 6)), p2 = window(QPointF(s2.right() - 10, s2.bottom() - 6));
  EXPECT_LE(test::distance(test::at(live, p1.x(), p1.y()), test::blend(Theme::orchid, Qt::white, flash)), 3)
      << test::str(test::at(live, p1.x(), p1.y()));
  EXPECT_LE(test::distance(test::at(live, p2.x(), p2.y()), Theme::violet), 2) << test::str(test::at(live, p2.x(), p2.y()));
  // Settled: segment 3 lavender in the still frame.
  const QImage still = shot(21.8, true);
  const QRectF s3 = g.clipBox(2, {0.63, 0.94});
  const QPointF p3 = window(QPointF(s3.right() - 6, s3.bottom() - 6));
  EXPECT_LE(test::distance(test::at(still, p3.x(), p3.y()), Theme::lavender), 2);
  // The playhead's line at the middle of segment 3 (x = 26 + 0.785 T), over the track strips.
  const QPointF line = window(QPointF(g.playheadX(0.785), g.rowTop(1) + 20));
  EXPECT_LE(std::min(test::distance(test::at(still, line.x() - 0.5, line.y()), Theme::lavender),
                     test::distance(test::at(still, line.x() + 0.5, line.y()), Theme::lavender)),
            50);
  // The glow lights the window's edge at full strength; the middle stays dark.
  const QColor edge = test::at(still, 169, 2.5);
  EXPECT_GT(edge.red() + edge.green() + edge.blue(), 200) << test::str(edge);
  const QImage before = shot(14);
  const QColor dark = test::at(before, 169, 2.5);
  EXPECT_LT(dark.red() + dark.green() + dark.blue(), 130) << test::str(dark);
  // An empty strip at the start: white at 3.5 % over the window.
  const QImage empty = shot(0);
  const QPointF strip = window(QPointF(26 + 200, g.rowTop(0) + 20));
  EXPECT_LE(test::distance(test::at(empty, strip.x(), strip.y()), test::blend(Theme::backgroundBottom, Qt::white, 0.035)), 2);
  // The edit slides out within the lanes: nothing over the track labels' column.
  const QImage sliding = shot(15.0);
  const QPointF label = window(QPointF(22, g.rowTop(2) + g.lane / 2));
  EXPECT_LE(test::distance(test::at(sliding, label.x(), label.y()), Theme::backgroundBottom), 2);
}

}  // namespace
}  // namespace tovrin::installer
