/*
 * Queues closures from other threads under a mutex and runs them one at a time, in posting order,
 * on the thread that drives the loop. run(), run_until() and run_pending() all go through
 * run_one().
 */
#include "shell/sim/main_loop_sim.h"

namespace quillora::shell::sim {

void SimMainLoop::post(std::move_only_function<void()> closure) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(closure));
  ready_.notify_one();
}

bool SimMainLoop::run_one(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return false;
  auto closure = std::move(queue_.front());
  queue_.pop_front();
  // The closure runs unlocked so that it can itself call post() or quit().
  lock.unlock();
  closure();
  return true;
}

int SimMainLoop::run() {
  while (!exit_status()) run_one(std::chrono::milliseconds(50));
  return *exit_status();
}

void SimMainLoop::quit(int status) {
  std::lock_guard lock(mutex_);
  // The first status wins; later calls do not change it.
  if (!exit_status_) exit_status_ = status;
  ready_.notify_one();
}

bool SimMainLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short waits let a predicate changed without a post be noticed within about 10 ms.
    run_one(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(10),
                                                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
  return true;
}

void SimMainLoop::run_pending() {
  // Closures posted by the ones running here are run as well.
  while (run_one(std::chrono::milliseconds(0))) {
  }
}

std::optional<int> SimMainLoop::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace quillora::shell::sim
