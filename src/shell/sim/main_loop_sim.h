// A headless main loop for tests: closures queue up and run on the thread that
// calls run() or run_until().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/main_loop.h"

namespace quillora::shell::sim {

class SimMainLoop final : public MainLoop {
 public:
  SimMainLoop() : owner_(std::this_thread::get_id()) {}

  void post(std::move_only_function<void()> closure) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == owner_; }
  int run() override;
  void quit(int status) override;

  // Runs queued closures until the predicate holds or the time is up; answers the predicate.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Runs what is queued now.
  void run_pending();
  std::optional<int> exit_status() const;

 private:
  bool run_one(std::chrono::milliseconds wait);

  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::optional<int> exit_status_;
};

}  // namespace quillora::shell::sim
