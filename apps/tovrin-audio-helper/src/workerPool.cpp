/*
 * Tasks are handed out by a counter under one mutex, so a thread that finishes early takes the
 * next one. submit() publishes a batch by raising the generation, which wakes the pool's threads;
 * wait() works as index 0, then blocks until the finished count reaches the task count. A batch
 * must be waited for before the next submit(), since both use the same counters.
 */
#include "workerPool.h"

#include <algorithm>

namespace tovrin::audio {

int WorkerPool::defaultWorkers(int cap) {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(hw == 0 ? 1 : hw), 1, std::max(cap, 1));
}

WorkerPool::WorkerPool(int workers) : workers_(std::max(workers, 1)) {
  for (int w = 1; w < workers_; ++w) threads_.emplace_back([this, w] { threadMain(w); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::work(int worker) {
  for (;;) {
    std::size_t task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (nextTask_ >= tasks_) return;
      task = nextTask_++;
    }
    try {
      (*fn_)(task, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A task that throws still counts as finished below, or wait() would block forever.
      if (!error_) error_ = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (++finished_ == tasks_) done_.notify_all();
    }
  }
}

void WorkerPool::threadMain(int worker) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations lets a thread that was still busy during notify_all() notice the new
      // batch.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work(worker);
  }
}

void WorkerPool::submit(std::size_t tasks, const std::function<void(std::size_t, int)>& fn) {
  if (workers_ == 1) {
    for (std::size_t t = 0; t < tasks; ++t) fn(t, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = &fn;
    tasks_ = tasks;
    nextTask_ = 0;
    finished_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
}

void WorkerPool::wait() {
  if (workers_ == 1) return;
  work(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == tasks_; });
    error = error_;
    fn_ = nullptr;
    // With both counts at zero, a thread that wakes late finds no task and never touches the
    // cleared fn_.
    tasks_ = 0;
    finished_ = 0;
    nextTask_ = 0;
  }
  if (error) std::rethrow_exception(error);
}

void WorkerPool::run(std::size_t tasks, const std::function<void(std::size_t, int)>& fn) {
  if (tasks == 0) return;
  submit(tasks, fn);
  wait();
}

}  // namespace tovrin::audio
