/*
 * Decides whether a microphone frame is the call audio coming back. Call frames are thinned to
 * averaged points and queued with their arrival time; a microphone frame is thinned the same way
 * and slid over the joined recent points until one alignment correlates strongly enough. Both
 * paths drop old frames through the same helper, and the queue has no lock, so calls on one filter
 * must not overlap.
 */
#include "speaker/echo_filter.h"

#include <cmath>

namespace quillora::speaker {
namespace {

constexpr std::size_t kAverageGroup = 16;
constexpr std::chrono::milliseconds kCallKept{700};
constexpr std::size_t kMinPoints = 30;
constexpr double kMinEnergy = 1e-8;
constexpr double kEchoCorrelation = 0.82;
constexpr std::size_t kOffsetStep = 2;

// Zero-mean normalised correlation of `near` with `far` starting at `offset`; 0 when either side is flat.
double correlation_at(std::span<const float> near, std::span<const float> far, std::size_t offset) {
  const auto n = near.size();
  double near_mean = 0;
  double far_mean = 0;
  for (std::size_t i = 0; i < n; ++i) {
    near_mean += near[i];
    far_mean += far[offset + i];
  }
  near_mean /= static_cast<double>(n);
  far_mean /= static_cast<double>(n);
  double product = 0;
  double near_energy = 0;
  double far_energy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double a = near[i] - near_mean;
    double b = far[offset + i] - far_mean;
    product += a * b;
    near_energy += a * a;
    far_energy += b * b;
  }
  double norm = std::sqrt(near_energy * far_energy);
  // The sign is kept, so an inverted copy scores near -1 and does not count as an echo.
  return norm > 0 ? product / norm : 0;
}

double mean_energy(std::span<const float> points) {
  double sum = 0;
  for (float point : points) sum += static_cast<double>(point) * point;
  return sum / static_cast<double>(points.size());
}

}  // namespace

std::vector<float> averaged(std::span<const float> samples) {
  std::vector<float> points(samples.size() / kAverageGroup);
  for (std::size_t point = 0; point < points.size(); ++point) {
    float sum = 0;
    for (std::size_t i = point * kAverageGroup; i < (point + 1) * kAverageGroup; ++i) sum += samples[i];
    points[point] = sum / kAverageGroup;
  }
  return points;
}

void AudioEchoFilter::note_call_frame(std::span<const float> samples, Clock::time_point now) {
  auto points = averaged(samples);
  if (!points.empty()) call_.push_back({now, std::move(points)});
  forget_old(now);
}

bool AudioEchoFilter::is_echo(std::span<const float> samples, Clock::time_point now) {
  auto near = averaged(samples);
  // The size test comes first, so mean_energy never divides by zero; 30 points take 480 samples.
  if (near.size() < kMinPoints || mean_energy(near) <= kMinEnergy) return false;
  forget_old(now);
  std::vector<float> far;
  for (const auto& frame : call_) far.insert(far.end(), frame.points.begin(), frame.points.end());
  if (far.size() < near.size()) return false;
  // The most recent alignment first: an echo trails the call by the speaker-to-microphone delay.
  for (std::size_t offset = far.size() - near.size() + kOffsetStep; offset >= kOffsetStep; offset -= kOffsetStep) {
    // The counter stays one step ahead of the tested start so that the unsigned value cannot wrap:
    // with 100 far and 40 near points it runs 62, 60 down to 2 and tests starts 60, 58 down to 0.
    if (correlation_at(near, far, offset - kOffsetStep) >= kEchoCorrelation) return true;
  }
  return false;
}

void AudioEchoFilter::forget_old(Clock::time_point now) {
  while (!call_.empty() && call_.front().at < now - kCallKept) call_.pop_front();
}

}  // namespace quillora::speaker
