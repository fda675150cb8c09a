#include "ui/Clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tovrin::ui {
namespace detail {
struct TimerState {
  std::function<void()> fn;
  bool repeating = false;
  double interval_s = 0;
  double due_s = 0;
  double origin_s = 0;     // repeating: due times are origin + n * interval (no drift)
  std::uint64_t ticks = 0;
  std::uint64_t seq = 0;
  bool cancelled = false;
  bool fired = false;
  std::function<void()> onCancel;  // lets the real clock drop its QTimer
};
}  // namespace detail

using detail::TimerState;

void TimerHandle::cancel() {
  if (!state_ || state_->cancelled) return;
  state_->cancelled = true;
  if (auto release = std::move(state_->onCancel)) release();
  state_->onCancel = nullptr;
}

bool TimerHandle::active() const { return state_ && !state_->cancelled && !state_->fired; }

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& o) noexcept {
  if (this != &o) {
    handle_.cancel();
    handle_ = std::move(o.handle_);
    o.handle_ = {};
  }
  return *this;
}

ScopedTimer& ScopedTimer::operator=(TimerHandle h) {
  handle_.cancel();
  handle_ = std::move(h);
  return *this;
}

namespace {

constexpr double kMinInterval_s = 0.001;
// Due times within this of the end of an advance count as reached, so that many small steps
// (each rounded) reach the same timers as one big one.
constexpr double kTimeSlack_s = 1e-9;

class RealClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  TimerHandle schedule(double delay_s, std::function<void()> fn) override {
    return start(std::max(0.0, delay_s), false, std::move(fn));
  }
  TimerHandle scheduleRepeating(double interval_s, std::function<void()> fn) override {
    return start(std::max(kMinInterval_s, interval_s), true, std::move(fn));
  }

 private:
  TimerHandle start(double delay_s, bool repeating, std::function<void()> fn) {
    auto state = std::make_shared<TimerState>();
    state->fn = std::move(fn);
    state->repeating = repeating;
    state->interval_s = delay_s;
    // The application owns the timer, so one still pending when the program ends goes with it
    // (and with it the callback and what the callback holds). Without an application in this
    // thread the timer is left alone until it fires or is cancelled.
    QObject* owner = QCoreApplication::instance();
    if (owner && owner->thread() != QThread::currentThread()) owner = nullptr;
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    long ms = std::lround(delay_s * 1000.0);
    if (repeating) ms = std::max(1L, ms);
    timer->setInterval(int(std::min(ms, long(INT32_MAX))));
    // The connection owns the state, so a timer nobody holds a handle to still fires.
    QObject::connect(timer, &QTimer::timeout, timer, [state, timer] {
      if (state->cancelled) return;
      if (!state->repeating) {
        state->fired = true;
        state->onCancel = nullptr;
        auto fn = std::move(state->fn);
        timer->deleteLater();
        if (fn) fn();
        return;
      }
      if (state->fn) state->fn();
    });
    QPointer<QTimer> guard(timer);
    state->onCancel = [guard] {
      if (guard) {
        guard->stop();
        guard->deleteLater();
      }
    };
    timer->start();
    return TimerHandle(state);
  }
};

}  // namespace

Clock& systemClock() {
  static RealClock* clock = new RealClock();  // lives until exit, past QCoreApplication
  return *clock;
}

struct VirtualClock::Impl {
  std::vector<std::shared_ptr<TimerState>> timers;
  std::uint64_t nextSeq = 0;

  bool live(const TimerState& t) const { return !t.cancelled && !t.fired; }
  TimerState* earliest() {
    TimerState* best = nullptr;
    for (auto& t : timers)
      if (live(*t) && (!best || t->due_s < best->due_s ||
                       (t->due_s == best->due_s && t->seq < best->seq)))
        best = t.get();
    return best;
  }
  void prune() {
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [this](const auto& t) { return !live(*t); }),
                 timers.end());
  }
};

VirtualClock::VirtualClock(double start_s) : impl_(std::make_unique<Impl>()), now_(start_s) {}
VirtualClock::~VirtualClock() = default;

TimerHandle VirtualClock::schedule(double delay_s, std::function<void()> fn) {
  auto state = std::make_shared<TimerState>();
  state->fn = std::move(fn);
  state->due_s = now_ + std::max(0.0, delay_s);
  state->seq = impl_->nextSeq++;
  impl_->timers.push_back(state);
  return TimerHandle(state);
}

TimerHandle VirtualClock::scheduleRepeating(double interval_s, std::function<void()> fn) {
  auto state = std::make_shared<TimerState>();
  state->fn = std::move(fn);
  state->repeating = true;
  state->interval_s = std::max(kMinInterval_s, interval_s);
  state->origin_s = now_;
  state->ticks = 1;
  state->due_s = now_ + state->interval_s;
  state->seq = impl_->nextSeq++;
  impl_->timers.push_back(state);
  return TimerHandle(state);
}

void VirtualClock::advance(double d) {
  const double target = now_ + std::max(0.0, d);
  for (;;) {
    TimerState* t = impl_->earliest();
    if (!t || t->due_s > target + kTimeSlack_s) break;
    now_ = std::max(now_, t->due_s);
    // Keep the state alive while its callback runs, even if the callback cancels it.
    std::shared_ptr<TimerState> keep;
    for (auto& s : impl_->timers)
      if (s.get() == t) keep = s;
    if (keep->repeating) {
      keep->due_s = keep->origin_s + double(++keep->ticks) * keep->interval_s;
      keep->seq = impl_->nextSeq++;
      auto fn = keep->fn;  // a copy: the callback may replace or cancel its own timer
      if (fn) fn();
    } else {
      keep->fired = true;
      auto fn = std::move(keep->fn);
      if (fn) fn();
    }
    impl_->prune();
  }
  now_ = std::max(now_, target);
  impl_->prune();
}

std::size_t VirtualClock::pendingCount() const {
  return std::size_t(std::count_if(impl_->timers.begin(), impl_->timers.end(),
                                   [this](const auto& t) { return impl_->live(*t); }));
}

double VirtualClock::nextDue() const {
  TimerState* t = impl_->earliest();
  return t ? t->due_s : -1.0;
}

}  // namespace tovrin::ui
