#include "voice_detector.h"

#include <algorithm>
#include <cmath>

namespace quillora::service {
namespace {

constexpr double kWindowS = 0.02;
constexpr double kStartMarginDb = 10;  // over the floor, to start
constexpr double kKeepMarginDb = 6;    // over the floor, to go on
constexpr double kQuietestSpeechDb = -55;
// Below the loudest window of the utterance by this, a window is its fading tail, not speech.
constexpr double kBelowPeakDb = 30;
constexpr int kLoudToStart = 4;      // of the last five windows
constexpr double kFloorFall = 0.25;  // of the way down to a quieter window
constexpr double kFloorRiseDbPerS = 8;
constexpr double kFloorRiseInSpeechDbPerS = 1.5;

double level_db(std::span<const std::int16_t> window) {
  double energy = 0;
  for (auto sample : window) energy += static_cast<double>(sample) * sample;
  energy /= std::max<std::size_t>(window.size(), 1) * 32768.0 * 32768.0;
  return 10 * std::log10(energy + 1e-12);
}

}  // namespace

bool VoiceDetector::speech(std::span<const std::int16_t> window) {
  double level = level_db(window);
  if (!started_) {
    started_ = true;
    floor_db_ = level;
  }
  double margin = level - floor_db_;
  bool audible = level >= kQuietestSpeechDb;
  loud_[next_] = audible && margin >= kStartMarginDb;
  next_ = (next_ + 1) % loud_.size();
  if (!speaking_) {
    speaking_ = std::ranges::count(loud_, true) >= kLoudToStart;
    peak_db_ = level;
  }
  peak_db_ = std::max(peak_db_, level);
  bool voiced = speaking_ && audible && margin >= kKeepMarginDb && level >= peak_db_ - kBelowPeakDb;
  follow(level);
  return voiced;
}

void VoiceDetector::follow(double level_db) {
  if (level_db < floor_db_) {
    floor_db_ += kFloorFall * (level_db - floor_db_);
  } else {
    double rise = (speaking_ ? kFloorRiseInSpeechDbPerS : kFloorRiseDbPerS) * kWindowS;
    floor_db_ = std::min(level_db, floor_db_ + rise);
  }
}

void VoiceDetector::end_of_speech() {
  speaking_ = false;
  loud_.fill(false);
}

}  // namespace quillora::service
