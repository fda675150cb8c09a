/*
 * Tests both clocks behind the Clock interface. The virtual ones move time by advance() and check
 * order, chained scheduling, cadence and cancellation, mostly with exact counts. The real one
 * waits in the Qt event loop and accepts ranges, since wall-clock timing varies.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <string>
#include <vector>

#include "qtTestSupport.h"
#include "ui/Clock.h"

namespace tovrin::ui {
namespace {

TEST(VirtualClock, RunsDueTimersInOrderAtTheirOwnTimes) {
  VirtualClock clock(10);
  std::vector<std::pair<std::string, double>> log;
  // The label is copied into the callback, because the parameter is gone by the time the timer
  // runs; log and clock are captured by reference.
  auto note = [&](std::string what) { return [&, what] { log.emplace_back(what, clock.now()); }; };
  clock.schedule(0.5, note("b"));
  clock.schedule(0.2, note("a"));
  clock.schedule(0.5, note("c"));   // same time as b: scheduled later, runs later
  clock.schedule(-3, note("now"));  // negative counts as 0
  // Due at 12, so it is still pending after the advance to 11.
  TimerHandle late = clock.schedule(2, note("late"));
  EXPECT_EQ(clock.pendingCount(), 5u);
  EXPECT_DOUBLE_EQ(clock.nextDue(), 10);
  clock.advance(1);
  EXPECT_DOUBLE_EQ(clock.now(), 11);
  std::vector<std::pair<std::string, double>> want = {{"now", 10}, {"a", 10.2}, {"b", 10.5}, {"c", 10.5}};
  EXPECT_EQ(log, want);
  EXPECT_TRUE(late.active());
  late.cancel();
  EXPECT_FALSE(late.active());
  clock.advance(5);
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_LT(clock.nextDue(), 0);
}

TEST(VirtualClock, TimersScheduledDuringAdvanceRunWhenDueWithinIt) {
  VirtualClock clock;
  std::vector<double> at;
  // A chain: each step schedules the next 0.1 s later, as a debounce or a staged transition.
  std::function<void()> step = [&] {
    at.push_back(clock.now());
    // The delay counts from the callback's own due time, not from the end of the advance. Steps
    // therefore run at 0.1, 0.2 and 0.3, and the one due at 0.4 waits for the next advance.
    if (at.size() < 5) clock.schedule(0.1, step);
  };
  clock.schedule(0.1, step);
  clock.advance(0.35);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[2], 0.3, 1e-12);
  clock.advance(1);
  EXPECT_EQ(at.size(), 5u);
}

TEST(VirtualClock, RepeatingTimersKeepTheirCadenceAndStopWhenCancelled) {
  VirtualClock clock;
  int ticks = 0;
  TimerHandle h = clock.scheduleRepeating(1.0 / 30, [&] { ++ticks; });
  clock.advance(1);
  EXPECT_EQ(ticks, 30);
  // The summed steps round differently from origin plus n intervals; the clock's slack of 1e-9 s
  // keeps a tick from slipping into the next step.
  for (int i = 0; i < 300; ++i) clock.advance(1.0 / 30);  // many small steps: no drift
  EXPECT_EQ(ticks, 330);
  // Cancelling from inside the callback stops it at once.
  TimerHandle self;
  int inner = 0;
  // The callback reads self by reference, so it sees the handle assigned after scheduling. Without
  // the cancel, the 1 s advance would give about 10 calls.
  self = clock.scheduleRepeating(0.1, [&] { if (++inner == 2) self.cancel(); });
  h.cancel();
  clock.advance(1);
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(ticks, 330);
  // A non-positive interval is taken as 1 ms rather than spinning forever.
  int fast = 0;
  TimerHandle f = clock.scheduleRepeating(0, [&] { ++fast; });
  clock.advance(0.01);
  EXPECT_EQ(fast, 10);
  f.cancel();
}

TEST(VirtualClock, ScopedTimerCancelsWhenItGoesAway) {
  VirtualClock clock;
  int fired = 0;
  {
    ScopedTimer t = clock.schedule(0.1, [&] { ++fired; });
    EXPECT_TRUE(t.active());
  }
  ScopedTimer kept;
  kept = clock.schedule(0.1, [&] { ++fired; });
  // Moving empties kept, so one owner remains and the timer still fires once.
  ScopedTimer moved = std::move(kept);
  EXPECT_FALSE(kept.active());
  clock.advance(1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(moved.active());  // fired
}

TEST(SystemClock, FiresOnTheQtLoopAndCancels) {
  TOVRIN_OFFSCREEN_APP();
  Clock& clock = systemClock();
  const double start = clock.now();
  double firedAt = -1;
  int repeats = 0, cancelled = 0, unheld = 0;
  clock.schedule(0.05, [&] { firedAt = clock.now(); });
  TimerHandle rep = clock.scheduleRepeating(0.02, [&] { ++repeats; });
  // Cancelled through the temporary handle before the event loop has run.
  clock.schedule(0.03, [&] { ++cancelled; }).cancel();
  clock.schedule(0, [&] { ++unheld; });  // no handle kept: still fires
  EXPECT_EQ(unheld, 0);                   // never inside schedule()
  // qWait() keeps the event loop running, which the real timers need to fire.
  QTest::qWait(150);
  rep.cancel();
  const int repeatsAtCancel = repeats;
  QTest::qWait(60);
  EXPECT_GE(firedAt - start, 0.045);
  EXPECT_LT(firedAt - start, 0.14);
  // About 7 ticks fit into 150 ms at 20 ms each; asking for 4 leaves room for a slow machine.
  EXPECT_GE(repeats, 4);
  // The extra 60 ms would have held about three more ticks.
  EXPECT_EQ(repeats, repeatsAtCancel);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(unheld, 1);
}

}  // namespace
}  // namespace tovrin::ui
