/*
 * Moves samples from one producer to one consumer without locking the ring; a mutex guards only
 * the waker. Head and tail only grow and are reduced modulo the capacity on access, so their
 * difference is the unread count. The consumer polls until Pending, then waits.
 */
#include "speaker/sample_channel.h"

#include <algorithm>
#include <cstdio>

namespace quillora::speaker {

void SampleChannel::push(std::span<const float> samples) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  // Acquire pairs with the release in pop(), so a slot is reused only after it was read. With
  // 131,070 unread, a push of 480 stores 2 and counts as one drop.
  std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t count = std::min(samples.size(), kCapacity - (tail - head));
  for (std::size_t i = 0; i < count; ++i) ring_[(tail + i) % kCapacity] = samples[i];
  tail_.store(tail + count, std::memory_order_release);

  if (count == samples.size()) {
    // One push that fits entirely starts the count again, so only an unbroken run of drops ends
    // the stream.
    consecutive_drops_.store(0, std::memory_order_relaxed);
  } else {
    std::uint32_t drops = consecutive_drops_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (drops == kWarnDrops)
      std::fputs("Warning: Audio buffer experiencing drops - system may be overloaded\n", stderr);
    if (drops >= kStopDrops) {
      std::fputs("Critical: Audio buffer overflow - capture stopping\n", stderr);
      overflow_.store(true, std::memory_order_release);
      return;
    }
  }
  wake();
}

void SampleChannel::wake() {
  std::move_only_function<void()> waker;
  {
    std::lock_guard lock(waker_mutex_);
    if (notified_) return;
    notified_ = true;
    waker = std::move(waker_);
    waker_ = nullptr;
  }
  // Called after the lock is released, so whatever it runs may take waker_mutex_ again.
  if (waker) waker();
}

bool SampleChannel::pop(float& sample) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  sample = ring_[head % kCapacity];
  head_.store(head + 1, std::memory_order_release);
  return true;
}

bool SampleChannel::ready() const {
  return head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_acquire) ||
         overflow_.load(std::memory_order_acquire);
}

SampleChannel::Poll SampleChannel::poll(float& sample) {
  if (pop(sample)) return Poll::Sample;
  // Samples may have landed between the first pop and this load, so a second pop drains them
  // before the stream ends.
  if (overflow_.load(std::memory_order_acquire)) return pop(sample) ? Poll::Sample : Poll::Ended;
  return Poll::Pending;
}

shell::Task<bool> SampleChannel::wait(std::chrono::milliseconds limit) {
  shell::WakeableSleep sleep(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(waker_mutex_);
    notified_ = false;
    waker_ = sleep.waker();
  }
  // A sample that arrived before the waker was armed would otherwise wait for the next cycle.
  if (ready()) co_return true;
  auto woken = co_await sleep.sleep_for(limit);
  co_return woken;
}

}  // namespace quillora::speaker
