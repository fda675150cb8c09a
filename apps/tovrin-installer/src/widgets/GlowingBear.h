#pragma once
// The product logo breathing with a soft lavender glow, in a square frame of side `size`. The
// logo is scaled to fit the frame. It breathes in and out for ever, 1.8 s each way on an
// ease-in-out curve, from the moment it is first shown: breathing in, it swells to 1.035 of its
// size about the centre while its glow (the logo's outline in lavender, blurred) brightens from
// 32 % to 55 % and widens from radius 0.2 × size to 0.3 × size. The glow spreads beyond the
// frame without taking layout space.
//
// Without a logo the frame stays, empty (the glow has nothing to draw, so nothing repaints). With
// one, the widget repaints at 60 Hz from the clock only while it is shown.
#include <QImage>
#include <QWidget>

#include "ui/Clock.h"

class QPainter;

namespace tovrin::installer {

class GlowOverhang;

class GlowingBear : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kBreath_s = 1.8;  // each way
  static constexpr double kInhaledScale = 1.035;
  static constexpr double kRestGlowOpacity = 0.32, kInhaledGlowOpacity = 0.55;
  static constexpr double kRestGlowRadius = 0.2, kInhaledGlowRadius = 0.3;  // × size
  static constexpr double kRepaintInterval_s = 1.0 / 60;

  // Shows `Theme::logo()`.
  explicit GlowingBear(qreal size, ui::Clock& clock = ui::systemClock(), QWidget* parent = nullptr);

  qreal side() const { return size_; }

  // Draws the bear, glow included, scaled about its centre (up to 1) and at an opacity, in
  // place: for the welcome screen's entrance (0.86 and 0 growing to 1 and 1). 1 and 1 unless set.
  void setPresentation(double scale, double opacity);
  double presentationScale() const;
  double presentationOpacity() const;
  // How far in the breath is now: 0 at rest, 1 fully in.
  double inhale() const;

  QSize sizeHint() const override;

  // Draws the logo (nothing when null) in the square `frame` at breath `inhale` (0 to 1); the
  // glow reaches beyond the frame by up to overhang(frame side).
  static void paint(QPainter& painter, const QRectF& frame, const QImage* logo, double inhale);
  static qreal overhang(qreal size);
  // The breath at `elapsed_s` after the first showing.
  static double inhaleAt(double elapsed_s);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  qreal size_;
  ui::Clock& clock_;
  GlowOverhang* overhang_ = nullptr;
  double appearedAt_s_ = -1;
  ui::ScopedTimer repaint_;
};

}  // namespace tovrin::installer
