/*
 * Runs posted jobs on a fixed set of threads that share one queue, holding the lock only around
 * the queue and the stop flag, so a slow job blocks neither post() nor the other threads.
 */
#include "worker_pool.h"

#include <cstdio>
#include <exception>

namespace quillora::service {

WorkerPool::WorkerPool(unsigned threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
  // threads_ is declared last, so the mutex and queue exist before any thread uses them.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  // Every sleeping thread must see stopping_, or join() would wait forever.
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() >= max_waiting_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quillora-service: background work failed: %s\n", error.what());
    }
  }
}

}  // namespace quillora::service
