// The frame chain per 1024-sample chunk at 48 kHz (expander, Resampler16k,
// base64 encoding) beside the bare three-biquad cascade on the same samples.
// Items are input samples, so the two rates compare directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "speaker/resample.h"

namespace quillora::speaker {
namespace {

constexpr std::size_t kChunk = 1024;

// Two tones and a weak third one, the same on every run. The amplitudes add up to 0.251 at most,
// so no sample clips.
std::vector<float> speech_like_chunks(std::size_t chunks) {
  std::vector<float> samples(chunks * kChunk);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / 48000;
    samples[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    0.05 * std::sin(2 * std::numbers::pi * 3100 * t) + 0.001 * std::sin(i * 0.37));
  }
  return samples;
}

// The input is 64 chunks, 65536 samples or about 1.37 s. Its length is a multiple of kChunk, so
// the position wraps exactly to 0 and a copy never runs past the end.
void FrameChain(benchmark::State& state) {
  auto input = speech_like_chunks(64);
  // One resampler serves all iterations, so its set-up is not timed and the chunks follow one
  // another as in a stream.
  Resampler16k resampler(48000);
  std::vector<float> chunk(kChunk);
  std::size_t at = 0;
  for (auto _ : state) {
    // The expander changes the chunk in place. Without a fresh copy each round, it would work on
    // its own output.
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kChunk, chunk.begin());
    expand_low_level(chunk);
    auto frame = resampler.process(chunk);
    auto encoded = encode_f32_b64(frame);
    benchmark::DoNotOptimize(encoded);
    at = (at + kChunk) % input.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(FrameChain);

void BareCascade(benchmark::State& state) {
  auto input = speech_like_chunks(64);
  AntiAliasFilter filter(48000);
  std::vector<float> chunk(kChunk);
  std::size_t at = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = filter.process(input[at + i]);
    // Together these two make the compiler treat the chunk as read, so it cannot drop the filter's
    // stores as unused.
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
    at = (at + kChunk) % input.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BareCascade);

}  // namespace
}  // namespace quillora::speaker

BENCHMARK_MAIN();
