#pragma once
// The narrow panel between the chat and the editor mock: a line that glows while the agent
// works, with white dots travelling from the chat to the editor, and a round badge with the
// product logo that beats each time a step is checked. A pure function of the script time:
// `frame()` gives the values, `paint()` draws them.
#include <QPointF>
#include <QSizeF>

#include <array>

class QPainter;

namespace tovrin::installer {

class PaintCache;

struct TovrinBridge {
  double t = 0;
  QSizeF size{34, 290};

  struct Dot {
    double phase = 0;    // frac((t − 3.35) / 0.9 + k / 3), keeping its sign
    double x = 0;        // moved right from the centre: (phase − 0.5) × width
    double opacity = 0;  // sin(max(phase, 0) π) × activity
  };
  struct Frame {
    double activity = 0;  // a: 0…1 while the agent works
    double beat = 0;      // b: the badge's pulse at each checked step
    double lineOpacity = 0.22;
    double lineGlow = 0;
    std::array<Dot, 3> dots{};
    double outline = 0.35;   // the badge ring's opacity
    double shadowOpacity = 0;
    double shadowRadius = 0;
    double scale = 1;
  };
  static constexpr double kBadge = 26;
  static constexpr double kLogo = 14;

  Frame frame() const;
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
  void paint(QPainter& painter, QPointF topLeft, const Frame& frame, PaintCache& cache) const;
};

}  // namespace tovrin::installer
