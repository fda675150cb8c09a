#include "ui/Task.h"

#include <QMetaObject>

namespace tovrin::ui {

void CancelToken::cancel() {
  if (s_->cancelled) return;
  s_->cancelled = true;
  auto callbacks = std::move(s_->callbacks);
  s_->callbacks.clear();
  for (auto& [id, fn] : callbacks)
    if (fn) fn();
}

std::uint64_t CancelToken::onCancel(std::function<void()> fn) {
  if (s_->cancelled) {
    if (fn) fn();
    return 0;
  }
  std::uint64_t id = s_->next++;
  s_->callbacks.emplace_back(id, std::move(fn));
  return id;
}

void CancelToken::unregister(std::uint64_t id) {
  if (id == 0) return;
  auto& cbs = s_->callbacks;
  for (auto it = cbs.begin(); it != cbs.end(); ++it)
    if (it->first == id) {
      cbs.erase(it);
      return;
    }
}

void Sleep::await_suspend(std::coroutine_handle<> h) {
  // The timer's callback owns the waiting task: if the clock drops the timer unfired, the task
  // is destroyed with it. A cancel moves the wake-up to the next turn of the loop.
  auto resume = std::make_shared<Resumption>(h);
  TimerHandle timer = clock_.schedule(seconds_, [resume] { (*resume)(); });
  if (token_) {
    Clock* clock = &clock_;
    std::weak_ptr<Resumption> weak = resume;  // the timers own the task, never the token
    registration_ = token_->onCancel([weak, timer, clock]() mutable {
      auto strong = weak.lock();
      if (!strong || !*strong) return;
      clock->schedule(0, [strong] { (*strong)(); });
      timer.cancel();
    });
  }
}

void Sleep::await_resume() {
  if (token_ && registration_) token_->unregister(registration_);
  registration_ = 0;
}

bool postToMainThread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  return QMetaObject::invokeMethod(app, [shared] { (*shared)(); }, Qt::QueuedConnection);
}

}  // namespace tovrin::ui
