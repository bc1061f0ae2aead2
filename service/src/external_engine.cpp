/*
 * Collects the samples of one utterance and, when it ends, posts them as a WAV file from another
 * thread, handing the transcript or the error to the given callback. begin() empties the buffer,
 * add() fills it and feeds the live engine if there is one, and finish() moves the buffer into a
 * new call. Each call owns its samples and settings, so the next utterance can be gathered while
 * earlier ones are under way. The buffer and the list of calls have no lock, so the methods must
 * not run at the same time as each other.
 */
#include "external_engine.h"

#include <chrono>
#include <cstring>

#include "base/http_client.h"
#include "base/json.h"
#include "tokens.h"

namespace quillora::service {
namespace {

// Counts the first attempt too, so 2 means one retry.
constexpr int kAttempts = 2;
constexpr std::uint32_t kSampleRate = 16000;

// Lowest byte first, as WAV requires, whatever the machine's own order: 16000 (0x3E80) in four
// bytes becomes 80 3E 00 00.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Puts a 44-byte header before the samples. One second of sound is 16000 samples, so 32000 data
// bytes, a RIFF size of 32036 and 32044 bytes in all.
std::string wav_of(std::span<const std::int16_t> pcm) {
  auto data_bytes = static_cast<std::uint32_t>(pcm.size() * sizeof(std::int16_t));
  std::string wav = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8
  // of the data chunk's header make 36, plus the samples.
  put_le(wav, 36 + data_bytes, 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);  // the format chunk's size
  put_le(wav, 1, 2);   // PCM
  put_le(wav, 1, 2);   // mono
  put_le(wav, kSampleRate, 4);
  put_le(wav, kSampleRate * 2, 4);  // bytes per second
  put_le(wav, 2, 2);                // bytes per frame
  put_le(wav, 16, 2);               // bits per sample
  wav += "data";
  put_le(wav, data_bytes, 4);
  // Going through uint16_t keeps the bits of a negative sample: -2 becomes 0xFFFE and is written
  // as FE FF.
  for (auto sample : pcm) put_le(wav, static_cast<std::uint16_t>(sample), 2);
  return wav;
}

std::string form_field(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

base::HttpRequest transcription_request(const TranscriptionUpstream& upstream, const std::string& language,
                                        std::span<const std::int16_t> pcm) {
  // Random, so that the audio bytes are most unlikely to contain the boundary and end the part
  // early.
  auto boundary = "quillora-" + random_token(12);
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"utterance.wav\"\r\n"
                     "Content-Type: audio/wav\r\n\r\n" +
                     wav_of(pcm) + "\r\n";
  body += form_field(boundary, "model", upstream.model);
  if (language != "auto") body += form_field(boundary, "language", language);
  body += form_field(boundary, "response_format", "json");
  // The two hyphens after the boundary mark the end of the whole form; without them the body is
  // incomplete.
  body += "--" + boundary + "--\r\n";
  base::HeaderList headers{{"Content-Type", "multipart/form-data; boundary=" + boundary},
                           {"Expect", ""}};  // the body goes at once, without waiting for "100 Continue"
  if (!upstream.key.empty()) headers.emplace_back("Authorization", "Bearer " + upstream.key);
  // Slashes at the end are dropped so that a base ending in "/v1/" or "/v1" gives the same
  // "/v1/audio/transcriptions".
  auto base = upstream.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base::HttpRequest{.method = "POST",
                           .url = base + "/audio/transcriptions",
                           .headers = std::move(headers),
                           .body = std::move(body),
                           .timeout = upstream.timeout};
}

// Whether another attempt may go better: no answer at all, or the endpoint was busy or broken.
bool worth_retrying(const Result<base::HttpResponse>& answer) {
  // Other statuses, such as 400 or 401, are final, since the same request would most likely meet
  // the same answer.
  return !answer || answer->status == 408 || answer->status == 429 || answer->status >= 500;
}

Result<std::string> text_of(const Result<base::HttpResponse>& answer) {
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status >= 300) {
    return fail("the transcription endpoint answered " + std::to_string(answer->status));
  }
  auto payload = base::parse_json(answer->body);
  // The object check has to come before the lookup, because asking an array or a string for a
  // named member throws.
  if (!payload || !payload->is_object() || !(*payload)["text"].is_string()) {
    return fail("the transcription endpoint gave no text");
  }
  return (*payload)["text"].get<std::string>();
}

Result<Transcript> transcribe(const TranscriptionUpstream& upstream, const std::string& language,
                              const std::vector<std::int16_t>& pcm) {
  auto request = transcription_request(upstream, language, pcm);
  auto answer = base::fetch_blocking(request);
  // Starts at 1 because one attempt is already made. There is no pause between attempts, so a call
  // can take about twice the upstream's timeout, and the last answer is the one that counts.
  for (int attempt = 1; attempt < kAttempts && worth_retrying(answer); ++attempt) {
    answer = base::fetch_blocking(request);
  }
  QUILLORA_TRY_ASSIGN(text, text_of(answer));
  // Endpoints answer with the spaces and punctuation of their own.
  auto first = text.find_first_not_of(" \n");
  // For " hello \n" the first kept index is 1 and the last 5, which gives 5 characters. An answer
  // of nothing but spaces and newlines becomes an empty transcript, not an error.
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \n") - first + 1);
  return Transcript{text};
}

}  // namespace

ExternalEngine::ExternalEngine(TranscriptionUpstream upstream, std::string language, std::unique_ptr<SpeechEngine> live)
    : upstream_(std::move(upstream)), language_(std::move(language)), live_(std::move(live)) {}

// Waits until the calls still under way have run their callbacks, so what those callbacks refer to
// must outlive this engine.
ExternalEngine::~ExternalEngine() { drain(); }

void ExternalEngine::begin() {
  audio_.clear();
  if (live_) live_->begin();
}

void ExternalEngine::add(std::span<const std::int16_t> pcm) {
  audio_.insert(audio_.end(), pcm.begin(), pcm.end());
  if (live_) live_->add(pcm);
}

std::string ExternalEngine::partial() { return live_ ? live_->partial() : ""; }

// The callback runs on the call's own thread, and with several utterances under way their
// callbacks may come out of order.
void ExternalEngine::finish(Done done) {
  if (live_) live_->finish([](const Result<Transcript>&) {});  // its words were only the partials
  // Forgets calls that have ended, so the list does not grow with every utterance. A running one
  // must stay: destroying its future would block here until it ends.
  std::erase_if(calls_, [](const std::future<void>& call) {
    return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // The async policy is given because the default one may put the work off until somebody waits
  // for it.
  calls_.push_back(
      std::async(std::launch::async, [upstream = upstream_, language = language_, audio = std::move(audio_),
                                      done = std::move(done)] { done(transcribe(upstream, language, audio)); }));
  audio_.clear();
}

void ExternalEngine::drain() {
  for (auto& call : calls_) call.wait();
  calls_.clear();
}

}  // namespace quillora::service
