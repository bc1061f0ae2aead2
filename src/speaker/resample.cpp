/*
 * Turns device-rate samples into 16 kHz ones and encodes them for the wire. Resampler16k filters a
 * chunk first and then interpolates between neighbouring samples; filter memory, read position and
 * last sample carry over, so chunks must arrive in order, with one resampler per stream.
 */
#include "speaker/resample.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/base64.h"

namespace quillora::speaker {

void expand_low_level(std::span<float> chunk) {
  constexpr float kThreshold = 0.003f;
  for (float& x : chunk) {
    float magnitude = std::fabs(x);
    // The gain is the cube root of magnitude over threshold: 0.000375 is an eighth of it, so it is
    // halved to 0.0001875. The gain nears 1 at the threshold, which avoids a jump, and zero stays
    // zero.
    if (magnitude < kThreshold) x = x * std::pow(magnitude / kThreshold, 0.33333334f);
  }
}

AntiAliasFilter::AntiAliasFilter(std::uint32_t rate_hz) {
  // The cut-off as an angle per sample, 2π · 6800 / rate, or about 0.89 at 48 kHz. A rate of 0
  // counts as 1 to avoid dividing by zero.
  float w = 42725.66f / static_cast<float>(rate_hz == 0 ? 1 : rate_hz);
  float s = std::sin(w);
  float c = std::cos(w);
  constexpr std::array<float, 3> kDivisors{1.0352762f, 1.4142137f, 3.8637035f};
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    float alpha = s / kDivisors[i];
    float a0 = 1.0f + alpha;
    float b0 = ((1.0f - c) / 2.0f) / a0;
    sections_[i] =
        Section{.b0 = b0, .b1 = (1.0f - c) / a0, .b2 = b0, .a1 = (-2.0f * c) / a0, .a2 = (1.0f - alpha) / a0};
  }
}

float AntiAliasFilter::process(float x) {
  for (auto& section : sections_) {
    float y = section.b0 * x + section.z1;
    section.z1 = section.b1 * x - section.a1 * y + section.z2;
    section.z2 = section.b2 * x - section.a2 * y;
    x = y;
  }
  return x;
}

// Rates up to 16 kHz bypass both the filter and the interpolation.
Resampler16k::Resampler16k(std::uint32_t rate_hz)
    : step_(static_cast<double>(rate_hz) / 16000.0), filter_(rate_hz), bypass_(rate_hz <= 16000) {}

std::vector<float> Resampler16k::process(std::span<const float> chunk) {
  if (bypass_) return {chunk.begin(), chunk.end()};
  std::size_t n = chunk.size();
  if (n == 0) return {};

  std::vector<float> filtered(chunk.begin(), chunk.end());
  for (float& sample : filtered) sample = filter_.process(sample);

  // `last_` sits at position 0, filtered[k] at position k + 1.
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step_) + 2);
  // At 48 kHz the step is 3: a first chunk of 1024 is read at 1, 4, up to 1021. The position ends
  // at 1024 and becomes 0, which is `last_` in the next chunk.
  for (auto i = static_cast<std::size_t>(pos_); i < n; i = static_cast<std::size_t>(pos_)) {
    float previous = i == 0 ? last_ : filtered[i - 1];
    float current = filtered[i];
    auto fraction = static_cast<float>(pos_ - static_cast<double>(i));
    out.push_back(previous + (current - previous) * fraction);
    pos_ += step_;
  }
  pos_ -= static_cast<double>(n);
  last_ = filtered[n - 1];
  return out;
}

std::optional<std::string> encode_f32_b64(std::span<const float> samples) {
  static_assert(std::endian::native == std::endian::little, "frames are little-endian binary32");
  if (samples.empty()) return std::nullopt;
  std::string bytes(samples.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return base::base64_encode(bytes);
}

}  // namespace quillora::speaker
