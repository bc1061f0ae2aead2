// The call's own voice reaches the microphone through the user's speakers: a
// microphone frame that correlates with the recent call audio is that echo, and
// the candidate channel sends silence in its place.
#pragma once

#include <chrono>
#include <deque>
#include <span>
#include <vector>

namespace quillora::speaker {

// Means of consecutive groups of 16 samples: 1,000 points a second at 16 kHz; a short tail is left out.
std::vector<float> averaged(std::span<const float> samples);

class AudioEchoFilter {
 public:
  using Clock = std::chrono::steady_clock;

  // A frame of the call audio (the far side), heard at `now`.
  void note_call_frame(std::span<const float> samples, Clock::time_point now);
  // Whether this microphone frame is the call's audio coming back.
  bool is_echo(std::span<const float> samples, Clock::time_point now);

 private:
  struct CallFrame {
    Clock::time_point at;
    std::vector<float> points;
  };
  void forget_old(Clock::time_point now);

  std::deque<CallFrame> call_;
};

}  // namespace quillora::speaker
