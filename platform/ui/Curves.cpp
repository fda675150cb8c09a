#include "Curves.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace tovrin::ui {
namespace {

// One coordinate of the Bézier curve with end points 0 and 1 and control values a, b.
double bezier(double t, double a, double b) {
  const double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}
double bezierSlope(double t, double a, double b) {
  const double u = 1 - t;
  return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

}  // namespace

double CubicBezier::operator()(double x) const {
  if (!(x > 0)) return 0;  // also NaN
  if (x >= 1) return 1;
  // Control points on the diagonal make x(t) = y(t): the identity, returned exactly (a solver
  // would be off in the last bits, and callers round typed-character counts from it).
  if (x1 == y1 && x2 == y2) return x;
  // Newton's method from t = x, with bisection as the fallback where the slope is flat.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double err = bezier(t, x1, x2) - x;
    if (std::abs(err) < 1e-9) return bezier(t, y1, y2);
    const double slope = bezierSlope(t, x1, x2);
    if (std::abs(slope) < 1e-6) break;
    t -= err / slope;
    if (t < 0 || t > 1) break;
  }
  double lo = 0, hi = 1;
  t = x;
  for (int i = 0; i < 60; ++i) {
    const double v = bezier(t, x1, x2);
    if (std::abs(v - x) < 1e-10) break;
    (v < x ? lo : hi) = t;
    t = (lo + hi) / 2;
  }
  return bezier(t, y1, y2);
}

QEasingCurve CubicBezier::easingCurve() const {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

double easeInOut(double progress) { return kEaseInOut(progress); }
double easeIn(double progress) { return kEaseIn(progress); }
double easeOut(double progress) { return kEaseOut(progress); }

double animate(const CubicBezier& curve, double from, double to, double elapsedMs, double durationMs) {
  if (durationMs <= 0) return elapsedMs < 0 ? from : to;
  const double p = std::clamp(elapsedMs / durationMs, 0.0, 1.0);
  return from + (to - from) * curve(p);
}

double breathe(const CubicBezier& curve, double low, double high, double elapsedMs, double periodMs) {
  if (periodMs <= 0 || !(elapsedMs > 0)) return low;
  const double cycles = elapsedMs / periodMs;
  const double whole = std::floor(cycles);
  double p = cycles - whole;
  if (std::fmod(whole, 2.0) != 0) p = 1 - p;  // the way back
  return low + (high - low) * curve(p);
}

}  // namespace tovrin::ui
