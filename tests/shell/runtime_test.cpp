#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "shell/main_loop.h"
#include "shell/runtime.h"
#include "shell/sim/main_loop_sim.h"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, AbortCancelsATaskAtItsNextAwait) {
  Runtime runtime;
  std::atomic<bool> reached_end{false};
  std::promise<bool> aborted;
  auto handle = runtime.spawn([](std::atomic<bool>& end, std::promise<bool>& aborted) -> Task<void> {
    try {
      co_await sleep_for(10s);
      end = true;
    } catch (const std::system_error& error) {
      aborted.set_value(error.code() == asio::error::operation_aborted);
    }
  }(reached_end, aborted));
  handle.abort();
  auto result = aborted.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(reached_end);
}

TEST(Runtime, AsyncMutexLetsOneTaskInAtATime) {
  Runtime runtime;
  AsyncMutex mutex;
  std::vector<int> events;
  std::mutex events_mutex;
  std::atomic<int> done{0};
  auto critical = [](AsyncMutex& mutex, std::vector<int>& events, std::mutex& events_mutex, std::atomic<int>& done,
                     int id) -> Task<void> {
    auto guard = co_await mutex.lock();
    {
      std::lock_guard lock(events_mutex);
      events.push_back(id);
    }
    co_await sleep_for(20ms);
    {
      std::lock_guard lock(events_mutex);
      events.push_back(-id);
    }
    ++done;
  };
  ASSERT_TRUE(mutex.try_lock());
  for (int id = 1; id <= 3; ++id) runtime.spawn(critical(mutex, events, events_mutex, done, id));
  std::this_thread::sleep_for(50ms);  // let all three queue up behind the held lock
  mutex.unlock();
  for (int i = 0; i < 500 && done < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done, 3);
  // Each task leaves before the next one enters, even across a suspension.
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 0; i < events.size(); i += 2) EXPECT_EQ(events[i + 1], -events[i]);
}

TEST(Runtime, AHungBlockingJobCostsOnlyItsOwnThread) {
  Runtime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.blocking().submit([released] { released.wait(); });
  std::promise<int> answer;
  runtime.spawn([](Runtime& runtime, std::promise<int>& answer) -> Task<void> {
    answer.set_value(co_await runtime.spawn_blocking([] { return 42; }));
  }(runtime, answer));
  auto value = answer.get_future();
  ASSERT_EQ(value.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(value.get(), 42);
  EXPECT_GE(runtime.blocking().thread_count(), 2u);
  release.set_value();
}

// What a task still suspended at the end hands over from its cleanup (a stream closed on the blocking
// pool) runs, with the runtime's context alive until it has.
TEST(Runtime, ATaskEndedWithTheRuntimeStillHandsOverItsCleanup) {
  struct Cleanup {
    Runtime& runtime;
    std::promise<void>& done;
    ~Cleanup() {
      runtime.run_blocking([&done = done] { done.set_value(); });
    }
  };
  std::promise<void> cleaned;
  auto cleaned_up = cleaned.get_future();
  {
    Runtime runtime;
    std::promise<void> started;
    runtime.spawn([](Runtime& runtime, std::promise<void>& done, std::promise<void>& started) -> Task<void> {
      Cleanup cleanup{runtime, done};
      started.set_value();
      co_await sleep_for(1h);
    }(runtime, cleaned, started));
    started.get_future().wait();
  }
  EXPECT_EQ(cleaned_up.wait_for(5s), std::future_status::ready);
}

// A job still writing the app's state when the app quits (a keychain commit) ends before stop()
// returns, so the state can go; a hung one keeps stop() only up to its limit, and one that owns
// all it touches (an audio call) not at all.
TEST(Runtime, StopLetsTheBlockingJobsToFinishEndButNotAHungOneForever) {
  std::atomic<bool> committed{false};
  Runtime runtime(2, 10s);
  runtime.run_blocking([&committed] {
    std::this_thread::sleep_for(200ms);
    committed = true;
  });
  runtime.stop();
  EXPECT_TRUE(committed);

  std::promise<void> release;
  auto released = release.get_future().share();
  auto hung_ended = std::make_shared<std::atomic<bool>>(false);  // the job may outlive the test
  Runtime hung_runtime(2, 50ms);
  hung_runtime.run_blocking([released, hung_ended] {
    released.wait();
    *hung_ended = true;
  });
  hung_runtime.stop();
  EXPECT_FALSE(*hung_ended);

  Runtime quitting(2, std::chrono::hours(1));
  quitting.run_blocking([released] { released.wait(); }, Runtime::AtStop::abandon);
  quitting.stop();
  release.set_value();
}

TEST(Runtime, ATaskHandsWorkToTheMainThreadAndResumesWithItsValue) {
  sim::SimMainLoop loop;
  Runtime runtime;
  std::atomic<bool> ran_on_main{false};
  std::atomic<int> result{0};
  runtime.spawn([](MainLoop& loop, std::atomic<bool>& ran_on_main, std::atomic<int>& result) -> Task<void> {
    auto work = [&loop, &ran_on_main] {
      ran_on_main = loop.on_main_thread();
      return 7;
    };
    int value = co_await on_main(loop, std::move(work));
    result = loop.on_main_thread() ? -1 : value;  // resumed back on the runtime
  }(loop, ran_on_main, result));
  ASSERT_TRUE(loop.run_until([&] { return result != 0; }));
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(result, 7);
}

}  // namespace
}  // namespace quillora::shell
