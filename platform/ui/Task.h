#pragma once
// Asynchronous steps written as sequential code: C++20 coroutines that run on the Qt main
// thread and give it back while they wait.
//
//   ui::Task<QString> Model::work() {
//     co_await ui::sleep(clock, 0.3);                            // a timer on the given clock
//     std::string out = co_await ui::runOffMainThread([] { ... });  // blocking work elsewhere
//     co_return QString::fromStdString(out);
//   }
//
// A Task starts at once, runs until its first wait and then belongs to whatever will wake it
// (a timer, the background thread's delivery, the task it awaits); dropping the Task object
// detaches it. `co_await task` gives its value or rethrows its exception. A task has at most
// one awaiter.
//
// A waiting task whose wake-up can no longer come (its timer's clock went away, its delivery was
// dropped) is destroyed where it waits, and so is every task awaiting it: its locals are freed
// and nothing after the wait runs. A task that uses an object which may die while it waits
// keeps a QPointer to it and checks it after every wait.
//
// Main thread only, apart from the work handed to runOffMainThread, which runs on a thread of
// its own. Results come back through the Qt event loop of the application object's thread.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/Clock.h"

namespace tovrin::ui {

template <class T = void>
class Task;

namespace detail {

struct TaskStateBase {
  std::coroutine_handle<> continuation;  // the task awaiting this one
  std::exception_ptr error;
  bool done = false;
};

template <class T>
struct TaskState : TaskStateBase {
  std::optional<T> value;
};
template <>
struct TaskState<void> : TaskStateBase {};

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
  bool finished = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  auto final_suspend() noexcept {
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) noexcept {
        // The promise lives in the frame: take what is needed before destroying it.
        auto* promise = promiseOf(self);
        std::shared_ptr<TaskState<T>> st = promise->state;
        promise->finished = true;
        st->done = true;
        std::coroutine_handle<> next = std::exchange(st->continuation, {});
        self.destroy();
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
      PromiseBase* (*promiseOf)(std::coroutine_handle<>) noexcept;
    };
    return Final{&PromiseBase::fromHandle};
  }
  void unhandled_exception() noexcept { state->error = std::current_exception(); }

  // Destroyed before it finished (its wake-up was dropped): whoever awaits it can never go on.
  ~PromiseBase() {
    if (finished) return;
    if (std::coroutine_handle<> waiting = std::exchange(state->continuation, {})) waiting.destroy();
  }

  static PromiseBase* fromHandle(std::coroutine_handle<> h) noexcept;
};

}  // namespace detail

