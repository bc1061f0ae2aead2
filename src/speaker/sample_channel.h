// The hand-over of captured samples from the audio IO thread to the frame task:
// a lock-free single-producer/single-consumer ring of 131,072 floats (about
// 2.7 s at 48 kHz), drop counting that ends the stream on a lasting overflow,
// and a wake-up that fires once per empty poll, not once per IO cycle.
//
// Threads: push() only from the one producer (the IO thread); poll() and
// wait() only from the one consumer task. sample_rate is shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "shell/runtime.h"

namespace quillora::speaker {

class SampleChannel {
 public:
  static constexpr std::size_t kCapacity = 131072;
  static constexpr std::uint32_t kWarnDrops = 25;
  static constexpr std::uint32_t kStopDrops = 51;

  explicit SampleChannel(std::uint32_t sample_rate_hz) : sample_rate_hz_(sample_rate_hz), ring_(kCapacity) {}

  // Producer: copies what fits (never overwriting unread samples), counts a
  // cycle that dropped samples, and wakes the consumer.
  void push(std::span<const float> samples);

  enum class Poll { Sample, Pending, Ended };
  // Consumer: one sample, or nothing yet, or the end after an overflow.
  Poll poll(float& sample);

  // Consumer: whether a poll would not answer Pending.
  bool ready() const;

  // Consumer: suspends until the producer wakes it (true) or the limit passes
  // (false). Returns true at once when ready. Cancellable by task abort.
  shell::Task<bool> wait(std::chrono::milliseconds limit);

  std::uint32_t sample_rate() const { return sample_rate_hz_.load(std::memory_order_relaxed); }
  void set_sample_rate(std::uint32_t rate_hz) { sample_rate_hz_.store(rate_hz, std::memory_order_relaxed); }

 private:
  bool pop(float& sample);
  void wake();

  std::atomic<std::uint32_t> sample_rate_hz_;
  std::vector<float> ring_;
  std::atomic<std::size_t> head_{0};  // next read; written by the consumer
  std::atomic<std::size_t> tail_{0};  // next write; written by the producer
  std::atomic<std::uint32_t> consecutive_drops_{0};
  std::atomic<bool> overflow_{false};

  std::mutex waker_mutex_;
  std::move_only_function<void()> waker_;  // guarded by waker_mutex_
  bool notified_ = false;                  // guarded by waker_mutex_
};

}  // namespace quillora::speaker
