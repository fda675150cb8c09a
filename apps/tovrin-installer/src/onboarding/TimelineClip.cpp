/*
 * Picks a clip's colours from its kind and paints it in layers: fill, waveform, label, flash,
 * border. The waveform and the label's layout come from the PaintCache passed in, while the rest
 * is drawn afresh.
 */
#include "TimelineClip.h"

#include <QPainter>

#include <cmath>

#include "PaintCache.h"
#include "SpeechWaveform.h"
#include "Theme.h"

namespace tovrin::installer {
namespace {

QColor white(double opacity) { return Theme::withOpacity(Qt::white, opacity); }

}  // namespace

TimelineClip::Look TimelineClip::look(Kind kind) {
  switch (kind.tag) {
    case Kind::Tag::camera: {
      static const Look palette[3] = {{Theme::violet, Qt::white, {}},
                                      {Theme::orchid, Theme::ink, {}},
                                      {Theme::lavender, Theme::ink, {}}};
      // The second modulo keeps the index in 0…2 for numbers below 1 as well: camera 4 gives 0,
      // and camera 0 gives -1, then 2.
      Look l = palette[((kind.number - 1) % 3 + 3) % 3];
      l.border = white(0.18);
      return l;
    }
    case Kind::Tag::video: return {Theme::violet, Qt::white, white(0.14)};
    case Kind::Tag::broll: return {Theme::violetLight, Qt::white, white(0.16)};
    case Kind::Tag::title: return {Theme::gold, Theme::ink, white(0.3)};
    case Kind::Tag::audio: return {Theme::withOpacity(Theme::accent, 0.28), Qt::white, Theme::withOpacity(Theme::lavender, 0.25)};
    case Kind::Tag::multicam: return {Theme::accent, Qt::white, white(0.18)};
  }
  return {};
}

void TimelineClip::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  if (width <= 0 || height <= 0) return;
  const Look l = look(kind);
  const QRectF frame(topLeft, QSizeF(width, height));
  const QPainterPath shape = roundedRect(frame, 5);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(shape, l.fill);
  const bool audio = kind.tag == Kind::Tag::audio;
  if ((audio && !waveform.empty()) || label) {
    // The waveform keeps 14 % of the height clear and the label is inset, so neither reaches the
    // rounded corners: a rectangular clip does.
    p.save();
    // Intersecting keeps a clip the caller has already set.
    p.setClipRect(frame, Qt::IntersectClip);
    // The bars are laid out at fullWidth, so a growing clip uncovers them instead of stretching
    // them, and the picture's key stays the same throughout.
    if (audio && !waveform.empty()) {
      // Drawn once per waveform and size (1 pt of room above and below for the round caps).
      const QSizeF bars(fullWidth, height * (1 - 2 * 0.14));
      uint64_t h = 1469598103934665603ull;
      // The key follows the amplitudes' values, rounded to 1e-9, and not their address, so equal
      // waveforms share a picture.
      for (double a : waveform) h = (h ^ uint64_t(std::llround(a * 1e9))) * 1099511628211ull;
      const QString key = QStringLiteral("waveform|%1|%2").arg(h).arg(waveform.size());
      // At height 50 the bars are 36 tall and start 7 down; the picture is 38 tall and starts 6
      // down.
      cache.drawPicture(p, QPointF(frame.left(), frame.top() + height * 0.14 - 1), bars + QSizeF(0, 2), key,
                        [&](QPainter& wp) {
                          QPen pen(Theme::withOpacity(Theme::lavender, 0.85), 1.2, Qt::SolidLine, Qt::RoundCap);
                          wp.strokePath(SpeechWaveform{waveform}.path(QRectF(QPointF(0, 1), bars)), pen);
                        });
    }
    if (label) {
      const auto text = cache.text({*label, Theme::font(9, QFont::Bold)});
      text->draw(p, QPointF(frame.left() + 6, frame.center().y() - text->size.height() / 2), l.label);
    }
    p.restore();
  }
  // The flash comes after the waveform and label so that it whitens them too, and before the
  // border, which keeps its colour.
  if (flash > 0) p.fillPath(shape, white(std::min(1.0, flash) * 0.7));
  strokeInside(p, frame, 5, l.border);
  p.restore();
}

}  // namespace tovrin::installer
