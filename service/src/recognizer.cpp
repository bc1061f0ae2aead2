#include "recognizer.h"

#include <err.h>
#include <ngram_model.h>
#include <pocketsphinx.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "tokens.h"

namespace quillora::service {
namespace {

constexpr int kWindowSamples = 320;  // 20 ms
constexpr int kWindowMs = 20;
constexpr std::size_t kPrerollWindows = 10;
constexpr float kSpeechRms = 0.01f;  // about -40 dBFS
constexpr int kTailMs = 200;         // silence after speech still worth decoding

constexpr float kDomainWeight = 0.3f;
// A final whose words have a mean posterior below this is marked lowConfidence.
constexpr double kConfidentPosterior = 0.5;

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

Result<std::unique_ptr<Recognizer>> Recognizer::create(const std::filesystem::path& model_dir,
                                                       const std::filesystem::path& domain_model, Emit emit,
                                                       VoiceTimings timings) {
  auto hmm = (model_dir / "en-us").string();
  auto lm = (model_dir / "en-us.lm.bin").string();
  auto dict = (model_dir / "cmudict-en-us.dict").string();
  if (!std::filesystem::exists(lm)) return fail("no speech model in " + model_dir.string());
  silence_decoder_log();
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), nullptr);
  if (!config) return fail("cannot configure the speech decoder");
  ps_decoder_t* decoder = ps_init(config);
  if (!decoder) {
    cmd_ln_free_r(config);
    return fail("cannot load the speech model");
  }
  if (!domain_model.empty()) mix_in(decoder, config, lm, domain_model);
  return std::unique_ptr<Recognizer>(new Recognizer(decoder, config, std::move(emit), timings));
}

Recognizer::Recognizer(ps_decoder_s* decoder, cmd_ln_s* config, Emit emit, VoiceTimings timings)
    : decoder_(decoder), config_(config), emit_(std::move(emit)), timings_(timings) {}

Recognizer::~Recognizer() {
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

void Recognizer::feed(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t used = 0;
  for (; used + kWindowSamples <= pending_.size(); used += kWindowSamples) {
    std::vector<std::int16_t> pcm(kWindowSamples);
    double energy = 0;
    for (int i = 0; i < kWindowSamples; ++i) {
      float x = std::clamp(pending_[used + i], -1.0f, 1.0f);
      energy += static_cast<double>(x) * x;
      // One bit of dither: the decoder's features break down on digital silence.
      pcm[i] = static_cast<std::int16_t>(std::lround(x * 32766.0f) + ((used + i) & 1 ? 1 : -1));
    }
    window(pcm, std::sqrt(energy / kWindowSamples) >= kSpeechRms);
    stream_ms_ += kWindowMs;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Recognizer::window(std::span<const std::int16_t> samples, bool speech) {
  if (!in_speech_) {
    preroll_.emplace_back(samples.begin(), samples.end());
    if (preroll_.size() > kPrerollWindows) preroll_.pop_front();
    if (speech) begin_utterance();
    return;
  }
  if (speech || silence_ms_ < kTailMs) {
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
    utterance_.insert(utterance_.end(), samples.begin(), samples.end());
  }
  audio_ms_ += kWindowMs;
  if (speech) {
    if (paused_) vad("speech_resume");
    paused_ = false;
    silence_ms_ = 0;
  } else {
    silence_ms_ += kWindowMs;
    if (!paused_ && silence_ms_ >= timings_.pause_candidate_ms) {
      paused_ = true;
      vad("pause_candidate");
      if (timings_.early_finals) {
        std::int32_t score = 0;
        const char* hypothesis = ps_get_hyp(decoder_, &score);
        if (hypothesis && *hypothesis) emit_final(hypothesis, true, 0, false);
      }
    }
    if (silence_ms_ >= timings_.speech_end_ms) {
      end_utterance();
      return;
    }
  }
  since_partial_ms_ += kWindowMs;
  if (since_partial_ms_ >= timings_.partial_every_ms) {
    since_partial_ms_ = 0;
    std::int32_t score = 0;
    const char* hypothesis = ps_get_hyp(decoder_, &score);
    std::string text = hypothesis ? hypothesis : "";
    if (!text.empty() && text != last_partial_) {
      last_partial_ = text;
      emit_(json{{"text", text}, {"isFinal", false}, {"utteranceId", utterance_id_}});
    }
  }
}

void Recognizer::begin_utterance() {
  in_speech_ = true;
  paused_ = false;
  silence_ms_ = 0;
  audio_ms_ = 0;
  since_partial_ms_ = 0;
  last_partial_.clear();
  utterance_id_ = "u" + std::to_string(++utterances_) + "-" + random_token(6);
  started_at_s_ = unix_now();
  utterance_.clear();
  ps_start_utt(decoder_);
  for (const auto& earlier : preroll_) {
    ps_process_raw(decoder_, earlier.data(), earlier.size(), FALSE, FALSE);
    utterance_.insert(utterance_.end(), earlier.begin(), earlier.end());
    audio_ms_ += kWindowMs;
  }
  preroll_.clear();
  vad("speech_start");
}

void Recognizer::end_utterance() {
  vad("speech_end");
  auto began = std::chrono::steady_clock::now();
  ps_end_utt(decoder_);
  ps_start_utt(decoder_);
  ps_process_raw(decoder_, utterance_.data(), utterance_.size(), FALSE, TRUE);
  ps_end_utt(decoder_);
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  std::string text = hypothesis ? hypothesis : "";
  auto decode_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  emit_final(text, false, decode_ms, !text.empty() && low_confidence());
  in_speech_ = false;
}

void Recognizer::emit_final(const std::string& text, bool early, std::int64_t decode_ms, bool low_confidence) {
  emit_(json{{"text", text},
             {"isFinal", true},
             {"occurredAt", iso_time(started_at_s_)},
             {"utteranceId", utterance_id_},
             {"forced", false},
             {"early", early},
             {"decodeMs", decode_ms},
             {"lowConfidence", low_confidence},
             {"dropped", text.empty()}});
}

// The mean posterior of the last hypothesis's words (fillers and silences left out).
bool Recognizer::low_confidence() {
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

void Recognizer::vad(const char* kind) {
  emit_(json{{"vad", kind}, {"silenceMs", silence_ms_}, {"audioMs", audio_ms_}, {"utteranceId", utterance_id_}});
}

void Recognizer::flush() {
  if (in_speech_) end_utterance();
}

}  // namespace quillora::service
