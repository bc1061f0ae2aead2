// Live speech recognition for one stream: 16 kHz float samples in, messages
// out, the way the app reads them: voice activity ("speech_start",
// "pause_candidate", "speech_resume", "speech_end" with silenceMs, audioMs and
// utteranceId), partial transcripts while someone speaks and a final one per
// utterance (with lowConfidence when its words are doubtful, dropped when
// nothing was recognised). Decoding is PocketSphinx (US English model) on the calling thread:
// partials come from a live pass, the final from a second pass over the whole
// utterance, which normalises it as a whole and is markedly more accurate.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/json.h"
#include "base/result.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace quillora::service {

struct VoiceTimings {
  int pause_candidate_ms = 300;  // silence inside speech that may end it
  int speech_end_ms = 800;       // silence that ends the utterance
  int partial_every_ms = 400;
  // At a pause that may end the utterance, the live pass's text goes out at
  // once as an early final, ahead of the whole-utterance pass.
  bool early_finals = false;
};

class Recognizer {
 public:
  using Emit = std::function<void(json)>;

  // The general English model of model_dir, mixed with the domain model when one is given.
  static Result<std::unique_ptr<Recognizer>> create(const std::filesystem::path& model_dir,
                                                    const std::filesystem::path& domain_model, Emit emit,
                                                    VoiceTimings timings = {});
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  void feed(std::span<const float> samples);
  // Ends an utterance in progress (the stream is over).
  void flush();

 private:
  Recognizer(ps_decoder_s* decoder, cmd_ln_s* config, Emit emit, VoiceTimings timings);
  void window(std::span<const std::int16_t> samples, bool speech);
  void begin_utterance();
  void end_utterance();
  void vad(const char* kind);
  void emit_final(const std::string& text, bool early, std::int64_t decode_ms, bool low_confidence);
  bool low_confidence();

  ps_decoder_s* decoder_;
  cmd_ln_s* config_;
  Emit emit_;
  VoiceTimings timings_;

  std::vector<float> pending_;                     // less than one window
  std::vector<std::int16_t> utterance_;            // the audio of the utterance, decoded again at its end
  std::deque<std::vector<std::int16_t>> preroll_;  // the windows just before speech
  bool in_speech_ = false;
  bool paused_ = false;
  int silence_ms_ = 0;
  int audio_ms_ = 0;
  int since_partial_ms_ = 0;
  std::int64_t stream_ms_ = 0;
  std::int64_t started_at_s_ = 0;
  std::string utterance_id_;
  std::string last_partial_;
  int utterances_ = 0;
};

}  // namespace quillora::service
