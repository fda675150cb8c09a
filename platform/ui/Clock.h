#pragma once
// The one clock every timed behaviour of the desktop programs reads: polls, deadlines,
// debounces, fades, transitions, animations. Code takes a `Clock&` and never reads the time or
// starts a QTimer of its own, so tests drive a 90 s flow in milliseconds with a VirtualClock.
//
// `systemClock()` is the real one: a monotonic clock, and timers on QTimer (precise) in the
// thread that owns the clock (the main thread; it needs a running Qt event loop to fire).
// `VirtualClock` keeps its own time, which moves only in `advance(d)`.
//
// Timers: `schedule(delay_s, fn)` runs fn once, `scheduleRepeating(interval_s, fn)` every
// interval until cancelled. Both return a `TimerHandle`; copies of a handle name the same
// timer. A handle does not cancel when it goes away: hold a `ScopedTimer` for timers whose
// callback uses an object that may die first.
#include <cstdint>
#include <functional>
#include <memory>

namespace tovrin::ui {

namespace detail {
struct TimerState;
}

class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  // Stops the timer; its callback is not called again (also when called from inside it).
  // Harmless on an empty, fired or already cancelled handle.
  void cancel();
  // True while the timer can still fire: scheduled and not cancelled, not yet fired if single.
  bool active() const;

 private:
  std::shared_ptr<detail::TimerState> state_;
};

// Cancels its timer when it goes away or is given another one.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(TimerHandle h) : handle_(std::move(h)) {}  // NOLINT: implicit on purpose
  ~ScopedTimer() { handle_.cancel(); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ScopedTimer(ScopedTimer&& o) noexcept : handle_(std::move(o.handle_)) { o.handle_ = {}; }
  ScopedTimer& operator=(ScopedTimer&& o) noexcept;
  ScopedTimer& operator=(TimerHandle h);
  void cancel() { handle_.cancel(); handle_ = {}; }
  bool active() const { return handle_.active(); }

 private:
  TimerHandle handle_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic seconds since an arbitrary origin.
  virtual double now() const = 0;
  // Runs fn once, `delay_s` from now (negative counts as 0; 0 means "as soon as the loop runs",
  // never inside this call).
  virtual TimerHandle schedule(double delay_s, std::function<void()> fn) = 0;
  // Runs fn every `interval_s` (at least 1 ms) from now until cancelled; the first call comes
  // one interval from now.
  virtual TimerHandle scheduleRepeating(double interval_s, std::function<void()> fn) = 0;
};

// The real clock of this process (created on first use, lives until exit). Use it from the
// thread that runs the Qt event loop.
Clock& systemClock();

// A clock for tests. Time starts at `start_s` and moves only in advance().
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(double start_s = 0);
  ~VirtualClock() override;
  double now() const override { return now_; }
  TimerHandle schedule(double delay_s, std::function<void()> fn) override;
  TimerHandle scheduleRepeating(double interval_s, std::function<void()> fn) override;

  // Moves time forward by d seconds (negative counts as 0), running every timer that falls due
  // on the way in order of due time (ties: in the order they were scheduled), with now() set to
  // each timer's due time while it runs. Timers scheduled during advance that fall due within
  // it run too (due times within 1 ns of the end count as reached). Ends with now() = start + d.
  void advance(double d);
  // Timers that can still fire.
  std::size_t pendingCount() const;
  // Due time of the earliest timer that can still fire, or a negative number when none.
  double nextDue() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  double now_;
};

}  // namespace tovrin::ui
