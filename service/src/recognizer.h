// Live speech recognition for one stream: 16 kHz float samples in, messages
// out, the way the app reads them: voice activity ("speech_start",
// "pause_candidate", "speech_resume", "speech_end" with silenceMs, audioMs and
// utteranceId), partial transcripts while someone speaks and a final one per
// utterance (lowConfidence when its words are doubtful, dropped when nothing
// was recognised, forced when the utterance ran to the longest one allowed).
// The end of speech comes from a voice detector with an adaptive noise floor;
// the words come from the stream's speech engine, and an engine that fails
// gives the error "transcription_failed: ..." in place of the final.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "speech_engine.h"
#include "voice_detector.h"

namespace quillora::service {

struct VoiceTimings {
  int pause_candidate_ms = 300;  // silence inside speech that may end it
  int speech_end_ms = 500;       // silence that ends the utterance
  int partial_every_ms = 400;
  int max_utterance_ms = 15000;  // speech this long is cut with a forced final
  // At a pause that may end the utterance, the words so far go out at once as
  // an early final.
  bool early_finals = false;
};

// Not thread-safe: one thread feeds it; emit may be called from the engine's threads too.
class Recognizer {
 public:
  using Emit = std::function<void(json)>;

  Recognizer(std::unique_ptr<SpeechEngine> engine, Emit emit, VoiceTimings timings = {});
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  void feed(std::span<const float> samples);
  // Ends an utterance in progress (the stream is over) and waits for its transcript.
  void flush();

 private:
  void window(std::span<const std::int16_t> samples, bool speech);
  void begin_utterance();
  void end_utterance(bool forced);
  void vad(const char* kind);
  void emit_partial();

  Emit emit_;
  std::unique_ptr<SpeechEngine> engine_;
  VoiceTimings timings_;
  VoiceDetector detector_;

  std::vector<float> pending_;                     // less than one window
  std::deque<std::vector<std::int16_t>> preroll_;  // the windows just before speech
  bool in_speech_ = false;
  bool paused_ = false;
  int silence_ms_ = 0;
  int audio_ms_ = 0;
  int since_partial_ms_ = 0;
  std::int64_t started_at_s_ = 0;
  std::string utterance_id_;
  std::string last_partial_;
  int utterances_ = 0;
};

}  // namespace quillora::service