// Owns a suspended coroutine until it is resumed: calling it resumes the coroutine (once);
// destroying it unused destroys the coroutine where it waits. Not thread-safe: resume and
// destroy on the main thread.
class Resumption {
 public:
  Resumption() = default;
  explicit Resumption(std::coroutine_handle<> h) : h_(h) {}
  Resumption(Resumption&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Resumption& operator=(Resumption&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Resumption() { reset(); }
  void operator()() {
    if (auto h = std::exchange(h_, {})) h.resume();
  }
  // Forgets the coroutine without destroying it (for shutdown paths that may not touch it).
  void release() { h_ = {}; }
  explicit operator bool() const { return bool(h_); }

 private:
  void reset() {
    if (auto h = std::exchange(h_, {})) h.destroy();
  }
  std::coroutine_handle<> h_;
};

template <class T>
class Task {
 public:
  struct promise_type : detail::PromiseBase<T> {
    Task get_return_object() { return Task(this->state); }
    template <class U>
    void return_value(U&& v) {
      this->state->value.emplace(std::forward<U>(v));
    }
  };

  Task() = default;
  bool valid() const { return bool(state_); }
  bool done() const { return state_ && state_->done; }
  // The value of a finished task (rethrows its exception). Only when done().
  T result() const {
    if (state_->error) std::rethrow_exception(state_->error);
    return *state_->value;
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { state_->continuation = h; }
  T await_resume() const {
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

 private:
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <>
class Task<void> {
 public:
  struct promise_type : detail::PromiseBase<void> {
    Task get_return_object() { return Task(this->state); }
    void return_void() {}
  };

  Task() = default;
  bool valid() const { return bool(state_); }
  bool done() const { return state_ && state_->done; }
  void result() const {
    if (state_->error) std::rethrow_exception(state_->error);
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { state_->continuation = h; }
  void await_resume() const {
    if (state_->error) std::rethrow_exception(state_->error);
  }

 private:
  explicit Task(std::shared_ptr<detail::TaskState<void>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<void>> state_;
};

namespace detail {
template <class T>
PromiseBase<T>* PromiseBase<T>::fromHandle(std::coroutine_handle<> h) noexcept {
  using P = typename Task<T>::promise_type;
  auto typed = std::coroutine_handle<P>::from_address(h.address());
  return &typed.promise();
}
}  // namespace detail

// A task that has already finished with `value` (for fakes and synchronous services).
template <class T>
Task<T> ready(T value) {
  co_return value;
}
inline Task<void> ready() { co_return; }

// Cancellation shared between whoever stops work and the work. Copies share one state.
class CancelToken {
 public:
  CancelToken() : s_(std::make_shared<State>()) {}
  bool cancelled() const { return s_->cancelled; }
  // Marks it cancelled and runs the registered callbacks once (main thread).
  void cancel();
  // Runs `fn` on cancel (at once when already cancelled). Returns an id for unregister().
  std::uint64_t onCancel(std::function<void()> fn);
  void unregister(std::uint64_t id);
  // Copies of one token are equal.
  bool operator==(const CancelToken& o) const { return s_ == o.s_; }

 private:
  struct State {
    bool cancelled = false;
    std::uint64_t next = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  };
  std::shared_ptr<State> s_;
};

// Waits `seconds` on `clock`. With a token, a cancel ends the wait on the next turn of the
// loop (and a sleep started after the cancel does not wait at all).
class Sleep {
 public:
  Sleep(Clock& clock, double seconds, std::optional<CancelToken> token = std::nullopt)
      : clock_(clock), seconds_(seconds), token_(std::move(token)) {}
  bool await_ready() const noexcept { return token_ && token_->cancelled(); }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume();

 private:
  Clock& clock_;
  double seconds_;
  std::optional<CancelToken> token_;
  std::uint64_t registration_ = 0;
};
inline Sleep sleep(Clock& clock, double seconds) { return Sleep(clock, seconds); }
inline Sleep sleep(Clock& clock, double seconds, CancelToken token) {
  return Sleep(clock, seconds, std::move(token));
}

// Runs `fn` on the thread of the application object, through its event loop (from any thread).
// Returns false, without running or destroying `fn`'s captures on that thread, when there is
// no application object.
bool postToMainThread(std::function<void()> fn);

namespace detail {
template <class R>
struct OffThreadOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct OffThreadOutcome<void> {
  std::exception_ptr error;
};
}  // namespace detail

// Runs `work` on a new thread and resumes the awaiting task on the main thread with its result
// (or its exception). The main thread keeps running its event loop meanwhile. `work` must not
// touch main-thread objects: give it copies.
template <class F, class R = std::invoke_result_t<F>>
class OffMainThread {
 public:
  explicit OffMainThread(F work) : work_(std::move(work)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    auto resume = std::make_shared<Resumption>(h);
    auto out = outcome_;
    std::thread([work = std::move(work_), out, resume]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
        } else {
          out->value.emplace(work());
        }
      } catch (...) {
        out->error = std::current_exception();
      }
      auto deliver = std::move(resume);
      if (!postToMainThread([deliver] { (*deliver)(); })) deliver->release();
    }).detach();
  }
  R await_resume() {
    if (outcome_->error) std::rethrow_exception(outcome_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*outcome_->value);
  }

 private:
  F work_;
  std::shared_ptr<detail::OffThreadOutcome<R>> outcome_ =
      std::make_shared<detail::OffThreadOutcome<R>>();
};
template <class F>
OffMainThread<F> runOffMainThread(F work) {
  return OffMainThread<F>(std::move(work));
}

// The same without a coroutine: runs `work` on a new thread and calls `done` with its result on
// the main thread, unless `receiver` has gone away by then (then `done` is dropped unrun).
// `work` must not throw (report failures in R).
template <class R>
void runInBackground(QObject* receiver, std::function<R()> work, std::function<void(R)> done) {
  QPointer<QObject> guard(receiver);
  std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
    auto value = std::make_shared<R>(work());
    auto finish = std::make_shared<std::function<void(R)>>(std::move(done));
    postToMainThread([guard, value, finish] {
      if (guard) (*finish)(std::move(*value));
    });
  }).detach();
}

}  // namespace tovrin::ui
