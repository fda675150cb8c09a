#include "ui/Spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tovrin::ui;

TEST(Spring, StiffnessAndDampingFollowResponseAndFraction) {
  Spring s{0.5, 0.8};
  const double w = 2 * std::numbers::pi / 0.5;
  EXPECT_NEAR(s.stiffness(), w * w, 1e-9);
  EXPECT_NEAR(s.damping(), 4 * std::numbers::pi * 0.8 / 0.5, 1e-9);
}

TEST(Spring, MotionForEachDampingRegime) {
  struct Row { double fraction; bool overshoots; };
  for (Row r : {Row{0.3, true}, Row{1.0, false}, Row{1.6, false}}) {
    Spring s{0.4, r.fraction};
    double peak = 0;
    for (int i = 1; i <= 400; ++i) {
      const double t = i * 0.005, h = 1e-5;
      SpringState now = s.at({0, 0}, 1, t);
      peak = std::max(peak, now.value);
      // The velocity is the derivative of the value.
      const double slope = (s.at({0, 0}, 1, t + h).value - s.at({0, 0}, 1, t - h).value) / (2 * h);
      EXPECT_NEAR(now.velocity, slope, 1e-4) << r.fraction << " t=" << t;
    }
    EXPECT_EQ(peak > 1.001, r.overshoots) << r.fraction;
    EXPECT_TRUE(Spring::settled(s.at({0, 0}, 1, 5.0), 1)) << r.fraction;
  }
  // Continuing from a state reached half way is the same motion as running on.
  Spring s{0.55, 0.825};
  SpringState mid = s.at({10, 3}, -2, 0.2);
  SpringState a = s.at(mid, -2, 0.3), b = s.at({10, 3}, -2, 0.5);
  EXPECT_NEAR(a.value, b.value, 1e-9);
  EXPECT_NEAR(a.velocity, b.velocity, 1e-9);
  // No time, or no response: no movement.
  EXPECT_EQ(s.at({4, 1}, 0, 0).value, 4);
  EXPECT_EQ((Spring{0, 1}.at({4, 1}, 0, 1).value), 4);
}

TEST(Spring, FromMassStiffnessAndDamping) {
  // m 0.8, k 420, c 16: ω0 = √525, ζ = 16 / (2√336) ≈ 0.436; it peaks near 1.218 after 0.152 s.
  const Spring s = Spring::fromMassStiffnessDamping(0.8, 420, 16);
  EXPECT_NEAR(s.stiffness(), 420 / 0.8, 1e-9);
  EXPECT_NEAR(s.damping(), 16 / 0.8, 1e-9);
  EXPECT_NEAR(s.dampingFraction, 0.43644, 1e-5);
  EXPECT_NEAR(s.at({0, 0}, 1, 0.152).value, 1.2179, 1e-4);
  EXPECT_NEAR(s.at({0, 0}, 1, 0.152).velocity, 0, 0.1);  // the peak
  // The closed form of the damped mass from rest.
  const double w0 = std::sqrt(525.0), z = 16 / (2 * std::sqrt(336.0)), wd = w0 * std::sqrt(1 - z * z);
  for (double t : {0.01, 0.1, 0.3, 0.7})
    EXPECT_NEAR(s.at({0, 0}, 1, t).value,
                1 - std::exp(-z * w0 * t) * (std::cos(wd * t) + z * w0 / wd * std::sin(wd * t)), 1e-12)
        << t;
}
