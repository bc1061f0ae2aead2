/*
 * Cuts a stream of samples into utterances and reports them as JSON messages. feed() turns floats
 * into fixed 16-bit windows, asks the detector about each and hands both to window(), a small
 * state machine around in_speech_. Outside speech a window only joins the pre-roll; inside it goes
 * to the engine while the silence and length counters decide on pauses, partials and the end. The
 * final text arrives through the callback given to the engine's finish().
 */
#include "recognizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tokens.h"

namespace quillora::service {
namespace {

constexpr int kWindowSamples = 320;  // 20 ms
constexpr int kWindowMs = 20;
constexpr std::size_t kPrerollWindows = 10;
constexpr int kTailMs = 200;  // silence after speech still worth decoding

struct FinalFlags {
  bool forced = false;
  bool early = false;
  std::int64_t decode_ms = 0;
  bool low_confidence = false;
};

json final_message(const std::string& text, const std::string& utterance_id, const std::string& occurred_at,
                   FinalFlags flags) {
  // Empty text makes the message dropped and never lowConfidence, whatever the engine said.
  return json{{"text", text},
              {"isFinal", true},
              {"occurredAt", occurred_at},
              {"utteranceId", utterance_id},
              {"forced", flags.forced},
              {"early", flags.early},
              {"decodeMs", flags.decode_ms},
              {"lowConfidence", !text.empty() && flags.low_confidence},
              {"dropped", text.empty()}};
}

}  // namespace

Recognizer::Recognizer(std::unique_ptr<SpeechEngine> engine, Emit emit, VoiceTimings timings)
    : emit_(std::move(emit)), engine_(std::move(engine)), timings_(timings) {}

void Recognizer::feed(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t used = 0;
  for (; used + kWindowSamples <= pending_.size(); used += kWindowSamples) {
    std::vector<std::int16_t> pcm(kWindowSamples);
    for (int i = 0; i < kWindowSamples; ++i) {
      // Scaling by 32766 leaves room for the dither: 1.0 becomes 32766, plus 1 is 32767, the
      // largest int16 value.
      float x = std::clamp(pending_[used + i], -1.0f, 1.0f);
      // One bit of dither: the decoder's features break down on digital silence.
      pcm[i] = static_cast<std::int16_t>(std::lround(x * 32766.0f) + ((used + i) & 1 ? 1 : -1));
    }
    window(pcm, detector_.speech(pcm));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Recognizer::window(std::span<const std::int16_t> samples, bool speech) {
  if (!in_speech_) {
    // The window is stored before speech is tested, so the one that starts the utterance is
    // replayed with up to nine before it, and the first sound is not lost.
    preroll_.emplace_back(samples.begin(), samples.end());
    if (preroll_.size() > kPrerollWindows) preroll_.pop_front();
    if (speech) begin_utterance();
    return;
  }
  // silence_ms_ does not include this window yet, so the first ten silent ones (0 to 180 ms) reach
  // the engine and later ones do not, though audio_ms_ counts them all.
  if (speech || silence_ms_ < kTailMs) engine_->add(samples);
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
        if (auto text = engine_->partial(); !text.empty()) {
          emit_(final_message(text, utterance_id_, iso_time(started_at_s_), {.early = true}));
        }
      }
    }
    if (silence_ms_ >= timings_.speech_end_ms) {
      end_utterance(false);
      return;
    }
  }
  if (audio_ms_ >= timings_.max_utterance_ms) {
    end_utterance(true);
    return;
  }
  since_partial_ms_ += kWindowMs;
  if (since_partial_ms_ >= timings_.partial_every_ms) {
    since_partial_ms_ = 0;
    emit_partial();
  }
}

void Recognizer::emit_partial() {
  auto text = engine_->partial();
  if (!text.empty() && text != last_partial_) {
    last_partial_ = text;
    emit_(json{{"text", text}, {"isFinal", false}, {"utteranceId", utterance_id_}});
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
  engine_->begin();
  for (const auto& earlier : preroll_) {
    engine_->add(earlier);
    // The replay counts as audio: ten windows start the utterance at 200 ms.
    audio_ms_ += kWindowMs;
  }
  preroll_.clear();
  vad("speech_start");
}

void Recognizer::end_utterance(bool forced) {
  vad("speech_end");
  in_speech_ = false;
  // After a forced cut the speaker may still be talking, so the detector is not told of an end and
  // the next speech window opens a new utterance.
  if (!forced) detector_.end_of_speech();
  auto began = std::chrono::steady_clock::now();
  // Everything is captured by value: the callback may run on an engine thread after the next
  // utterance has replaced utterance_id_ and started_at_s_.
  engine_->finish([emit = emit_, began, forced, id = utterance_id_,
                   occurred_at = iso_time(started_at_s_)](Result<Transcript> transcript) {
    if (!transcript) {
      emit(json{{"error", "transcription_failed: " + transcript.error()}, {"code", "transcription_failed"}});
      return;
    }
    auto decode_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    emit(final_message(transcript->text, id, occurred_at,
                       {.forced = forced, .decode_ms = decode_ms, .low_confidence = transcript->low_confidence}));
  });
}

void Recognizer::vad(const char* kind) {
  emit_(json{{"vad", kind}, {"silenceMs", silence_ms_}, {"audioMs", audio_ms_}, {"utteranceId", utterance_id_}});
}

void Recognizer::flush() {
  if (in_speech_) end_utterance(false);
  engine_->drain();
}

}  // namespace quillora::service
