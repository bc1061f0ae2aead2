/*
 * Checks that the first acquire on a directory becomes the running instance, that a later one
 * there hands over its arguments and working directory and gets a null instance, and that
 * destroying the holder frees the lock. The handler and the test share the list of launches under
 * one mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>

#include "shell/single_instance.h"
#include "temp_dir.h"

namespace quillora::shell {
namespace {

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
  testing::TempDir dir;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> launches;
  auto first = SingleInstance::acquire(dir.path(), {{"quillora"}, "/"}, [&](SecondLaunch launch) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(launch));
    arrived.notify_one();
  });
  ASSERT_TRUE(first && *first);

  auto second = SingleInstance::acquire(dir.path(), {{"quillora", "quillora://profiles?id=1"}, "/home"}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);  // not primary: it ends
  std::unique_lock lock(mutex);
  // The predicate also covers a launch that arrived before this wait began, whose notification
  // would otherwise be missed.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"quillora", "quillora://profiles?id=1"}));
  EXPECT_EQ(launches[0].cwd, "/home");
}

TEST(SingleInstance, TheLockIsFreedWhenTheInstanceEnds) {
  testing::TempDir dir;
  {
    auto first = SingleInstance::acquire(dir.path(), {}, {});
    ASSERT_TRUE(first && *first);
  }
  auto next = SingleInstance::acquire(dir.path(), {}, {});
  ASSERT_TRUE(next && *next);
}

}  // namespace
}  // namespace quillora::shell
