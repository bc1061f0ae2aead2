/*
 * Drives a SampleChannel from both ends, with push() as the producer and poll() or wait() as the
 * consumer. The overflow tests first fill it to kCapacity, so that each later push finds no room
 * and counts as a dropping cycle. The rest check the order of samples across a wrap and the waking
 * of a waiting coroutine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "run_task.h"
#include "speaker/sample_channel.h"

namespace quillora::speaker {
namespace {

// Stops at the first answer that is not a sample, so Pending and Ended look the same here; callers
// poll once more to tell them apart.
std::size_t drain(SampleChannel& channel) {
  std::size_t count = 0;
  float sample;
  while (channel.poll(sample) == SampleChannel::Poll::Sample) ++count;
  return count;
}

TEST(SampleChannel, LastingOverflowWarnsAtTheTwentyFifthCycleAndEndsAtTheFiftyFirst) {
  SampleChannel channel(48000);
  std::vector<float> full(SampleChannel::kCapacity, 0.25f);
  channel.push(full);
  std::vector<float> cycle(480, 0.5f);

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 24; ++i) channel.push(cycle);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  channel.push(cycle);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Audio buffer experiencing drops - system may be overloaded\n");
  ::testing::internal::CaptureStderr();
  // These are dropping cycles 26 to 50: the warning is not repeated and the end has not come.
  for (int i = 0; i < 25; ++i) channel.push(cycle);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Taking one sample frees one slot. The push of two below then stores one and drops one, which
  // is why the drain afterwards still counts the full kCapacity.
  float sample;
  EXPECT_EQ(channel.poll(sample), SampleChannel::Poll::Sample);  // not ended yet
  ::testing::internal::CaptureStderr();
  channel.push(std::vector<float>(2, 0.5f));  // one sample fits: still a dropping cycle, the 51st
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Critical: Audio buffer overflow - capture stopping\n");

  EXPECT_EQ(drain(channel), SampleChannel::kCapacity);  // what was stored is still delivered
  EXPECT_EQ(channel.poll(sample), SampleChannel::Poll::Ended);
}

TEST(SampleChannel, ACycleThatFitsResetsTheDropCount) {
  SampleChannel channel(48000);
  channel.push(std::vector<float>(SampleChannel::kCapacity, 0.1f));
  std::vector<float> cycle(480, 0.5f);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) channel.push(cycle);
  drain(channel);
  channel.push(cycle);  // fits
  // Tops up exactly, 480 + (kCapacity - 480), so this push drops nothing either. The 50 that
  // follow bring the total to 100 dropping cycles, but never 51 in a row.
  channel.push(std::vector<float>(SampleChannel::kCapacity - cycle.size(), 0.1f));
  for (int i = 0; i < 50; ++i) channel.push(cycle);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(drain(channel), SampleChannel::kCapacity);
  float sample;
  EXPECT_EQ(channel.poll(sample), SampleChannel::Poll::Pending);
}

TEST(SampleChannel, SamplesKeepTheirOrderAcrossTheRingsEnd) {
  SampleChannel channel(16000);
  // Leaves the ring ten samples short of its end once drained, so the 15 samples pushed next are
  // split into 10 and 5.
  std::vector<float> first(SampleChannel::kCapacity - 10, 0.0f);
  channel.push(first);
  EXPECT_EQ(drain(channel), first.size());
  std::vector<float> wrapping{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  channel.push(wrapping);
  std::vector<float> read;
  float sample;
  while (channel.poll(sample) == SampleChannel::Poll::Sample) read.push_back(sample);
  EXPECT_EQ(read, wrapping);
}

TEST(SampleChannel, AWaitingConsumerIsWokenByTheProducer) {
  shell::Runtime runtime{1};
  SampleChannel channel(48000);
  // The channel is a parameter and not a capture, because a coroutine's captures live in the
  // lambda object and not in its own frame.
  auto wait = [](SampleChannel& channel) -> shell::Task<bool> {
    auto woken = co_await channel.wait(std::chrono::seconds(10));
    co_return woken;
  };
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    channel.push(std::vector<float>(10, 0.5f));
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::run_task(runtime, wait(channel)));
  // The wait's own limit is 10 s, so finishing within 5 s shows that the push ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  producer.join();

  // Empties the channel, so that the second wait has nothing to find.
  drain(channel);
  auto idle = [](SampleChannel& channel) -> shell::Task<bool> {
    auto woken = co_await channel.wait(std::chrono::milliseconds(30));
    co_return woken;
  };
  EXPECT_FALSE(testing::run_task(runtime, idle(channel)));  // nothing came: the limit passed
}

}  // namespace
}  // namespace quillora::speaker
