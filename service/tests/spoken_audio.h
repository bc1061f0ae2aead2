// Speech for the transcription tests: a sentence spoken by espeak-ng as 16 kHz
// float samples, and pink noise (made by sox) laid under audio at a chosen
// signal-to-noise ratio.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillora::service::testing {

inline std::vector<float> read_samples(const std::filesystem::path& raw) {
  std::ifstream file(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A sound file as 16 kHz mono float samples.
inline std::vector<float> samples_of(const std::filesystem::path& wav) {
  auto raw = std::filesystem::path(wav).replace_extension(".f32");
  auto command =
      "sox '" + wav.string() + "' -t raw -r 16000 -e floating-point -b 32 -c 1 '" + raw.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_samples(raw);
}

// The sentence spoken by espeak-ng, followed by a second of silence.
inline std::vector<float> spoken(const std::filesystem::path& dir, const std::string& sentence) {
  auto wav = dir / "speech.wav";
  auto command = "espeak-ng -v en-us+f2 -s 150 -w '" + wav.string() + "' '" + sentence + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto samples = samples_of(wav);
  samples.resize(samples.size() + 16000, 0.0f);
  return samples;
}

inline double rms(const std::vector<float>& samples) {
  double energy = 0;
  for (float x : samples) energy += static_cast<double>(x) * x;
  return std::sqrt(energy / std::max<std::size_t>(samples.size(), 1));
}

// The audio with steady pink noise under it, snr_db below the audio's own level,
// and lead_s seconds of the noise alone before it.
inline std::vector<float> in_noise(const std::filesystem::path& dir, const std::vector<float>& audio, double snr_db,
                                   double lead_s) {
  auto raw = dir / "noise.f32";
  auto seconds = lead_s + static_cast<double>(audio.size()) / 16000 + 0.1;
  auto command = "sox -n -r 16000 -c 1 -t raw -e floating-point -b 32 '" + raw.string() + "' synth " +
                 std::to_string(seconds) + " pinknoise";
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto noise = read_samples(raw);
  std::vector<float> voiced;
  std::ranges::copy_if(audio, std::back_inserter(voiced), [](float x) { return x != 0.0f; });
  double gain = rms(voiced) / rms(noise) / std::pow(10.0, snr_db / 20);
  auto lead = static_cast<std::size_t>(lead_s * 16000);
  std::vector<float> mixed(std::min(noise.size(), lead + audio.size()));
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = static_cast<float>(noise[i] * gain) + (i >= lead ? audio[i - lead] : 0.0f);
  }
  return mixed;
}

}  // namespace quillora::service::testing
