// The recognisers behind the transcription socket. One engine serves one
// stream and sees its utterances one at a time: the audio of an utterance goes
// in between begin() and finish(), the words so far come out of partial(), and
// finish() hands over the utterance's transcript, at once or later from
// another thread. Which engine serves a language is a setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace quillora::service {

enum class SpeechEngineKind {
  PocketSphinx,  // embedded, English only
  External,      // an OpenAI-compatible transcription endpoint
};

// An OpenAI-compatible API: POST {base_url}/audio/transcriptions.
struct TranscriptionUpstream {
  std::string base_url;
  std::string model = "whisper-1";
  std::string key;                   // sent as a bearer key, never logged
  std::chrono::seconds timeout{15};  // for each attempt
};

struct Transcript {
  std::string text;
  bool low_confidence = false;
};

// Called on the stream's decoding thread only.
class SpeechEngine {
 public:
  using Done = std::function<void(Result<Transcript>)>;

  virtual ~SpeechEngine() = default;
  // Audio is 16 kHz mono PCM16.
  virtual void begin() = 0;
  virtual void add(std::span<const std::int16_t> pcm) = 0;
  // Empty when the engine has no words (yet) or shows none before the end.
  virtual std::string partial() = 0;
  virtual void finish(Done done) = 0;
  // Returns once every transcript on its way was handed over (the stream is ending).
  virtual void drain() {}
};

}  // namespace quillora::service
