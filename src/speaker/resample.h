// The 16 kHz frame chain: a soft expander for very quiet samples, Resampler16k
// (a sixth-order Butterworth low-pass at 6.8 kHz, then linear interpolation) and
// the "audio-frame" wire form. Every step is exact to the float operation, since
// the transcription side relies on the frames bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillora::speaker {

// Pushes samples below 0.003 (about -50.5 dBFS) further down, in place.
void expand_low_level(std::span<float> chunk);

// The anti-aliasing low-pass: three biquad sections in series (transposed
// direct form II, 32-bit), a sixth-order Butterworth with its cut-off at 6800 Hz.
class AntiAliasFilter {
 public:
  explicit AntiAliasFilter(std::uint32_t rate_hz);
  float process(float x);

 private:
  struct Section {
    float b0, b1, b2, a1, a2;
    float z1 = 0, z2 = 0;
  };
  std::array<Section, 3> sections_;
};

class Resampler16k {
 public:
  explicit Resampler16k(std::uint32_t rate_hz);

  // Resamples one chunk at the device rate to 16 kHz; state carries across chunks.
  std::vector<float> process(std::span<const float> chunk);

 private:
  double pos_ = 1.0;
  double step_;
  AntiAliasFilter filter_;
  float last_ = 0;
  bool bypass_;
};

// Base64 of the samples as little-endian binary32; nothing for an empty frame.
std::optional<std::string> encode_f32_b64(std::span<const float> samples);

}  // namespace quillora::speaker
