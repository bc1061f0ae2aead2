#include "pocketsphinx_engine.h"

#include <err.h>
#include <ngram_model.h>
#include <pocketsphinx.h>

#include <mutex>

namespace quillora::service {
namespace {

// The interview vocabulary's share of the language model. Measured on sentences
// read by two synthetic voices: at 0.3 it took the error rate of sentences with
// its phrases from 25-45 % to 4-10 % and left other sentences (meetings, sales)
// where they were; at 0.5 those got worse.
constexpr float kDomainWeight = 0.3f;
constexpr double kConfidentPosterior = 0.5;
// Speech after which the decoder's channel estimate has settled.
constexpr std::size_t kSettledSamples = std::size_t{16000} * 2;

// Searches with the general model and the domain model interpolated; keeps the
// general model alone when the domain one cannot be read.
void mix_in(ps_decoder_t* decoder, cmd_ln_t* config, const std::string& general_path,
            const std::filesystem::path& domain_path) {
  logmath_t* logmath = ps_get_logmath(decoder);
  ngram_model_t* general = ngram_model_read(config, general_path.c_str(), NGRAM_AUTO, logmath);
  ngram_model_t* domain = ngram_model_read(config, domain_path.c_str(), NGRAM_AUTO, logmath);
  if (!general || !domain) {
    if (general) ngram_model_free(general);
    if (domain) ngram_model_free(domain);
    return;
  }
  ngram_model_t* models[] = {general, domain};
  const char* names[] = {"general", "interview"};
  const float32 weights[] = {1.0f - kDomainWeight, kDomainWeight};
  // The set and the decoder each keep their own references: ours are let go
  // here (kept, they cost every stream tens of megabytes that never came back).
  ngram_model_t* mixed = ngram_model_set_init(config, models, const_cast<char**>(names), weights, 2);
  ngram_model_free(general);
  ngram_model_free(domain);
  if (!mixed) return;
  // The search of the general model alone holds a copy of it: dropped once the mix is in use.
  std::string previous = ps_get_search(decoder) ? ps_get_search(decoder) : "";
  if (ps_set_lm(decoder, "mixed", mixed) == 0 && ps_set_search(decoder, "mixed") == 0 && !previous.empty()) {
    ps_unset_search(decoder, previous.c_str());
  }
  ngram_model_free(mixed);
}

// The decoder's log is one process-wide file handle, which every decoder given
// a log file closes and replaces: decoders made at once on several threads
// would close it twice. It is switched off once, before the first decoder.
void silence_decoder_log() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

Result<std::unique_ptr<PocketSphinxEngine>> PocketSphinxEngine::create(const std::filesystem::path& model_dir,
                                                                       const std::filesystem::path& domain_model) {
  auto hmm = (model_dir / "en-us").string();
  auto lm = (model_dir / "en-us.lm.bin").string();
  auto dict = (model_dir / "cmudict-en-us.dict").string();
  if (!std::filesystem::exists(lm)) return fail("no speech model in " + model_dir.string());
  silence_decoder_log();
  // The decoder's own search settings stay: without the flat-lexicon pass, or with fewer active
  // HMMs a frame, short questions of the synthetic voices came out wrong ("hash map" as "cache leapt").
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), nullptr);
  if (!config) return fail("cannot configure the speech decoder");
  ps_decoder_t* decoder = ps_init(config);
  if (!decoder) {
    cmd_ln_free_r(config);
    return fail("cannot load the speech model");
  }
  if (!domain_model.empty()) mix_in(decoder, config, lm, domain_model);
  return std::unique_ptr<PocketSphinxEngine>(new PocketSphinxEngine(decoder, config));
}

PocketSphinxEngine::~PocketSphinxEngine() {
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

void PocketSphinxEngine::begin() {
  audio_.clear();
  ps_start_utt(decoder_);
}

void PocketSphinxEngine::add(std::span<const std::int16_t> pcm) {
  ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, FALSE);
  if (heard_samples_ < kSettledSamples) audio_.insert(audio_.end(), pcm.begin(), pcm.end());
}

std::string PocketSphinxEngine::partial() {
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  return hypothesis ? hypothesis : "";
}

void PocketSphinxEngine::finish(Done done) {
  ps_end_utt(decoder_);
  if (heard_samples_ < kSettledSamples) {
    heard_samples_ += audio_.size();
    ps_start_utt(decoder_);
    ps_process_raw(decoder_, audio_.data(), audio_.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    audio_.clear();
  }
  auto text = partial();
  done(Transcript{text, !text.empty() && low_confidence()});
}

// The mean posterior of the last hypothesis's words (fillers and silences left out).
bool PocketSphinxEngine::low_confidence() {
  logmath_t* logmath = ps_get_logmath(decoder_);
  double total = 0;
  int words = 0;
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    if (!word || word[0] == '<' || word[0] == '[') continue;
    std::int32_t acoustic = 0, language = 0, backoff = 0;
    total += logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
    ++words;
  }
  return words > 0 && total / words < kConfidentPosterior;
}

}  // namespace quillora::service
