// Threads that run blocking jobs in the order they came. Only so many jobs may
// wait for a thread; past that a job is refused at once, so a flood is turned
// away instead of queueing behind work that takes seconds.
//
// Thread: post() from any thread. The destructor drops the waiting jobs and
// waits for the running ones, which must therefore end on their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::service {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads, std::size_t max_waiting = std::numeric_limits<std::size_t>::max());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the job dropped, when max_waiting jobs already wait.
  bool post(std::function<void()> job);

 private:
  void work();

  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillora::service
