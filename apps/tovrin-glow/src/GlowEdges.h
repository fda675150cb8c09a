#pragma once
// The soft glowing frame drawn along the edges of a window: a wide blurred stroke and a thin
// crisp line along a rounded outline, with holes where other windows lie in front, breathing
// slowly between half and full strength.
//
// Look: colour lavender when finishing, else orchid; a rounded rectangle R filling the view
// with corner radius 18; outer glow = R stroked centred on its outline, width 28 × depth (flat
// caps, miter joins), blurred with radius 22 × depth; inner line = R inset by 0.75 stroked 1.5
// wide at 70 % opacity; all of it clipped to R, nothing inside the cut-outs. The breathing goes
// 0.5 → 1 → 0.5 on an ease-in-out curve, 1.8 s each way (steady 1 with reduced motion); a
// change of colour cross-fades over 0.6 s.
//
// The blurred ring is drawn and blurred once per size, colour and depth (kept in a
// BlurredShapeCache); cut-outs and the inner line are laid over a copy of it when they change.
// Each frame of the breathing only draws that image with an opacity.
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <vector>

#include "ui/BlurredShapeCache.h"
#include "ui/Clock.h"

class QPainter;

namespace tovrin::glow {

struct GlowLook {
  static constexpr double kCornerRadius = 18;
  static constexpr double kStrokeWidth = 28;     // × depth
  static constexpr double kBlurRadius = 22;      // × depth
  static constexpr double kInnerLineWidth = 1.5;
  static constexpr double kInnerLineOpacity = 0.7;
  static constexpr double kInnerLineInset = 0.75;
  static constexpr double kBreathPeriod_s = 1.8;  // each way
  static constexpr double kLowStrength = 0.5;
  static constexpr double kCrossFade_s = 0.6;
};

QColor glowColour(bool finishing);

// The glow for a view of `size` at full strength, cut-outs punched out (view coordinates,
// top-left origin). The blurred ring comes from `cache` when given.
//
// `outside` > 0 turns the glow outward, for a view that lies around a window (larger by
// `outside` on every side): the rounded outline is the view inset by `outside`, the same
// strokes are drawn along it, and what shows is the part outside the window's rectangle,
// brightest along its edge and fading towards the view's.
QImage renderGlowEdges(QSize size, bool finishing, double depth, const std::vector<QRectF>& cutouts,
                       ui::BlurredShapeCache* cache = nullptr, int outside = 0);

// Paints the glow into `rect` at `strength` (the breathing opacity, 0.5–1). For drawings that
// hold the glow inside their own picture.
void paintGlowEdges(QPainter& painter, const QRectF& rect, bool finishing, double depth,
                    const std::vector<QRectF>& cutouts, double strength);

// The area of `glow` whose opacity is at least `minAlpha` (0–255).
QRegion glowBand(const QImage& glow, int minAlpha);

class GlowEdges : public QWidget {
  Q_OBJECT

 public:
  GlowEdges(bool finishing, double depth, std::vector<QRectF> cutouts, ui::Clock& clock,
            QWidget* parent = nullptr);
  ~GlowEdges() override;

  bool finishing() const { return finishing_; }
  double depth() const { return depth_; }
  const std::vector<QRectF>& cutouts() const { return cutouts_; }
  // Sets all three at once (a change of `finishing` cross-fades).
  void setLook(bool finishing, double depth, std::vector<QRectF> cutouts);
  // Draws the glow outward from an outline this far inside the view's edge (0: the usual
  // glow along the inside of the view's own edge). See renderGlowEdges.
  void setOutside(int outside);
  int outside() const { return outside_; }

  // Reduced motion: a steady full-strength glow. Off unless set.
  void setReduceMotion(bool on);
  bool reduceMotion() const { return reduceMotion_; }

  // The breathing opacity now: 1 with reduced motion, else 0.5 ↔ 1 from when the view first
  // appeared (0.5 before that).
  double strength() const;

  // When the window shows the strength (through its own opacity, with a compositing manager),
  // the view paints at full strength and only reports each step through strengthChanged, so a
  // breath repaints nothing. Off: the view repaints its glow band at each step.
  void setStrengthShownByWindow(bool on);
  // A further opacity the view paints with (the owner's fade when the window cannot fade).
  void setPaintOpacity(double opacity);

  // The composed image at full strength, as last painted (rebuilt on a change of look or size).
  const QImage& image();
  // How many times the composed image was rebuilt, and the ring blurred.
  int compositions() const { return compositions_; }
  int blurs() const { return cache_.renders(); }
  // How many times the view was painted.
  int paints() const { return paints_; }

 signals:
  void strengthChanged(double strength);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();
  void updateTicking();
  double crossFadeProgress() const;

  bool finishing_;
  double depth_;
  std::vector<QRectF> cutouts_;
  int outside_ = 0;
  ui::Clock& clock_;
  bool reduceMotion_ = false;
  bool strengthShownByWindow_ = false;
  double paintOpacity_ = 1;
  double appearedAt_ = -1;
  double crossFadeStart_ = -1;
  QImage previous_;  // the look before a colour change, while cross-fading
  QImage image_;
  bool dirty_ = true;
  int compositions_ = 0;
  int paints_ = 0;
  QRegion band_;
  ui::BlurredShapeCache cache_{4};
  ui::ScopedTimer ticker_;
  double tickInterval_s_ = 0;
};

}  // namespace tovrin::glow
