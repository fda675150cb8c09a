#pragma once
// The large round status symbol of the installing, permission and result screens, in a 56 × 56
// frame:
//   working  a faint ring (white 10 %, 4 px) with a lavender arc over 0.28 of it (round caps,
//            a lavender glow at 50 %, radius 6) that turns clockwise once a second;
//   waiting  a 16 px lavender dot (glow 60 %, radius 6) out of which a thin ring (lavender 60 %,
//            1.5 px) grows from 0.45 to 1.2 of the frame and fades, every 1.4 s (ease-out);
//   done     a lavender disc (glow 50 %, radius 12) with a heavy 22 pt tick in ink;
//   problem  an orchid disc at 14 % with a bold 24 pt exclamation mark in orchid.
// The ring and discs fill the frame; glows spread beyond it without taking layout space.
//
// The motion is a pure function of the time since the mark was first shown, read from the
// clock; a working or waiting mark repaints at 60 Hz only while it is shown. A change of kind
// keeps that time (screens that want a fresh mark make a new one).
#include <QWidget>

#include "ui/Clock.h"

class QPainter;

namespace tovrin::installer {

class GlowOverhang;

class StatusMark : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { working, waiting, done, problem };

  static constexpr qreal kSide = 56;
  static constexpr double kTurn_s = 1.0;    // working: one turn
  static constexpr double kPulse_s = 1.4;   // waiting: one ring
  static constexpr double kArcLength = 0.28;
  static constexpr double kRepaintInterval_s = 1.0 / 60;
  // How far the glows reach beyond the frame.
  static constexpr qreal kOverhang = 26;

  explicit StatusMark(Kind kind, ui::Clock& clock = ui::systemClock(), QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  void setKind(Kind kind);

  // Draws the mark, glow included, scaled about its centre (up to 1) and at an opacity, in
  // place: for a screen's appear transition. 1 and 1 unless set.
  void setPresentation(double scale, double opacity);
  double presentationScale() const;
  double presentationOpacity() const;

  // Seconds of motion so far: 0 until first shown.
  double elapsed_s() const;

  QSize sizeHint() const override { return QSize(int(kSide), int(kSide)); }

  // Draws a mark of `kind` in `frame` (glows reach beyond it) as it looks `elapsed_s` seconds
  // after it appeared.
  static void paint(QPainter& painter, const QRectF& frame, Kind kind, double elapsed_s);
  // The arc's rotation in degrees, clockwise from its rest, and the waiting ring's scale and
  // opacity, at `elapsed_s`.
  static double arcRotation_deg(double elapsed_s);
  static double ringScale(double elapsed_s);
  static double ringOpacity(double elapsed_s);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTicking();

  Kind kind_;
  ui::Clock& clock_;
  GlowOverhang* overhang_ = nullptr;
  double appearedAt_s_ = -1;
  ui::ScopedTimer repaint_;
};

}  // namespace tovrin::installer
