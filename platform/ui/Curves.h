#pragma once
// Timing curves as pure functions of progress: cubic Bézier curves through (0,0) and (1,1)
// with two control points, the way animation timing functions are given. easeInOut is
// (0.42, 0, 0.58, 1), easeIn (0.42, 0, 1, 1), easeOut (0, 0, 0.58, 1). A curve whose control
// points both lie on the diagonal (kLinear) is the identity and returns the progress exactly.
#include <QEasingCurve>

namespace tovrin::ui {

struct CubicBezier {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  // The curve's value at progress x (clamped to 0..1): solves x(t) = x for the curve parameter
  // t and returns y(t).
  double operator()(double x) const;
  // The same curve as a Qt easing curve, for Qt's animation classes.
  QEasingCurve easingCurve() const;
};

inline constexpr CubicBezier kEaseInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr CubicBezier kEaseIn{0.42, 0.0, 1.0, 1.0};
inline constexpr CubicBezier kEaseOut{0.0, 0.0, 0.58, 1.0};
inline constexpr CubicBezier kLinear{0.0, 0.0, 1.0, 1.0};

double easeInOut(double progress);
double easeIn(double progress);
double easeOut(double progress);

// An animation that runs `durationMs` from `from` to `to` along `curve`, read at `elapsedMs`
// after its start (before the start: `from`; after the end: `to`).
double animate(const CubicBezier& curve, double from, double to, double elapsedMs, double durationMs);

// A value that goes back and forth between `low` and `high` along `curve`, `periodMs` each
// way, starting at `low` (a repeating, reversing animation).
double breathe(const CubicBezier& curve, double low, double high, double elapsedMs, double periodMs);

}  // namespace tovrin::ui
