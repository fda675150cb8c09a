/*
 * Turns a script time into a picture of a small editor window. The timing functions and the two
 * helpers below work out where playhead, outlines and clips stand at t; frame() gathers them into
 * two layers, the interview edit and the multi-camera sequence that pushes it out, and paint()
 * draws those plain values without looking at t again. The backdrop depends on the size alone and
 * has to be painted first. The seconds written here must agree with one another and with the
 * tables in OnboardingScript, because one stage hands over to the next at equal times.
 */
#include "OnboardingPremiere.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

#include "ChatGlyphs.h"
#include "GlowEdges.h"
#include "PaintCache.h"
#include "Theme.h"
#include "ui/Curves.h"
#include "ui/Localization.h"

namespace tovrin::installer {
namespace {

namespace S = OnboardingScript;
using Range = S::Range;

// The same 12 and 28 as Geometry::kTrackOrigin; change them together, or the title bar and the
// tracks drift apart.
constexpr double kPad = 12, kTitleBar = 28;

// A clip landing at `clip.lands` on `row`: nothing before its fall starts (0.15 s earlier).
std::optional<OnboardingPremiere::PlacedClip> landing(const OnboardingPremiere::Geometry& g, double t,
                                                      const S::Clip& clip, int row, TimelineClip look) {
  const double a = clip.lands - 0.15;
  if (t < a) return std::nullopt;
  const double v = S::springValue(S::drop, t - a);
  const Range now = S::currentSpan(clip, t);
  const QRectF box = g.clipBox(row, now);
  // The full width is that of the clip before the trim, while width follows the current span: on a
  // 288 pt track the second interview clip keeps 75.76 here as its width goes from 75.76 to 52.72.
  look.fullWidth = g.track * clip.span.width() - 2;
  look.width = box.width();
  look.height = box.height();
  look.flash = S::pulse(t - clip.lands, S::clipFlash);
  OnboardingPremiere::PlacedClip placed;
  placed.row = row;
  placed.clip = look;
  // At v = 0 the clip hangs 1.6 lanes above its place. When the spring overshoots, 1 − v turns
  // negative and the offset points down, so it is capped at 2 pt.
  placed.topLeft = box.topLeft() + QPointF(0, std::min(-1.6 * g.lane * (1 - v), 2.0));
  placed.opacity = S::ease(S::easeOut, t, a, a + 0.1);
  // The source is still unset on return; the caller must fill it in, and the index where a table
  // holds several clips.
  placed.span = now;
  return placed;
}

// The outline of a clip about to land, shown over [from, until).
std::optional<OnboardingPremiere::PlacedGhost> ghost(const OnboardingPremiere::Geometry& g, double t,
                                                     const S::Clip& clip, int row, double from, double until,
                                                     double grown) {
  // Half-open, so that when `until` is the start of the fall, the outline is gone in the same
  // frame the clip appears.
  if (!(from <= t && t < until)) return std::nullopt;
  const QRectF box = g.clipBox(row, clip.span);
  return OnboardingPremiere::PlacedGhost{row, {box.width(), box.height(), S::ease(S::easeOut, t, from, grown)},
                                         box.topLeft()};
}

QString text(const char* key) { return ui::localized(QString::fromUtf8(key)); }

}  // namespace

QRectF OnboardingPremiere::Geometry::clipBox(int row, const Range& r) const {
  return {kHeader + r.lower * track + 1, rowTop(row) + 3, track * r.width() - 2, lane - 6};
}

// The 72 is the 28 pt title bar, 14 pt of ruler, three 6 pt gaps between rows and 12 pt below the
// last row; the 50 is 12 pt on either side and the 26 pt label column.
OnboardingPremiere::Geometry OnboardingPremiere::geometry(QSizeF size) {
  Geometry g;
  g.width = size.width();
  g.height = size.height();
  g.lane = (size.height() - 72) / 4;
  g.track = size.width() - 50;
  return g;
}

double OnboardingPremiere::playheadAt(double t) {
  // The first factor plays the edit from 0 to 1, the second brings the playhead back to 0 by 15.3
  // s. The code below starts from 0 as well, so nothing jumps at the change.
  if (t < 15.3) return S::ease(S::linear, t, 10.1, 13.7) * (1 - S::ease(S::easeInOut, t, 14.55, 15.3));
  double p = 0;
  // Each move sets out from where the one before it ended, so the table must be in order of time.
  // With switches at 18.6 and 20.6 the playhead rests on 0.15 from 18.45 and on 0.785 from 20.45,
  // just ahead of each switch.
  for (const S::Select& s : S::selects) {
    if (!s.switchesAt) continue;
    const double S_ = *s.switchesAt;
    // Towards the segment's middle; lerp lands on it exactly, so the timecode reads whole frames.
    p = std::lerp(p, s.span.middle(), S::ease(S::shift, t, S_ - 0.5, S_ - 0.15));
  }
  // Back at 0 before the loop wraps at 24.9 s, which is where the next round begins.
  return p * (1 - S::ease(S::easeInOut, t, 23.9, 24.65));
}

// Brackets the play-through in playheadAt: it rises as the playhead sets off at 10.1 s and fades
// once it arrives at 13.7 s.
double OnboardingPremiere::playheadGlowAt(double t) {
  return S::ease(S::easeOut, t, 10.1, 10.4) * (1 - S::ease(S::easeOut, t, 13.7, 14.1));
}

double OnboardingPremiere::windowGlowAt(double t) {
  return S::ease(S::easeOut, t, 15.35, 15.75) * (1 - S::ease(S::easeInOut, t, 22, 23.4));
}

// Comes in 0.2 s after the window glow but shares its fade-out, since the text tells the reader to
// wait until the glow is gone.
double OnboardingPremiere::captionAt(double t) {
  return S::ease(S::easeOut, t, 15.55, 15.95) * (1 - S::ease(S::easeInOut, t, 22, 23.4));
}

QString OnboardingPremiere::timecodeAt(double p) {
  // Whole frames of p; a hair of slack keeps a p meant to fall on a frame (0.785, the middle of
  // 0.63 … 0.94, comes out a few ulps short of it) from reading one frame early.
  const int x = int(std::floor(p * 16 * 25 + 1e-9));
  // For p = 0.785, x is 314, which is 12 s and 14 frames: "00:00:12:14".
  return QStringLiteral("00:00:%1:%2").arg(x / 25, 2, 10, QLatin1Char('0')).arg(x % 25, 2, 10, QLatin1Char('0'));
}

OnboardingPremiere::Frame OnboardingPremiere::frame() const {
  Frame f;
  const Geometry g = geometry(size);
  f.geometry = g;
  f.playhead = playheadAt(t);
  f.playheadGlow = playheadGlowAt(t);
  f.timecode = timecodeAt(f.playhead);
  f.timecodeLavender = 10.1 <= t && t <= 13.7;
  f.windowGlow = windowGlowAt(t);
  f.glowStrength = reduceMotion ? 1.0
                                : ui::breathe(ui::kEaseInOut, glow::GlowLook::kLowStrength, 1, t * 1000,
                                              glow::GlowLook::kBreathPeriod_s * 1000);
  f.caption = captionAt(t);

  // The edit: outlines and clips in drawing order.
  const double s = S::ease(S::easeInOut, t, 14.55, 15.3);
  // The edit leaves by one track width to the left. These are the times and the curve of the
  // playhead's return, so the edit's right end stays on the playhead throughout.
  f.edit.dx = -s * g.track;
  f.edit.opacity = 1 - s;
  // 8.85 is the title's landing at 9.0 less the 0.15 s of its fall, written out; it has to follow
  // if the landing time moves.
  if (auto gh = ghost(g, t, S::title, 0, 8.6, 8.85, 8.8)) f.edit.ghosts.push_back(*gh);
  // Both outlines appear together at 7.05, but each lasts until its own clip falls: 7.25 for the
  // first, 7.6 for the second.
  for (const S::Clip& b : S::broll)
    if (auto gh = ghost(g, t, b, 1, 7.05, b.lands - 0.15, 7.25)) f.edit.ghosts.push_back(*gh);
  if (auto c = landing(g, t, S::title, 0, {TimelineClip::Kind::title(), text("Title")})) {
    c->source = Source::title;
    f.edit.clips.push_back(*c);
  }
  for (size_t i = 0; i < S::broll.size(); ++i)
    if (auto c = landing(g, t, S::broll[i], 1, {TimelineClip::Kind::broll(), text("B-roll")})) {
      c->source = Source::broll;
      c->index = int(i);
      f.edit.clips.push_back(*c);
    }
  // Picture and sound come from the same table entry, so they fall, trim and shift as a pair on
  // rows 2 and 3.
  for (size_t i = 0; i < S::interview.size(); ++i) {
    if (auto c = landing(g, t, S::interview[i], 2, {TimelineClip::Kind::video(), text("Interview")})) {
      c->source = Source::interviewVideo;
      c->index = int(i);
      f.edit.clips.push_back(*c);
    }
    TimelineClip audio{TimelineClip::Kind::audio(), std::nullopt, S::interviewWaveforms()[i]};
    if (auto c = landing(g, t, S::interview[i], 3, audio)) {
      c->source = Source::interviewAudio;
      c->index = int(i);
      f.edit.clips.push_back(*c);
    }
  }

  // The multi-camera sequence.
  if (t >= 14.55) {
    Layer m;
    const double out = S::ease(S::easeInOut, t, 23.9, 24.65);
    // While the playhead returns from 1 to 0 the sequence's left end rides on it, right behind the
    // outgoing edit. From 15.3 s the playhead has its own moves to make, so the offset must stop
    // following it; it stays 0 until the exit at 23.9.
    m.dx = t < 15.3 ? g.track * f.playhead : -g.track * out;
    m.opacity = 1 - out;
    for (size_t i = 0; i < S::selects.size(); ++i) {
      const S::Select& sel = S::selects[i];
      const QRectF box = g.clipBox(2, sel.span);
      TimelineClip clip;
      if (t < 16.6) {
        clip.kind = TimelineClip::Kind::multicam();
        clip.label = text("Multi-cam");
      } else {
        // At t = 19 the first segment has switched to camera 2, the second has no switch and shows
        // its own camera 1, and the third still shows 1 until 20.6.
        const int n = !sel.switchesAt || t >= *sel.switchesAt ? sel.camera : 1;
        clip.kind = TimelineClip::Kind::camera(n);
        clip.label = ui::localized(QStringLiteral("Cam %1")).arg(n);
      }
      clip.fullWidth = clip.width = box.width();
      clip.height = box.height();
      clip.flash = S::pulse(t - 16.6, S::clipFlash);
      // The larger of the two pulses counts, so a segment flashes both when the labels change at
      // 16.6 and when its own camera switches.
      if (sel.switchesAt) clip.flash = std::max(clip.flash, S::pulse(t - *sel.switchesAt, S::clipFlash));
      m.clips.push_back({Source::segment, int(i), 2, clip, box.topLeft(), 1, sel.span});
    }
    // Ends at 0.94 like the last segment, so the sound lies under the whole sequence.
    const Range whole{0, 0.94};
    const QRectF box = g.clipBox(3, whole);
    TimelineClip audio{TimelineClip::Kind::audio(), std::nullopt, S::multicamWaveform(), box.width(), box.width(),
                       box.height(), 0};
    m.clips.push_back({Source::multicamAudio, 0, 3, audio, box.topLeft(), 1, whole});
    f.multicam = std::move(m);
  }
  return f;
}

void OnboardingPremiere::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  paintBackdrop(p, topLeft, cache);
  paint(p, topLeft, frame(), cache);
}

