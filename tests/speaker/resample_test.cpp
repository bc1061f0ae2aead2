/*
 * Checks the signal path from device samples to the frames sent to the overlay: low-pass filter,
 * reduction to 16 kHz, damping of very quiet samples and encoding as base64. The resampler and the
 * filter keep state from call to call, so each check builds its own and feeds it the signal in
 * order. Most expectations are worked out by hand or by running the same signal another way, for
 * example in one piece and in chunks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "base/base64.h"
#include "speaker/resample.h"

namespace quillora::speaker {
namespace {

// Each value is computed from its index, so the result is one unbroken wave that can be cut into
// chunks. The peak is 0.5.
std::vector<float> sine(double frequency_hz, std::uint32_t rate_hz, std::size_t count, double phase = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(
        0.5 * std::sin(phase + 2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate_hz));
  }
  return samples;
}

// Output k lies at input position k * rate / 16000 and needs the sample after it. At 44.1 kHz the
// step is 2.75625: the first chunk covers positions below 1023, so k runs from 0 to 371, which
// makes 372. The second covers those below 2047, up to k = 742, which makes 371.
TEST(Resampler16k, OutputLengthsRepeatPerRate) {
  struct Case {
    std::uint32_t rate_hz;
    std::vector<std::size_t> lengths;
  };
  for (const auto& [rate_hz, lengths] : std::vector<Case>{{48000, {341, 342, 341, 341, 342, 341}},
                                                          {44100, {372, 371, 372, 371}},
                                                          {96000, {171, 171, 170, 171, 171, 170}},
                                                          {16000, {1024, 1024}},
                                                          {8000, {1024, 1024}}}) {
    Resampler16k resampler(rate_hz);
    auto input = sine(440, rate_hz, 1024 * lengths.size());
    for (std::size_t chunk = 0; chunk < lengths.size(); ++chunk) {
      auto out = resampler.process(std::span(input).subspan(chunk * 1024, 1024));
      EXPECT_EQ(out.size(), lengths[chunk]) << rate_hz << " Hz, chunk " << chunk;
    }
  }
}

TEST(Resampler16k, At48kEveryOutputIsAFilteredInputSample) {
  auto input = sine(1000, 48000, 3072);
  AntiAliasFilter filter(48000);
  std::vector<float> filtered;
  // The filter must see the samples that are later skipped too, because its state depends on each
  // one.
  for (float x : input) filtered.push_back(filter.process(x));

  Resampler16k resampler(48000);
  std::vector<float> out;
  for (std::size_t chunk = 0; chunk < 3; ++chunk) {
    auto part = resampler.process(std::span(input).subspan(chunk * 1024, 1024));
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(out.size(), 1024u);
  // The step is exactly 3, so no position falls between two samples and the values can be compared
  // for equality.
  for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], filtered[3 * k]) << k;
}

TEST(Resampler16k, BelowOrAt16kPassesChunksUnchanged) {
  auto input = sine(300, 8000, 1024);
  Resampler16k resampler(8000);
  // An 8 kHz chunk keeps its 1024 samples: it is neither filtered nor brought up to 16 kHz.
  EXPECT_EQ(resampler.process(input), input);
  EXPECT_TRUE(Resampler16k(48000).process({}).empty());
}

TEST(Resampler16k, FractionalPositionCarriesAcrossChunks) {
  // One long chunk and the same samples in 1024-sample chunks give the same frames:
  // the first output of a chunk interpolates from the previous chunk's last sample.
  auto input = sine(700, 44100, 4096);
  Resampler16k whole(44100);
  auto expected = whole.process(input);
  Resampler16k chunked(44100);
  std::vector<float> out;
  for (std::size_t chunk = 0; chunk < 4; ++chunk) {
    auto part = chunked.process(std::span(input).subspan(chunk * 1024, 1024));
    out.insert(out.end(), part.begin(), part.end());
  }
  // Both ways give 1486 samples; in chunks that is 372 + 371 + 372 + 371.
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t k = 0; k < out.size(); ++k) ASSERT_NEAR(out[k], expected[k], 1e-6) << k;
}

// Leaves out the first samples, where the filter is still settling; skip must be smaller than the
// number of samples.
double rms(const std::vector<float>& samples, std::size_t skip) {
  double sum = 0;
  for (std::size_t i = skip; i < samples.size(); ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() - skip));
}

TEST(AntiAliasFilter, PassesSpeechAndStopsWhatWouldAlias) {
  struct Case {
    double frequency_hz;
    double min_gain, max_gain;
  };
  // At a rate of 16 kHz, a 16 kHz tone would fold down to a constant level and a 20 kHz tone to 4
  // kHz, in the middle of speech, so both must be gone before samples are dropped.
  for (const auto& [frequency_hz, min_gain, max_gain] :
       std::vector<Case>{{300, 0.99, 1.01}, {3000, 0.99, 1.01}, {16000, 0, 0.01}, {20000, 0, 0.002}}) {
    auto input = sine(frequency_hz, 48000, 48000);
    AntiAliasFilter filter(48000);
    std::vector<float> out;
    for (float x : input) out.push_back(filter.process(x));
    // Skips 4800 samples, or 0.1 s, of both signals so that the same stretch is compared.
    double gain = rms(out, 4800) / rms(input, 4800);
    EXPECT_GE(gain, min_gain) << frequency_hz;
    EXPECT_LE(gain, max_gain) << frequency_hz;
  }
}

TEST(Expander, PushesOnlyVeryQuietSamplesDown) {
  std::vector<float> samples{0.003f, 0.0003f, -0.0003f, 0.0f, 0.5f, -0.2f, 0.0029f};
  expand_low_level(samples);
  EXPECT_EQ(samples[0], 0.003f);
  // Below 0.003 a sample is scaled by the cube root of its share of that threshold: 0.0003 is a
  // tenth, the cube root of 0.1 is 0.464, and 0.0003 * 0.464 = 0.000139. The sign is kept.
  EXPECT_NEAR(samples[1], 0.000139f, 0.000001f);
  EXPECT_NEAR(samples[2], -0.000139f, 0.000001f);
  EXPECT_EQ(samples[3], 0.0f);
  EXPECT_EQ(samples[4], 0.5f);
  EXPECT_EQ(samples[5], -0.2f);
  EXPECT_NEAR(samples[6], 0.0029f * std::cbrt(0.0029f / 0.003f), 1e-9);  // continuous at the threshold
}

TEST(FrameEncoding, LittleEndianBinary32InStandardBase64) {
  std::vector<float> frame{1.0f, -2.0f};
  // 1.0 is 0x3F800000, stored as 00 00 80 3F, and -2.0 is 0xC0000000, stored as 00 00 00 C0. These
  // eight bytes need one "=" of padding.
  EXPECT_EQ(encode_f32_b64(frame), "AACAPwAAAMA=");
  // An empty frame gives no value at all, not an empty string, so callers must check before using
  // the result.
  EXPECT_EQ(encode_f32_b64({}), std::nullopt);

  auto samples = sine(440, 16000, 341);
  auto bytes = base::base64_decode(*encode_f32_b64(samples));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 341 * 4u);
  EXPECT_EQ(std::memcmp(bytes->data(), samples.data(), bytes->size()), 0);
}

}  // namespace
}  // namespace quillora::speaker
