#pragma once
// A small fork-join pool: run(tasks, fn) calls fn(task, worker) for every task on the calling
// thread and the pool's threads, and returns when all are done; submit() starts the tasks on the
// pool's threads only and returns at once, wait() joins in and returns when they are done. Each
// worker index is used by one thread at a time, so per-worker state needs no lock. The first
// exception is rethrown by run() or wait().
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::audio {

class WorkerPool {
 public:
  explicit WorkerPool(int workers);  // total workers including the caller (at least 1)
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int workers() const { return workers_; }
  void run(std::size_t tasks, const std::function<void(std::size_t task, int worker)>& fn);
  // `fn` must stay alive until wait() returns. With no pool threads (one worker), submit() runs
  // the tasks at once.
  void submit(std::size_t tasks, const std::function<void(std::size_t task, int worker)>& fn);
  void wait();

  // A sensible worker count for this machine: its processors, at most `cap`.
  static int defaultWorkers(int cap = 4);

 private:
  void threadMain(int worker);
  void work(int worker);

  int workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t, int)>* fn_ = nullptr;
  std::size_t tasks_ = 0;
  std::size_t nextTask_ = 0;
  std::size_t finished_ = 0;
  unsigned long generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace tovrin::audio
