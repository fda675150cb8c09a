/*
 * Renders the blurred shapes, laid-out text and pictures the painters ask for and keeps them for
 * later frames. Each request is reduced to its inputs; when they match a stored result that one is
 * returned, otherwise it is rendered and stored. With the cache off, rendering happens on each
 * call and nothing is kept. drawBlurred builds on PaintCache::blurred, placing the image by the
 * origin it hands back, and the path helpers at the end are stateless.
 */
#include "PaintCache.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

#include "GlowEdges.h"
#include "Theme.h"

namespace tovrin::installer {
namespace {

// Quarter-pixel steps: a radius that moves with an animation reuses its neighbours' images.
double quantized(double v) { return std::round(v * 4) / 4; }

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// The outline relative to its bounding box, as a hash (1/64-pixel steps).
uint64_t outlineHash(const QPainterPath& path, QPointF origin) {
  // Taking the points relative to origin lets a shape that moves by whole points keep its hash.
  // The steps of mix depend on order, so the same points visited in another order hash
  // differently.
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    h = mix(h, uint64_t(e.type));
    h = mix(h, uint64_t(std::llround((e.x - origin.x()) * 64)));
    h = mix(h, uint64_t(std::llround((e.y - origin.y()) * 64)));
  }
  return h;
}

// The drawing colour is absent because it does not affect the layout. Of a format, only its range,
// foreground colour and letter spacing enter the key, so a range that sets another property needs
// that property added here.
QString textKey(const TextSpec& s) {
  QString key = s.text;
  key += QChar(0x1f);
  key += s.font.key();
  key += QStringLiteral("|%1|%2|%3").arg(s.width).arg(s.lineSpacing).arg(s.centred);
  for (const auto& f : s.formats)
    key += QStringLiteral("|%1,%2,%3,%4")
               .arg(f.start)
               .arg(f.length)
               .arg(f.format.foreground().color().rgba())
               .arg(f.format.hasProperty(QTextFormat::FontLetterSpacing) ? f.format.fontLetterSpacing() : 0);
  return key;
}

std::shared_ptr<const LaidOutText> layOut(const TextSpec& s) {
  auto block = std::make_shared<LaidOutText>();
  block->layout = std::make_unique<QTextLayout>(s.text, s.font);
  QTextLayout& layout = *block->layout;
  QTextOption option;
  // An infinite width cannot be handed to a text line, so it means no wrapping here and a line
  // width of 1e6 below.
  option.setWrapMode(std::isfinite(s.width) ? QTextOption::WordWrap : QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.setFormats(s.formats);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  double y = 0, widest = 0;
  std::vector<QTextLine> lines;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::isfinite(s.width) ? s.width : 1e6);
    line.setPosition(QPointF(0, y));
    // Spacing is added after the last line too and taken off again in the size: three lines of 12
    // with spacing 2 leave y at 42 and a height of 40.
    y += line.height() + s.lineSpacing;
    widest = std::max(widest, line.naturalTextWidth());
    lines.push_back(line);
  }
  layout.endLayout();
  // Centring has to wait until the widest line is known. With a widest line of 100, a line of 60
  // starts at x = 20.
  if (s.centred)
    for (QTextLine& line : lines) line.setPosition(QPointF((widest - line.naturalTextWidth()) / 2, line.y()));
  block->size = QSizeF(widest, lines.empty() ? 0 : y - s.lineSpacing);
  return block;
}

}  // namespace

void LaidOutText::draw(QPainter& painter, QPointF topLeft, const QColor& colour) const {
  painter.save();
  // The pen is only the fallback colour, so one cached layout can be drawn in different colours.
  painter.setPen(colour);
  layout->draw(&painter, topLeft);
  painter.restore();
}

QImage PaintCache::blurred(const QPainterPath& path, QColor colour, double radius, qreal dpr, QPointF* origin) {
  radius = std::max(0.0, quantized(radius));
  const QRectF bounds = path.boundingRect();
  // 1.5 × radius is three σ, beyond which a Gaussian is practically nil, and 2 points are spare.
  // Radius 8 gives a margin of 14.
  const double margin = std::ceil(1.5 * radius) + 2;
  // Flooring keeps the image on whole points, and the fraction stays inside the outline: a left
  // edge at 10.25 with radius 8 puts the image at -4 and the shape at 14.25 within it.
  const QPointF topLeft(std::floor(bounds.left()) - margin, std::floor(bounds.top()) - margin);
  *origin = topLeft;
  const QSizeF logical(std::ceil(bounds.right() + margin - topLeft.x()), std::ceil(bounds.bottom() + margin - topLeft.y()));
  const QSize size = (logical * dpr).toSize();
  const QPainterPath local = path.translated(-topLeft);
  const ui::BlurredShapeKey key{size, colour.rgba(), radius * dpr, outlineHash(path, topLeft)};
  auto draw = [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.fillPath(local, colour);
  };
  // The blur is counted in advance and taken back below if the shape cache's render count did not
  // move, which means a hit.
  ++blurs_;
  if (!enabled_) {
    ui::BlurredShapeCache once(1);
    return once.get(key, dpr, draw);
  }
  const int before = shapes_.renders();
  QImage image = shapes_.get(key, dpr, draw);
  if (shapes_.renders() == before) --blurs_;
  return image;
}

