// An OpenAI-compatible transcription endpoint as the engine: at each end of
// speech the utterance goes to POST {base}/audio/transcriptions as
// multipart/form-data (the WAV of the utterance, 16 kHz mono PCM16, with
// `model`, `language` unless it is "auto", and `response_format` json) and its
// "text" is the final. Partials and early finals come from the live engine
// when there is one (PocketSphinx for English), else there are none. Each
// utterance is sent from a thread of its own, so the stream goes on meanwhile;
// each attempt has the upstream's time limit, and a failed one is tried once more.
#pragma once

#include <future>
#include <memory>
#include <vector>

#include "speech_engine.h"

namespace quillora::service {

class ExternalEngine : public SpeechEngine {
 public:
  // language: "en", "ru" or "auto"; live may be null.
  ExternalEngine(TranscriptionUpstream upstream, std::string language, std::unique_ptr<SpeechEngine> live);
  ~ExternalEngine() override;

  void begin() override;
  void add(std::span<const std::int16_t> pcm) override;
  std::string partial() override;
  void finish(Done done) override;
  void drain() override;

 private:
  TranscriptionUpstream upstream_;
  std::string language_;
  std::unique_ptr<SpeechEngine> live_;
  std::vector<std::int16_t> audio_;  // the utterance so far
  std::vector<std::future<void>> calls_;
};

}  // namespace quillora::service
