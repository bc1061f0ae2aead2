// Running blocking audio-server calls under a time limit. A call that hangs
// costs its own blocking thread and nothing else: the waiter stops waiting and
// the job stays running, detached (or is waited for later by whoever keeps it).
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/log.h"
#include "base/result.h"
#include "shell/runtime.h"

namespace quillora::speaker {

// A duration as the log writes it: "25s", "5.5s", "150ms".
std::string format_duration(std::chrono::milliseconds duration);

inline constexpr std::string_view kWatchdogModule = "speaker";

// A job running on the blocking pool. Its outcome is the job's value, or the
// join error when the job failed to run (threw).
template <class T>
class BlockingJob {
 public:
  using Outcome = std::expected<T, std::string>;

  template <class F>
  static BlockingJob start(shell::Runtime& runtime, F job) {
    BlockingJob started;
    // The job owns what it touches and may hang on the audio server: quitting does not wait for it.
    runtime.run_blocking(
        [state = started.state_, job = std::move(job)]() mutable {
          Outcome outcome = run_catching(job);
          std::move_only_function<void()> waker;
          {
            std::lock_guard lock(state->mutex);
            state->outcome = std::move(outcome);
            waker = std::move(state->waker);
          }
          if (waker) waker();
        },
        shell::Runtime::AtStop::abandon);
    return started;
  }

  // The outcome, or nothing when the job still runs at the deadline.
  shell::Task<std::optional<Outcome>> wait_until(std::chrono::steady_clock::time_point deadline) {
    shell::WakeableSleep sleep(co_await asio::this_coro::executor);
    if (auto done = take_or_arm(sleep)) co_return done;
    co_await sleep.sleep_until(deadline);
    std::lock_guard lock(state_->mutex);
    state_->waker = nullptr;
    co_return take_locked();
  }

  // Waits as long as the job runs.
  shell::Task<Outcome> wait() {
    for (;;) {
      auto done = co_await wait_until(std::chrono::steady_clock::time_point::max());
      if (done) co_return std::move(*done);
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Outcome> outcome;
    std::move_only_function<void()> waker;
  };

  template <class F>
  static Outcome run_catching(F& job) {
    try {
      return Outcome(std::in_place, job());
    } catch (const std::exception& error) {
      return std::unexpected(std::string("task panicked: ") + error.what());
    } catch (...) {
      return std::unexpected(std::string("task panicked"));
    }
  }

  std::optional<Outcome> take_or_arm(const shell::WakeableSleep& sleep) {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome) return take_locked();
    state_->waker = sleep.waker();
    return std::nullopt;
  }

  std::optional<Outcome> take_locked() { return std::exchange(state_->outcome, std::nullopt); }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What spawn_blocking_with_deadline saw at its deadline.
template <class T>
struct DeadlineResult {
  BlockingJob<T> job;                                       // wait on it later when still running
  std::optional<typename BlockingJob<T>::Outcome> outcome;  // empty: still running
};

// Runs the job and waits for it until the deadline. A job still running then is
// logged and handed back so the caller can wait for it in the background.
template <class F, class T = std::invoke_result_t<F&>>
shell::Task<DeadlineResult<T>> spawn_blocking_with_deadline(shell::Runtime& runtime, std::chrono::milliseconds deadline,
                                                            F job) {
  auto started = BlockingJob<T>::start(runtime, std::move(job));
  auto limit = std::chrono::steady_clock::now() + deadline;
  auto outcome = co_await started.wait_until(limit);
  if (!outcome) {
    base::log::error(kWatchdogModule,
                     "CoreAudio call exceeded " + format_duration(deadline) + "; waiting for it in background");
  }
  co_return DeadlineResult<T>{std::move(started), std::move(outcome)};
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {
  using value_type = T;
};

// Runs the job with a limit. A job that returns a Result has it passed through;
// past the limit the answer is "{label} timed out" and the job runs on, detached.
template <class F, class R = std::invoke_result_t<F&>>
auto run_blocking_with_timeout(shell::Runtime& runtime, std::string label, std::chrono::milliseconds limit, F job)
    -> shell::Task<std::conditional_t<IsResult<R>::value, R, Result<R>>> {
  auto started = BlockingJob<R>::start(runtime, std::move(job));
  auto waited = co_await started.wait_until(std::chrono::steady_clock::now() + limit);
  if (!waited) {
    base::log::error(kWatchdogModule,
                     label + " timed out after " + format_duration(limit) + " (CoreAudio not responding)");
    co_return fail(label + " timed out");
  }
  if (!*waited) co_return fail(label + " failed: " + waited->error());
  co_return std::move(**waited);
}

}  // namespace quillora::speaker
