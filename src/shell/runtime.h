// The asynchronous runtime: standalone Asio coroutines on a small worker pool,
// plus a blocking pool that grows so a hung job only costs its own thread.
//
// Threads: spawn(), abort() and the blocking pool may be used from any thread.
// A spawned task runs on its own strand, so it never runs on two threads at once.
#pragma once

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillora::shell {

template <class T = void>
using Task = asio::awaitable<T>;

// Handle to a spawned task; abort() cancels it at its next await.
class TaskHandle {
 public:
  struct State {
    explicit State(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
  };

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void abort() const;
  bool finished() const { return !state_ || state_->finished.load(); }

 private:
  std::shared_ptr<State> state_;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_exit = std::chrono::seconds(60));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the job on an idle thread, or on a new one when every thread is busy.
  void submit(std::move_only_function<void()> job);
  std::size_t thread_count() const;

  struct Shared;  // outlives the pool while a detached thread still runs

 private:
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  // `finish_limit`: how long stop() waits for the jobs run_blocking handed over to finish.
  explicit Runtime(unsigned worker_count = 2, std::chrono::milliseconds finish_limit = std::chrono::seconds(2));
  ~Runtime();  // stops
  // Ends the workers: tasks still running are dropped at their next step. Then waits, at most the
  // finish limit, for the jobs run_blocking handed over to finish (a hung one is left to its
  // thread). Call it before the state those tasks reach (the App) goes away. Idempotent.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_->get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  // What stop() does about a job still running: waits for it (the job reaches the app's state), or
  // leaves it to its thread (the job owns all it touches, as the audio calls that may hang do).
  enum class AtStop { finish, abandon };

  // Runs a job on the blocking pool that may hand results back to the runtime.
  // The job keeps the I/O context alive, so a job that outlives the runtime (a
  // hung call finishing during shutdown) posts into a stopped context instead
  // of a destroyed one.
  void run_blocking(std::move_only_function<void()> job, AtStop at_stop = AtStop::finish);

  TaskHandle spawn(Task<void> task);

  // Runs a blocking job on the blocking pool and resumes the awaiting task with its value.
  // The job must not throw.
  template <class F>
  Task<std::invoke_result_t<F>> spawn_blocking(F job);

 private:
  // An I/O context whose shutdown the runtime calls itself (see ~Runtime).
  struct Context : asio::io_context {
    using asio::io_context::shutdown;
  };

  // The jobs to finish not yet ended.
  struct Unfinished {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t jobs = 0;
  };

  std::shared_ptr<Context> io_ = std::make_shared<Context>();
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Unfinished> unfinished_ = std::make_shared<Unfinished>();
  std::chrono::milliseconds finish_limit_;
};

// GCC 12 destroys temporaries inside a co_await expression twice: await into a named
// variable and pass named jobs, never a temporary lambda or co_return co_await.

// A timer sleep; throws asio's operation_aborted when the task is aborted.
Task<void> sleep_for(std::chrono::milliseconds duration);

// A sleep that another thread can end early: hand waker() to the thread that
// signals, then co_await a sleep, which answers true when woken before its end.
// Throws asio's operation_aborted when the task is aborted.
class WakeableSleep {
 public:
  explicit WakeableSleep(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  std::move_only_function<void()> waker() const;
  Task<bool> sleep_until(std::chrono::steady_clock::time_point deadline);
  Task<bool> sleep_for(std::chrono::milliseconds limit);

 private:
  asio::any_io_executor executor_;  // the sleeping task's own (strand) executor
  std::shared_ptr<asio::steady_timer> timer_ = std::make_shared<asio::steady_timer>(executor_);
};

// A mutex that suspends the awaiting task instead of blocking its thread. Waiters
// get the lock in arrival order.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  Task<Guard> lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;  // each resumes one waiting task
};

template <class F>
Task<std::invoke_result_t<F>> Runtime::spawn_blocking(F job) {
  using R = std::invoke_result_t<F>;
  using Signature = std::conditional_t<std::is_void_v<R>, void(), void(R)>;
  // Not a coroutine itself: the job moves straight into the pool.
  return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
      [this](auto handler, F job) {
        auto ex = asio::get_associated_executor(handler, executor());
        run_blocking([job = std::move(job), handler = std::move(handler), ex]() mutable {
          if constexpr (std::is_void_v<R>) {
            job();
            asio::post(ex, std::move(handler));
          } else {
            asio::post(
                ex, [handler = std::move(handler), value = job()]() mutable { std::move(handler)(std::move(value)); });
          }
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace quillora::shell
