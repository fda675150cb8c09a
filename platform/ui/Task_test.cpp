// Coroutine tasks on the main loop: sequential waits on the clock, results and errors, work
// off the main thread, cancellation, and tasks whose wake-up never comes.
#include "ui/Task.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "qtTestSupport.h"

using namespace tovrin;
using tovrin::ui::Task;

namespace {

Task<int> sleepThenValue(ui::Clock& clock, double s, int v, std::vector<double>* log) {
  co_await ui::sleep(clock, s);
  if (log) log->push_back(clock.now());
  co_return v;
}

Task<int> failAfter(ui::Clock& clock, double s) {
  co_await ui::sleep(clock, s);
  throw std::runtime_error("it broke");
}

Task<void> sumOfTwo(ui::Clock& clock, int* out, std::vector<double>* log) {
  int a = co_await sleepThenValue(clock, 1.0, 2, log);
  int b = co_await sleepThenValue(clock, 0.5, 3, log);
  *out = a + b;
}

// Lives in a coroutine's frame, so its destructor tells when that frame is destroyed, even if the
// body never resumes.
struct Flag {
  bool* destroyed;
  ~Flag() { *destroyed = true; }
};

Task<void> waitForever(ui::Clock& clock, bool* destroyed, bool* after) {
  Flag flag{destroyed};
  co_await ui::sleep(clock, 1000);
  *after = true;
}

// Taking `other` by value puts a handle in this frame, so the awaited task is held for as long as
// this one waits.
Task<void> awaitOther(Task<void> other, bool* destroyed, bool* after) {
  Flag flag{destroyed};
  co_await other;
  *after = true;
}

}  // namespace

TEST(Task, StepsRunInSequenceOnTheClock) {
  ui::VirtualClock clock;
  int sum = 0;
  std::vector<double> log;
  // Nothing awaits `t`, so the call itself has to run the body up to its first sleep; the 1.0
  // second wait counts from time 0.
  Task<void> t = sumOfTwo(clock, &sum, &log);
  EXPECT_FALSE(t.done());
  clock.advance(0.99);
  EXPECT_TRUE(log.empty());
  clock.advance(0.01);
  ASSERT_EQ(log.size(), 1u);
  // The second sleep starts only when the first has ended, at 1.0, so it wakes at 1.0 + 0.5 = 1.5.
  // Started together, the 0.5 one would be logged first.
  clock.advance(0.5);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(log, (std::vector<double>{1.0, 1.5}));
}

TEST(Task, AnErrorReachesTheAwaiter) {
  ui::VirtualClock clock;
  std::string caught;
  // Held in a named variable that outlives the task: a coroutine lambda reaches its captures
  // through the closure object, and a temporary one would be gone by the first resumption.
  auto catcher = [&]() -> Task<void> {
    try {
      co_await failAfter(clock, 0.2);
    } catch (const std::exception& e) {
      caught = e.what();
    }
  };
  Task<void> t = catcher();
  clock.advance(0.2);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(caught, "it broke");
  // A finished task hands out its value at once, without waiting.
  Task<int> ready = ui::ready(7);
  EXPECT_TRUE(ready.done());
  EXPECT_EQ(ready.result(), 7);
}

TEST(Task, ATaskWhoseWakeUpNeverComesIsDestroyedWithItsAwaiters) {
  bool innerGone = false, innerAfter = false, outerGone = false, outerAfter = false;
  {
    // Declared first, so destroyed last: both handles go before the clock, with the 1000 second
    // sleep still pending at time 10.
    ui::VirtualClock clock;
    Task<void> inner = waitForever(clock, &innerGone, &innerAfter);
    Task<void> outer = awaitOther(inner, &outerGone, &outerAfter);
    clock.advance(10);
    EXPECT_FALSE(innerGone);
    EXPECT_FALSE(outerGone);
  }  // the clock drops the timer unfired
  EXPECT_TRUE(innerGone);
  EXPECT_TRUE(outerGone);
  EXPECT_FALSE(innerAfter);
  EXPECT_FALSE(outerAfter);
}

TEST(Task, ACancelEndsTheSleepOnTheNextTurn) {
  ui::VirtualClock clock;
  ui::CancelToken token;
  double wokeAt = -1;
  auto sleeper = [&]() -> Task<void> {
    co_await ui::sleep(clock, 60, token);
    wokeAt = clock.now();
    co_await ui::sleep(clock, 60, token);  // already cancelled: no wait at all
    wokeAt += 1000;
  };
  Task<void> t = sleeper();
  clock.advance(1);
  token.cancel();
  EXPECT_EQ(wokeAt, -1);  // never inside cancel()
  // Moves no time but gives the clock a turn, in which the cancelled sleep ends at time 1.
  clock.advance(0);
  // 1 from the first wake-up plus 1000 from the line after the second sleep: both ended in the
  // same turn. A second sleep that waited would leave 1 here.
  EXPECT_EQ(wokeAt, 1001);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(Task, BlockingWorkRunsElsewhereAndResumesOnTheMainThread) {
  TOVRIN_OFFSCREEN_APP();
  std::atomic<bool> release{false};
  QThread* workThread = nullptr;
  QThread* resumedOn = nullptr;
  auto task = [&]() -> Task<int> {
    int v = co_await ui::runOffMainThread([&] {
      workThread = QThread::currentThread();
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 42;
    });
    resumedOn = QThread::currentThread();
    co_return v;
  };
  Task<int> t = task();
  // The main loop keeps running while the work blocks: a timer on the real clock fires.
  bool ticked = false;
  ui::systemClock().schedule(0.05, [&] { ticked = true; });
  EXPECT_TRUE(test::eventually([&] { return ticked; }, 5));
  // Checked before `release` is set: the work is still in its loop, so the task cannot have a
  // result yet.
  EXPECT_FALSE(t.done());
  release = true;
  ASSERT_TRUE(test::eventually([&] { return t.done(); }, 5));
  EXPECT_EQ(t.result(), 42);
  EXPECT_NE(workThread, QCoreApplication::instance()->thread());
  EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(Task, AnErrorOfTheBlockingWorkReachesTheTask) {
  TOVRIN_OFFSCREEN_APP();
  std::string caught;
  auto task = [&]() -> Task<void> {
    try {
      // The return type is spelled out because a body that only throws would be deduced as void.
      co_await ui::runOffMainThread([]() -> int { throw std::runtime_error("no disk"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  };
  Task<void> t = task();
  ASSERT_TRUE(test::eventually([&] { return t.done(); }, 5));
  EXPECT_EQ(caught, "no disk");
}

TEST(Task, ABackgroundResultForAReceiverThatIsGoneIsDropped) {
  TOVRIN_OFFSCREEN_APP();
  auto* receiver = new QObject;
  std::atomic<bool> release{false};
  bool delivered = false, deliveredToLive = false;
  ui::runInBackground<int>(receiver, [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  }, [&](int) { delivered = true; });
  QObject live;
  ui::runInBackground<int>(&live, [] { return 2; }, [&](int v) { deliveredToLive = v == 2; });
  // Deleted while its work is still held in the loop, so the result can only arrive after the
  // receiver is gone.
  delete receiver;
  release = true;
  EXPECT_TRUE(test::eventually([&] { return deliveredToLive; }, 5));
  // The held worker polls every 5 ms and may finish after the live one; a result wrongly delivered
  // gets time to show up.
  test::pumpEvents(0.1);
  EXPECT_FALSE(delivered);
}
