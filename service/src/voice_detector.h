// Tells speech from the background in 20 ms windows, against a noise floor
// that follows the signal: it sinks quickly to a quieter window and rises
// slowly, more slowly while someone speaks, so that steady noise (a fan, a
// noisy line) becomes the floor instead of endless speech. Hysteresis: speech
// starts when most of the last few windows stand well above the floor, and
// goes on in windows that stand only somewhat above it and not far below the
// utterance's loudest (a voice's fading tail ends it, however quiet the room).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillora::service {

class VoiceDetector {
 public:
  // Whether the window (16 kHz PCM16) is speech.
  bool speech(std::span<const std::int16_t> window);
  // The utterance is over: the next one has to stand out again to start.
  void end_of_speech();

 private:
  void follow(double level_db);

  bool started_ = false;  // the floor has a first value
  bool speaking_ = false;
  double floor_db_ = 0;
  double peak_db_ = 0;          // the loudest window of the speech so far
  std::array<bool, 5> loud_{};  // the last windows, well above the floor
  std::size_t next_ = 0;
};

}  // namespace quillora::service
