/*
 * Checks the timing curves by their end points, symmetry, known values and agreement with Qt's
 * easing of the same control points, then checks the two functions that read a curve at an elapsed
 * time. Clamped ends and diagonal curves are compared exactly, while values that have to be solved
 * for get a tolerance.
 */
#include "ui/Curves.h"

#include <gtest/gtest.h>

using namespace tovrin::ui;

TEST(Curves, NamedCurvesHaveTheirShapeAndMatchQtsBezierEasing) {
  EXPECT_DOUBLE_EQ(easeInOut(0), 0);
  EXPECT_DOUBLE_EQ(easeInOut(1), 1);
  EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-9);
  for (double x = 0.05; x < 1; x += 0.05) {
    EXPECT_NEAR(easeInOut(x) + easeInOut(1 - x), 1, 1e-9) << x;  // symmetric
    EXPECT_LT(easeIn(x), x) << x;                                 // starts slowly
    EXPECT_GT(easeOut(x), x) << x;                                // ends slowly
    // The wide tolerance leaves room for Qt's own solver, which need not agree with ours to the
    // last digits.
    for (const CubicBezier& c : {kEaseInOut, kEaseIn, kEaseOut})
      EXPECT_NEAR(c(x), c.easingCurve().valueForProgress(x), 2e-3) << x;
  }
  // Known values of the (0.42, 0, 0.58, 1) curve.
  EXPECT_NEAR(easeInOut(0.25), 0.1291, 1e-3);
  EXPECT_NEAR(easeInOut(0.75), 0.8709, 1e-3);
  // Out of range and NaN progress clamp.
  EXPECT_EQ(easeIn(-1), 0);
  EXPECT_EQ(easeOut(2), 1);
  EXPECT_EQ(easeInOut(std::nan("")), 0);
}

TEST(Curves, AnimateAndBreatheReadTheCurveAtElapsedTime) {
  EXPECT_EQ(animate(kEaseOut, 1, 0, -5, 300), 1);
  EXPECT_EQ(animate(kEaseOut, 1, 0, 300, 300), 0);
  EXPECT_EQ(animate(kEaseOut, 1, 0, 900, 300), 0);
  EXPECT_NEAR(animate(kEaseInOut, 0, 1, 200, 400), 0.5, 1e-9);
  EXPECT_EQ(animate(kEaseIn, 3, 7, 0, 0), 7);  // zero duration: at the end at once

  struct Row { double ms, expected; };
  // Each way takes 1800 ms, so 900 is half way out: 0.5 + 0.5 * 0.5 = 0.75. 2700 is half way back,
  // and 5400 is the end of the third way, at the high value again.
  for (Row r : {Row{0, 0.5}, Row{900, 0.75}, Row{1800, 1}, Row{2700, 0.75}, Row{3600, 0.5},
                Row{5400, 1}, Row{-100, 0.5}})
    EXPECT_NEAR(breathe(kEaseInOut, 0.5, 1, r.ms, 1800), r.expected, 1e-6) << r.ms;
  // The way back mirrors the way out.
  EXPECT_NEAR(breathe(kEaseInOut, 0.5, 1, 400, 1800), breathe(kEaseInOut, 0.5, 1, 3200, 1800), 1e-9);
}

TEST(Curves, ControlPointsOnTheDiagonalGiveTheProgressExactly) {
  for (const CubicBezier& c : {kLinear, CubicBezier{0.3, 0.3, 0.7, 0.7}})
    for (double x : {0.0, 1e-9, 0.1, 0.25, 1.0 / 3, 0.5, 0.7, 0.999999, 1.0})
      EXPECT_EQ(c(x), x) << x;
  EXPECT_EQ(kLinear(-0.5), 0);
  EXPECT_EQ(kLinear(1.5), 1);
}
