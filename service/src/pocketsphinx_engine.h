// The embedded engine: PocketSphinx with the US English model, decoding as the
// audio comes (partials from the live pass; the final is that same pass's
// result when the utterance ends). The decoder learns the channel (its
// cepstral mean) from the speech it hears, so while a stream has heard only a
// few seconds the final comes from a second pass over the utterance, made with
// what the first pass learnt. lowConfidence when the words' mean posterior,
// from the decoder's lattice, is below one half.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "speech_engine.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace quillora::service {

class PocketSphinxEngine : public SpeechEngine {
 public:
  // The general English model of model_dir, mixed with the domain model when one is given.
  static Result<std::unique_ptr<PocketSphinxEngine>> create(const std::filesystem::path& model_dir,
                                                            const std::filesystem::path& domain_model);
  ~PocketSphinxEngine() override;
  PocketSphinxEngine(const PocketSphinxEngine&) = delete;
  PocketSphinxEngine& operator=(const PocketSphinxEngine&) = delete;

  void begin() override;
  void add(std::span<const std::int16_t> pcm) override;
  std::string partial() override;
  void finish(Done done) override;

 private:
  PocketSphinxEngine(ps_decoder_s* decoder, cmd_ln_s* config) : decoder_(decoder), config_(config) {}
  bool low_confidence();

  ps_decoder_s* decoder_;
  cmd_ln_s* config_;
  std::size_t heard_samples_ = 0;    // speech decoded on this stream before the utterance
  std::vector<std::int16_t> audio_;  // the utterance, while the channel is still being learnt
};

}  // namespace quillora::service