// Must not read t: the stage draws this through cache.drawPicture under a fixed key.
void OnboardingPremiere::paintBackdrop(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  const Geometry g = geometry(size);
  const double w = g.width, h = g.height;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(topLeft);

  // The window.
  const QRectF window(0, 0, w, h);
  p.fillPath(roundedRect(window, 14), Theme::backgroundBottom);
  strokeInside(p, window, 14, Theme::withOpacity(Theme::lavender, 0.35));

  // Title bar.
  double x = kPad;
  WindowDots().paint(p, QPointF(x, kTitleBar / 2));
  x += WindowDots::kWidth + 3 + 7;
  PremiereGlyph().paint(p, QRectF(x, 0, 13, kTitleBar));
  x += 13 + 7;
  const auto name = cache.text({text("Premiere Pro"), Theme::font(10.5, QFont::DemiBold)});
  name->draw(p, QPointF(x, (kTitleBar - name->size.height()) / 2), Theme::text);

  // Ruler, track labels and strips.
  p.translate(Geometry::kTrackOrigin);
  p.setPen(Qt::NoPen);
  // One tick for each second of the 16 s sequence, with every fourth taller; both sizes end at y =
  // 10, 4 pt above the first strip.
  for (int i = 0; i < 16; ++i) {
    const bool major = i % 4 == 0;
    p.fillPath(capsule(QRectF(Geometry::kHeader + i * g.track / 16, major ? 4 : 7, 1, major ? 6 : 3)),
               Theme::withOpacity(Theme::text, major ? 0.42 : 0.20));
  }
  static const char* const labels[4] = {"V3", "V2", "V1", "A1"};
  const QFont labelFont = Theme::font(9, QFont::Bold);
  for (int r = 0; r < 4; ++r) {
    const auto label = cache.text({QString::fromLatin1(labels[r]), labelFont});
    label->draw(p, QPointF(0, g.rowTop(r) + (g.lane - label->size.height()) / 2),
                Theme::withOpacity(Theme::secondaryText, 0.8));
    p.fillPath(roundedRect(QRectF(Geometry::kHeader, g.rowTop(r), g.track, g.lane), 5),
               Theme::withOpacity(Qt::white, 0.035));
  }
  p.restore();
}

