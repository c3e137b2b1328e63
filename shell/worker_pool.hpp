// The async runtime: a pool of worker threads for work that must not run on
// the GTK main thread (network exchanges, above all). The pool grows when every
// worker is busy, so a task that blocks for a long time never holds up the
// ones queued behind it, and workers that stay idle for a while go away.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "result.hpp"

namespace shell {

class WorkerPool {
 public:
  // Without a limit by default: a request never waits for unrelated slow
  // ones. Idle workers still go away.
  explicit WorkerPool(std::size_t max_workers = SIZE_MAX,
                      std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  // Runs every task already queued, then waits for the workers to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; starts a worker when none is idle and the limit allows.
  // Fails only when no worker exists and none can be started.
  Status submit(std::function<void()> task);

  // The process's runtime; it lives until the process ends.
  static WorkerPool& shared();

  std::size_t workers() const;

 private:
  void work();

  const std::size_t max_workers_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Runs a task on a thread of its own, detached: for work that outlives the
// call that started it, such as a stream. Fails when no thread can be made.
Status spawn_detached(std::function<void()> task);

}  // namespace shell
