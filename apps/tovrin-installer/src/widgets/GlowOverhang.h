#pragma once
// Lets a widget draw beyond its own frame, the way a glow or a shadow spreads around a shape
// without taking layout space. Installed as the widget's graphics effect, it widens the area the
// widget may paint by `margin` on every side and paints all of it with `paint`, in the widget's
// own coordinates (the widget's rect is the frame; the glow may reach `margin` beyond it). The
// widget's own paintEvent is not used while the effect is on.
//
// A parent that fades its children with a QGraphicsOpacityEffect must switch that effect off
// (setEnabled(false)) while its opacity is 1: on X11, Qt 6.4 then paints no child that has an
// effect of its own (this one, or the drop shadow of an ActionButton) and complains "A paint
// device can only be painted by one painter at a time". Below 1 nesting works; offscreen
// rendering does not show the fault.
#include <QGraphicsEffect>

#include <functional>

class QPainter;
class QWidget;

namespace tovrin::installer {

class GlowOverhang : public QGraphicsEffect {
  Q_OBJECT
 public:
  // Installs itself on `widget` (which owns it from then on).
  GlowOverhang(QWidget* widget, qreal margin, std::function<void(QPainter&)> paint);

  qreal margin() const { return margin_; }
  void setMargin(qreal margin);

  // Draws everything scaled about the widget's centre by `scale` (at most 1) and at `opacity`
  // (the whole picture faded as one, through a layer), without moving anything in the layout:
  // the appear and swap transitions of screens. A widget cannot take a second effect for that.
  void setPresentation(double scale, double opacity);
  double presentationScale() const { return scale_; }
  double presentationOpacity() const { return opacity_; }

  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  qreal margin_;
  std::function<void(QPainter&)> paint_;
  double scale_ = 1;
  double opacity_ = 1;
};

}  // namespace tovrin::installer
