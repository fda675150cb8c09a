/*
 * Drives ClockTween with a VirtualClock, so the steps depend on advance() and not on real time.
 * Callbacks record or count steps, and each advance runs past the tween's end to expose timers
 * that outlive it.
 */
#include "ui/ClockTween.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin::ui {

TEST(ClockTween, StepsEasedProgressAndEndsOnExactlyOneAtTheEndTime) {
  VirtualClock clock;
  ClockTween tween;
  std::vector<std::pair<double, double>> steps;  // (time, eased)
  tween.start(clock, 0.5, kEaseInOut, [&](double v) { steps.emplace_back(clock.now(), v); });
  EXPECT_TRUE(tween.running());
  clock.advance(1.0);
  ASSERT_GE(steps.size(), 25u);
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].second, steps[i - 1].second);
  // advance() goes to 1.0, but now() stands at each timer's due time while it runs, so the last
  // step is recorded at 0.5.
  EXPECT_DOUBLE_EQ(steps.back().first, 0.5);
  EXPECT_EQ(steps.back().second, 1.0);
  EXPECT_FALSE(tween.running());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ClockTween, CancelOrRestartStopsTheOldTweenWithoutALastStep) {
  VirtualClock clock;
  int oldSteps = 0, newSteps = 0;
  double last = -1;
  {
    ClockTween tween;
    tween.start(clock, 1.0, kEaseOut, [&](double) { ++oldSteps; });
    clock.advance(0.2);
    // Taken after about 12 frames; the restart must leave this count alone.
    const int before = oldSteps;
    tween.start(clock, 0.3, kEaseOut, [&](double v) { ++newSteps; last = v; });
    clock.advance(1.0);
    EXPECT_EQ(oldSteps, before);
    EXPECT_EQ(last, 1.0);
    tween.start(clock, 1.0, kEaseOut, [&](double) { ++oldSteps; });
    tween.cancel();
    const int cancelledAt = oldSteps;
    clock.advance(2.0);
    EXPECT_EQ(oldSteps, cancelledAt);
    tween.start(clock, 1.0, kEaseOut, [&](double) { ++oldSteps; });
  }  // going away stops it too
  clock.advance(2.0);
  EXPECT_EQ(clock.pendingCount(), 0u);
  // A duration of zero steps to 1 at once.
  ClockTween now;
  double v = -1;
  // The step runs inside start(), so no advance is needed.
  now.start(clock, 0, kEaseOut, [&](double e) { v = e; });
  EXPECT_EQ(v, 1.0);
}

}  // namespace tovrin::ui
