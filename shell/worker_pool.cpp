#include "worker_pool.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace shell {

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_exit)
    : max_workers_(max_workers == 0 ? 1 : max_workers), idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return workers_ == 0; });
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: detached workers may still be running when static
  // destructors run at exit.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(mu_);
  return workers_;
}

Status WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) return Error{"the worker pool is shutting down"};
  queue_.push_back(std::move(task));
  // Idle workers each take one queued task; start one more when the queue
  // holds more tasks than there are idle workers to take them.
  if (queue_.size() > idle_ && workers_ < max_workers_) {
    try {
      std::thread(&WorkerPool::work, this).detach();
      ++workers_;
    } catch (const std::system_error& e) {
      if (workers_ == 0) {
        queue_.pop_back();
        return Error{std::string("cannot start a worker thread: ") + e.what()};
      }
      // The workers that exist will get to the task.
    }
  }
  wake_.notify_one();
  return {};
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, idle_exit_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;  // idle for too long
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] a task failed\n");
    }
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --workers_;
  if (workers_ == 0) gone_.notify_all();
}

Status spawn_detached(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[runtime] a detached task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "[runtime] a detached task failed\n");
      }
    }).detach();
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start a thread: ") + e.what()};
  }
  return {};
}

}  // namespace shell
