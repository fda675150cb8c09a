#pragma once
// The small pieces of the mock chat: the agent's sparkle, the two avatars, the check mark that
// draws itself, the agent's pulsing working dots and the window-control dots of a mock title
// bar. Each draws what it is given and keeps nothing.
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>

class QPainter;

namespace tovrin::installer {

class PaintCache;

// Two four-pointed stars in a 24-unit design square: a large lavender one and a small gold one.
struct SparkleGlyph {
  enum class Star { large, small };
  // The star's outline in the design square scaled to `rect` (x by width/24, y by height/24).
  static QPainterPath path(Star star, const QRectF& rect);
  // Draws both, fitted into `rect` as a centred square.
  void paint(QPainter& painter, const QRectF& rect) const;
};

struct ChatAvatar {
  enum class Speaker { you, ai };
  Speaker speaker = Speaker::you;
  double size = 20;
  // you: "You" (heavy, 0.36 × size, ink) on a lavender disc; ai: the sparkle inset by 0.2 × size
  // on a backgroundTop disc with a 1 pt lavender ring at 35 % inside its edge.
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
};

// A mint disc that fades in over the first half of `progress` (opacity min(2p, 1)), and an ink
// tick (6.5, 12.5) → (10.2, 16) → (17.5, 8.5) in the design square that draws itself over the
// second half (max(2p − 1, 0) of its length), 0.11 × size wide with round ends.
struct ChatCheck {
  double progress = 0;
  double size = 12;
  // The first `fraction` (0…1) of the tick's length, scaled to a size × size square at the origin.
  static QPainterPath tick(double fraction, double size);
  void paint(QPainter& painter, QPointF topLeft) const;
};

// Three 4 pt lavender dots, 3 pt apart; dot i pulses with phase (sin(2π(2.4 t − 0.22 i)) + 1) / 2:
// opacity 0.35 + 0.65 × phase, raised 1.5 × phase.
struct ChatWorkingDots {
  double t = 0;
  struct Dot {
    double opacity;
    double raised;
  };
  static constexpr double kWidth = 3 * 4 + 2 * 3;
  static constexpr double kHeight = 4;
  std::array<Dot, 3> dots() const;
  // Draws the row with its left edge at `leftCentre`, centred on its y.
  void paint(QPainter& painter, QPointF leftCentre) const;
};

// Three 6 pt dots, 4 pt apart, white at 16 %.
struct WindowDots {
  static constexpr double kWidth = 3 * 6 + 2 * 4;
  void paint(QPainter& painter, QPointF leftCentre) const;
};

}  // namespace tovrin::installer
