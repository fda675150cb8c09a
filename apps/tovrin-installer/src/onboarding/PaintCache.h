#pragma once
// What the illustration's painters keep between frames to save work, never what a frame shows:
// blurred shapes (glows and shadows) by size, blur radius, colour and outline; laid-out text by
// string, font, width and formats; the editor window's glow by size; pictures of what never
// changes (the panels' windows, the stage's frame) and of waveforms. Every entry is a pure
// function of its key, so a frame painted from the cache has the same pixels as one painted
// with the cache off, where everything is drawn, blurred and laid out again (for comparison).
//
// Main thread only (Qt's text layout and painting).
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QTextLayout>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "ui/BlurredShapeCache.h"

class QPainter;

namespace tovrin::installer {

// A piece of text laid out once: lines broken at `width` (infinite: one line per paragraph),
// `lineSpacing` points between lines, each line at the left or centred on the widest.
struct TextSpec {
  TextSpec() = default;
  TextSpec(QString text, QFont font, double width = std::numeric_limits<double>::infinity(),
           double lineSpacing = 0, bool centred = false)
      : text(std::move(text)), font(std::move(font)), width(width), lineSpacing(lineSpacing), centred(centred) {}
  QString text;
  QFont font;
  double width = std::numeric_limits<double>::infinity();
  double lineSpacing = 0;
  bool centred = false;
  QList<QTextLayout::FormatRange> formats;  // colours and spacing of ranges (part of the key)
};

// A text laid out once by the cache (not the screens' TextBlock widget).
struct LaidOutText {
  std::unique_ptr<QTextLayout> layout;
  QSizeF size;  // the widest line × all lines with their spacing
  // Draws with `colour` where the formats set none, the block's top-left corner at `topLeft`.
  void draw(QPainter& painter, QPointF topLeft, const QColor& colour) const;
};

class PaintCache {
 public:
  explicit PaintCache(bool enabled = true) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }

  // `path` filled with `colour` and blurred with `radius` (a Gaussian of σ = radius / 2), on an
  // image that leaves room for the blur, made at `dpr` device pixels per point: `origin`
  // receives where the image's top-left corner lies in the path's coordinates.
  QImage blurred(const QPainterPath& path, QColor colour, double radius, qreal dpr, QPointF* origin);
  // The laid-out text.
  std::shared_ptr<const LaidOutText> text(const TextSpec& spec);
  // The editor window's glow at full strength for a window of `size`, at `dpr`.
  QImage windowGlow(QSize size, qreal dpr = 1);
  // The product logo fitted into a square of `side` device pixels (null without a logo).
  QImage logo(int side);
  // Draws what `draw` paints into a rectangle of `size` at `topLeft` (its origin at the
  // rectangle's top-left corner): from a picture kept under `key` (which must name everything
  // the drawing depends on but the size and the device's pixel ratio), or, with the cache off,
  // by calling `draw` itself.
  void drawPicture(QPainter& painter, QPointF topLeft, QSizeF size, const QString& key,
                   const std::function<void(QPainter&)>& draw);

  // How many blurs and text layouts were made (cache misses).
  int blurs() const { return blurs_; }
  int layouts() const { return layouts_; }
  int pictures() const { return pictureRenders_; }

 private:
  bool enabled_;
  int blurs_ = 0;
  int layouts_ = 0;
  int pictureRenders_ = 0;
  ui::BlurredShapeCache shapes_{96};
  QHash<QString, std::shared_ptr<const LaidOutText>> texts_;
  QImage glow_;
  QImage logo_;
  QHash<QString, QImage> pictures_;
};

// Draws the blurred `path` (see PaintCache::blurred) at `opacity`, moved by `offset`.
void drawBlurred(QPainter& painter, PaintCache& cache, const QPainterPath& path, QColor colour, double radius,
                 double opacity, QPointF offset = {});

// A rounded rectangle with the given corner radius (clamped to half the shorter side).
QPainterPath roundedRect(const QRectF& rect, double radius);
// A rounded rectangle with its own radius at each corner.
QPainterPath roundedRect(const QRectF& rect, double topLeft, double topRight, double bottomRight, double bottomLeft);
// A rectangle with fully round ends.
QPainterPath capsule(const QRectF& rect);
// Strokes `path` with a 1-pt line inside `rect`'s edge: the path of `rect` inset by half a point.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width = 1);

}  // namespace tovrin::installer