std::shared_ptr<const LaidOutText> PaintCache::text(const TextSpec& spec) {
  if (!enabled_) {
    ++layouts_;
    return layOut(spec);
  }
  const QString key = textKey(spec);
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return *it;
  // The whole table is dropped rather than its oldest entries. Blocks that callers still hold
  // survive, since they share ownership.
  if (texts_.size() > 1024) texts_.clear();
  ++layouts_;
  auto block = layOut(spec);
  texts_.insert(key, block);
  return block;
}

QImage PaintCache::windowGlow(QSize size, qreal dpr) {
  // Drawn at one device pixel per point (its widths and radii are in points) and, on a denser
  // device, scaled up once: it is soft all over but for its thin inner line.
  auto make = [&] {
    QImage glow = glow::renderGlowEdges(size, true, 0.5, {}, nullptr);
    if (dpr != 1) {
      glow = glow.scaled((QSizeF(size) * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      glow.setDevicePixelRatio(dpr);
    }
    ++blurs_;
    return glow;
  };
  if (!enabled_) return make();
  // Only one glow is kept, so a change of size or pixel ratio replaces it.
  if (glow_.isNull() || glow_.deviceIndependentSize() != QSizeF(size) || glow_.devicePixelRatio() != dpr) glow_ = make();
  return glow_;
}

QImage PaintCache::logo(int side) {
  const auto& logo = Theme::logo();
  if (!logo || side <= 0) return {};
  // The logo keeps its proportions, so its longer side is the one that equals side: a 200 × 100
  // logo fitted to 28 becomes 28 × 14.
  if (enabled_ && !logo_.isNull() && std::max(logo_.width(), logo_.height()) == side) return logo_;
  QImage scaled = logo->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (enabled_) logo_ = scaled;
  return scaled;
}

void PaintCache::drawPicture(QPainter& painter, QPointF topLeft, QSizeF size, const QString& key,
                             const std::function<void(QPainter&)>& draw) {
  if (!enabled_) {
    painter.save();
    painter.translate(topLeft);
    draw(painter);
    painter.restore();
    return;
  }
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Size and pixel ratio are appended here, which is why callers leave them out of their key.
  const QString full = key + QStringLiteral("|%1x%2@%3").arg(size.width()).arg(size.height()).arg(dpr);
  auto it = pictures_.find(full);
  if (it == pictures_.end()) {
    if (pictures_.size() > 64) pictures_.clear();
    // At least one pixel each way, because a painter cannot open on an empty image.
    QImage image((size * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      // This painter must end before the image is stored and drawn, hence the inner scope.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      draw(p);
    }
    ++pictureRenders_;
    it = pictures_.insert(full, image);
  }
  painter.drawImage(topLeft, *it);
}

void drawBlurred(QPainter& painter, PaintCache& cache, const QPainterPath& path, QColor colour, double radius,
                 double opacity, QPointF offset) {
  if (opacity <= 0 || path.isEmpty()) return;
  QPointF origin;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QImage image = cache.blurred(path, colour, radius, dpr, &origin);
  painter.save();
  // Opacity is applied when drawing and stays out of the blur's key, so a fading glow reuses one
  // image. It multiplies the painter's own: 0.5 with 0.6 gives 0.3.
  painter.setOpacity(painter.opacity() * std::min(1.0, opacity));
  painter.drawImage(origin + offset, image);
  painter.restore();
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

QPainterPath roundedRect(const QRectF& rect, double tl, double tr, double br, double bl) {
  // Half the shorter side keeps neighbouring arcs from overlapping: in a 40 × 20 rectangle no
  // corner exceeds 10.
  const double limit = std::min(rect.width(), rect.height()) / 2;
  tl = std::clamp(tl, 0.0, limit);
  tr = std::clamp(tr, 0.0, limit);
  br = std::clamp(br, 0.0, limit);
  bl = std::clamp(bl, 0.0, limit);
  QPainterPath p;
  p.moveTo(rect.left() + tl, rect.top());
  p.lineTo(rect.right() - tr, rect.top());
  // Qt's angles run counter-clockwise from three o'clock, so each corner sweeps -90 to go
  // clockwise from the top edge. With radius 0 the arc vanishes and the lines meet in a square
  // corner.
  p.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
  p.lineTo(rect.right(), rect.bottom() - br);
  p.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  p.lineTo(rect.left() + bl, rect.bottom());
  p.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  p.lineTo(rect.left(), rect.top() + tl);
  p.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
  p.closeSubpath();
  return p;
}

QPainterPath capsule(const QRectF& rect) { return roundedRect(rect, std::min(rect.width(), rect.height()) / 2); }

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width) {
  // A pen straddles its path, so insetting by half the width keeps the ink inside rect. The radius
  // shrinks as much to stay concentric: width 1 and radius 5 stroke a path of radius 4.5.
  const double h = width / 2;
  painter.save();
  painter.setPen(QPen(colour, width));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(roundedRect(rect.adjusted(h, h, -h, -h), radius - h));
  painter.restore();
}

}  // namespace tovrin::installer