void OnboardingPremiere::paint(QPainter& p, QPointF topLeft, const Frame& f, PaintCache& cache) const {
  const Geometry& g = f.geometry;
  const double w = g.width;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(topLeft);
  const QRectF window(0, 0, w, g.height);

  // The timecode, with tabular digits: each digit centred in a cell as wide as the widest digit.
  {
    const QFont font = Theme::font(9.5, QFont::DemiBold);
    double digit = 0;
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, cache.text({QString(QChar(c)), font})->size.width());
    double total = 0;
    for (QChar c : f.timecode) total += c.isDigit() ? digit : cache.text({QString(c), font})->size.width();
    // Since digits share one cell width, the total does not change from frame to frame and the
    // right-aligned text keeps still while it counts.
    double cx = w - kPad - total;
    const QColor colour = f.timecodeLavender ? Theme::lavender : Theme::secondaryText;
    for (QChar c : f.timecode) {
      const auto glyph = cache.text({QString(c), font});
      const double cell = c.isDigit() ? digit : glyph->size.width();
      glyph->draw(p, QPointF(cx + (cell - glyph->size.width()) / 2, (kTitleBar - glyph->size.height()) / 2), colour);
      cx += cell;
    }
  }

  // The track area.
  p.save();
  p.translate(Geometry::kTrackOrigin);
  auto drawLayer = [&](const Layer& layer) {
    if (layer.opacity <= 0) return;
    p.save();
    // Set before the translation, so the clip region stays on the strips while the layer slides
    // through it.
    p.setClipRect(g.lanes(), Qt::IntersectClip);
    // setOpacity replaces the painter's value, so it is multiplied in to keep a fade set by the
    // caller.
    p.setOpacity(p.opacity() * layer.opacity);
    p.translate(layer.dx, 0);
    for (const PlacedGhost& gh : layer.ghosts) gh.ghost.paint(p, gh.topLeft);
    for (const PlacedClip& c : layer.clips) {
      if (c.opacity <= 0) continue;
      p.save();
      p.setOpacity(p.opacity() * c.opacity);
      c.clip.paint(p, c.topLeft, cache);
      p.restore();
    }
    p.restore();
  };
  drawLayer(f.edit);
  if (f.multicam) drawLayer(*f.multicam);
  // Drawn after the layers and outside their save and restore, so it neither slides nor fades with
  // them and is not cut at the strips.
  TimelinePlayhead{14 + 4 * g.lane + 18 + 2, f.playheadGlow}.paint(
      p, QPointF(g.playheadX(f.playhead) - TimelinePlayhead::kWidth / 2, 2), cache);
  p.restore();

  // The window glow. It lies within its own rounded outline (radius 18), which lies within the
  // window's (radius 14), so it needs no further clip.
  if (f.windowGlow > 0) {
    // The image is requested at the device's pixel ratio, with 1 as the fallback when the painter
    // has no device.
    const QImage glow = cache.windowGlow(window.size().toSize(), p.device() ? p.device()->devicePixelRatioF() : 1.0);
    p.save();
    p.setOpacity(p.opacity() * f.windowGlow * f.glowStrength);
    p.drawImage(QPointF(0, 0), glow);
    p.restore();
  }

  // The caption.
  if (f.caption > 0) {
    const auto caption = cache.text({text("Premiere glows while Tovrin switches cameras. Use another app until it fades."),
                                     Theme::font(10, QFont::DemiBold), std::max(1.0, w - 2 * 38 - 2 * 10), 0, true});
    const QSizeF box(caption->size.width() + 20, caption->size.height() + 12);
    // At half opacity the box stands at y = 47; it rises from 50 to 44 as it fades in and sinks
    // again as it fades out.
    const QRectF r(QPointF((w - box.width()) / 2, 44 + (1 - f.caption) * 6), box);
    p.save();
    p.setOpacity(p.opacity() * f.caption);
    p.fillPath(roundedRect(r, 9), Theme::withOpacity(Theme::backgroundBottom, 0.94));
    strokeInside(p, r, 9, Theme::withOpacity(Theme::lavender, 0.5));
    caption->draw(p, r.topLeft() + QPointF(10, 6), Theme::text);
    p.restore();
  }
  p.restore();
}

}  // namespace tovrin::installer
