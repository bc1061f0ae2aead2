// Speech recognition through the real service, as the app uses it: interview
// questions spoken by espeak-ng and festival voices, clean and under pink noise
// at 20 dB SNR, streamed in real time over the transcription socket. Prints,
// per engine: the word error rate of each voice set, the real-time factor (the
// service's CPU over the audio's length), the time from the end of speech to
// the final, the time from the start of speech to the first partial, the
// sentences that got no final, and how many real-time streams one core keeps
// with finals under a second. Asserts nothing.
//
// STT_BENCH_BEFORE=<another build's quillora-service> adds its column beside this
// build's; STT_BENCH_EXTERNAL_URL (with _MODEL and _KEY) adds the external engine's.
// STT_BENCH_SENTENCES (10) sentences per voice set, of bench/stt/sentences.txt.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "../../service/tests/service_process.h"
#include "../../service/tests/socket_client.h"
#include "../../service/tests/spoken_audio.h"
#include "../private_directory.h"

namespace quillora::bench {
namespace {

using service::testing::ServiceProcess;
using service::testing::SocketClient;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kFrame = 320;  // 20 ms, as the app sends
constexpr double kGapS = 1.5;        // between sentences
// stream() stops listening when the audio ends, so this silence is the time the last sentence's
// final has to arrive.
constexpr double kTailS = 3.0;       // after the last one
constexpr double kSnrDb = 20;

// A variable set to an empty string counts as unset and gives the fallback.
std::string env(const char* name, std::string fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Lower-cases the text and splits it at everything but letters, digits and apostrophes, so case
// and punctuation cost no errors: "Don't stop." gives don't and stop, and "real-time" gives two
// words.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added space closes the last word, which would otherwise never be pushed.
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Word-level edit distance.
std::size_t edits(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  // One row of the distance table is enough. After round i, row[j] is the cost of turning the
  // first i reference words into the first j heard words; before the first round that is j
  // insertions.
  std::vector<std::size_t> row(hypothesis.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    // Keeps the previous round's value to the upper left, which the loop is about to overwrite.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      std::size_t up = row[j];
      // The cheapest of a missing word, an extra word, and a match or substitution. For "tell me
      // about" heard as "tell about" the row goes 0 1 2, then 1 0 1, then 2 1 1, then 3 2 1: one
      // error.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  // When nothing was heard the row has a single cell, which ends as the number of reference words,
  // so each one counts as an error.
  return row.back();
}

// A voice set: the sentences in one voice, one after another in one stream.
struct VoiceSet {
  std::string name;
  std::vector<float> audio;
  std::vector<std::pair<std::size_t, std::size_t>> speech;  // first and last voiced sample of each sentence
  std::vector<std::string> sentences;
};

struct Voice {
  std::string name;
  std::string command;  // writes the sentence (in $TEXT) to $WAV
};

const std::vector<Voice> kVoices = {
    {"espeak-ng en-us", "espeak-ng -v en-us -s 160 -w \"$WAV\" \"$TEXT\""},
    {"espeak-ng en-us+f3", "espeak-ng -v en-us+f3 -s 150 -w \"$WAV\" \"$TEXT\""},
    {"festival kal", "echo \"$TEXT\" | text2wave -eval '(voice_kal_diphone)' -o \"$WAV\""},
    {"festival slt", "echo \"$TEXT\" | text2wave -eval '(voice_cmu_us_slt_arctic_hts)' -o \"$WAV\""},
};

// Gives nothing if the command fails or its sound has no sample above the threshold. One such
// sentence drops the whole set, so a set that is returned has a speech entry for each sentence.
std::optional<VoiceSet> voice_set(const std::filesystem::path& dir, const Voice& voice,
                                  const std::vector<std::string>& sentences, bool noisy) {
  VoiceSet set{.name = voice.name + (noisy ? ", noise 20 dB" : ", clean"), .sentences = sentences};
  auto gap = static_cast<std::size_t>(kGapS * kRate);
  for (const auto& sentence : sentences) {
    auto wav = dir / "sentence.wav";
    // The command's own single quotes are closed and reopened around it.
    std::string quoted;
    for (char c : voice.command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The assignments put TEXT and WAV into the inner shell's environment, where the voice's
    // command expands them. The same wav file is written again for each sentence.
    auto command = "TEXT='" + sentence + "' WAV='" + wav.string() + "' sh -c '" + quoted + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    auto samples = service::testing::samples_of(wav);
    // Synthesisers leave near-silence at both ends of a file. The threshold finds where speech is
    // audible, so that delays are counted from there and not from the file's edges.
    auto loud = [](float x) { return std::abs(x) > 0.01f; };
    auto first = std::ranges::find_if(samples, loud);
    auto last = std::ranges::find_if(samples.rbegin(), samples.rend(), loud);
    if (first == samples.end()) return std::nullopt;
    // The gap goes in before the position is taken, so the first sentence also starts after 1.5 s
    // (24000 samples) of silence.
    set.audio.resize(set.audio.size() + gap, 0.0f);
    auto at = set.audio.size();
    // The second value is one past the last loud sample: with 10 samples and the last loud one at
    // index 6, rend - last is 7.
    set.speech.emplace_back(at + (first - samples.begin()), at + (samples.rend() - last));
    set.audio.insert(set.audio.end(), samples.begin(), samples.end());
  }
  set.audio.resize(set.audio.size() + static_cast<std::size_t>(kTailS * kRate), 0.0f);
  // Noise comes last and covers the gaps too. The speech marks were found on the clean samples,
  // where the threshold still separates speech from silence.
  if (noisy) set.audio = service::testing::in_noise(dir, set.audio, kSnrDb, 0);
  return set;
}

struct Heard {
  json message;
  Clock::time_point at;
};

// Streams the audio in real time over one socket; every message with its arrival time.
std::vector<Heard> stream(const std::string& url, const std::vector<float>& audio, Clock::time_point& began) {
  // Connecting happens before the clock starts, so the handshake is not part of any delay.
  SocketClient socket(url);
  std::vector<Heard> heard;
  // The size of heard is also the index of the next message to read, so each message is taken once
  // and stamped when this loop sees it.
  auto take = [&] {
    socket.wait_until([] { return false; }, std::chrono::milliseconds(1));  // one turn of its loop
    while (heard.size() < socket.messages().size()) heard.push_back({socket.messages()[heard.size()], Clock::now()});
  };
  began = Clock::now();
  for (std::size_t at = 0; at < audio.size(); at += kFrame) {
    // Each frame is due by its distance from the start, not from the frame before, so small delays
    // do not add up. Sample 1600 is due 100 ms after the start.
    auto due = began + std::chrono::microseconds(at * 1'000'000 / kRate);
    while (Clock::now() < due) take();
    // The last frame may be shorter than kFrame; the minimum keeps its end inside the audio.
    socket.send_samples({audio.begin() + static_cast<std::ptrdiff_t>(at),
                         audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + kFrame))});
  }
  take();
  return heard;
}

// Negative when the second time is the earlier one, as for a final that arrives before the
// sentence's last voiced sample.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// final_s runs from the end of a sentence's speech and partial_s from its start. A sentence
// without a final adds no time to final_s, so its median has to be read together with
// without_final.
struct Outcome {
  std::size_t errors = 0, reference_words = 0;
  std::vector<double> final_s, partial_s;
  std::size_t sentences = 0, without_final = 0;
};

// Ties each utterance to the sentence its speech started in, and scores them.
void score(const VoiceSet& set, const std::vector<Heard>& heard, Clock::time_point began, Outcome& outcome) {
  // The moment a sample was due to be sent, by the same formula that stream() paces itself with.
  auto time_of = [&](std::size_t sample) { return began + std::chrono::microseconds(sample * 1'000'000 / kRate); };
  // The last sentence that starts no more than 300 ms after the given time. With starts at 1.5 s
  // and 6.0 s, an event at 5.8 s belongs to the second and one at 5.6 s to the first. Anything
  // before the first start also goes to the first.
  auto sentence_of = [&](Clock::time_point at) {
    std::size_t index = 0;
    for (std::size_t i = 0; i < set.speech.size(); ++i) {
      if (at >= time_of(set.speech[i].first) - std::chrono::milliseconds(300)) index = i;
    }
    return index;
  };
  std::map<std::string, std::size_t> utterance_sentence;
  std::vector<std::string> hypotheses(set.sentences.size());
  std::vector<std::optional<Clock::time_point>> last_final(set.sentences.size()), first_partial(set.sentences.size());
  for (const auto& [message, at] : heard) {
    // The sentence is fixed when speech starts, so a final that arrives while the next sentence is
    // already playing is still credited to the right one.
    if (message.value("vad", "") == "speech_start") utterance_sentence[message["utteranceId"]] = sentence_of(at);
    if (!message.contains("text") || message.value("early", false)) continue;
    // Text of an utterance whose start was not seen cannot be placed, so it is left out.
    auto found = utterance_sentence.find(message.value("utteranceId", ""));
    if (found == utterance_sentence.end()) continue;
    auto sentence = found->second;
    if (!message.value("isFinal", false)) {
      if (!first_partial[sentence]) first_partial[sentence] = at;
      continue;
    }
    // A dropped final gives neither words nor a time. A sentence with no other final counts as
    // having none.
    if (message.value("dropped", false)) continue;
    // A pause can split a sentence into several utterances. Their texts are joined in order of
    // arrival, and the time kept is that of the last one.
    hypotheses[sentence] += " " + message["text"].get<std::string>();
    last_final[sentence] = at;
  }
  for (std::size_t i = 0; i < set.sentences.size(); ++i) {
    auto reference = words(set.sentences[i]);
    // A sentence without a final has an empty hypothesis here, so all its words count as errors.
    outcome.errors += edits(reference, words(hypotheses[i]));
    outcome.reference_words += reference.size();
    ++outcome.sentences;
    if (!last_final[i]) {
      ++outcome.without_final;
    } else {
      outcome.final_s.push_back(seconds_between(time_of(set.speech[i].second), *last_final[i]));
    }
    if (first_partial[i]) outcome.partial_s.push_back(seconds_between(time_of(set.speech[i].first), *first_partial[i]));
  }
}

// Takes a copy because it sorts. For an even count it gives the upper of the two middle values (3
// for 1, 2, 3, 4), and NAN for none.
double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::ranges::sort(values);
  return values[values.size() / 2];
}
double maximum(const std::vector<double>& values) { return values.empty() ? NAN : *std::ranges::max_element(values); }

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the split
  // starts after the last one. Skipping two characters lands on field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // The counter follows the field numbers of /proc's stat, where 14 and 15 are the user and system
  // ticks. At 100 ticks a second, 250 ticks are 2.5 s.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Engine {
  std::string name;
  std::string binary;
  ServiceProcess::Settings settings;
};

// wer has one entry per voice set, in the order of the sets; the table in run() looks them up by
// that index.
struct Figures {
  std::vector<double> wer;  // per voice set
  double real_time_factor = 0;
  Outcome all;
  int streams_per_core = 0;
};

std::string socket_url(ServiceProcess& service, const std::string& key, const std::string& session) {
  return service.socket_url("channel=interviewer&lang=en&token=" + service.transcribe_token(key, session) +
                            "&sessionId=" + session);
}

// Streams at once, the service held to one core, until finals stop coming within a second (median) or some are missing.
int streams_per_core(const Engine& engine, const VoiceSet& set) {
  // The last count that passed. The search stops at the first failure or after 8 streams, so a
  // result of 8 means at least 8.
  int sustained = 0;
  for (int streams = 1; streams <= 8; ++streams) {
    // A fresh service for each count, so nothing left over from the round before weighs on the
    // next.
    ServiceProcess service(engine.settings, engine.binary);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(service.pid(), sizeof one, &one);  // the threads it starts inherit it
    auto key = service.login();
    std::string session = service.call("POST", service.base() + "/api/sessions", json::object(), key).json_body()["id"];
    std::vector<std::string> urls;
    // The URLs, each with its own token, are made before any thread starts, so the streams begin
    // without waiting for these requests.
    for (int i = 0; i < streams; ++i) urls.push_back(socket_url(service, key, session));
    // Sized in full beforehand: each thread writes only its own element, so no lock is needed as
    // long as the vector does not grow while they run.
    std::vector<Outcome> outcomes(static_cast<std::size_t>(streams));
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i) {
      threads.emplace_back([&, i] {
        // The fourth stream starts 411 ms after the first, so the sentences do not all end at the
        // same moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * i));  // not all in step
        Clock::time_point began;
        auto heard = stream(urls[static_cast<std::size_t>(i)], set.audio, began);
        score(set, heard, began, outcomes[static_cast<std::size_t>(i)]);
      });
    }
    for (auto& thread : threads) thread.join();
    // Only the delays and the missing finals are merged, as they alone decide whether this count
    // passes; word errors under load are not judged.
    Outcome all;
    for (const auto& outcome : outcomes) {
      all.final_s.insert(all.final_s.end(), outcome.final_s.begin(), outcome.final_s.end());
      all.without_final += outcome.without_final;
    }
    std::printf(
        "  %-22s %d stream(s) on one core: end of speech to final median %.2f s, max %.2f s, %zu without final\n",
        engine.name.c_str(), streams, median(all.final_s), maximum(all.final_s), all.without_final);
    std::fflush(stdout);
    // The comparison is negated so that NAN, the median of no finals at all, also stops the
    // search.
    if (all.without_final > 0 || !(median(all.final_s) < 1.0)) break;
    sustained = streams;
  }
  return sustained;
}

// Plays the sets one after another, each in real time against a service of its own, then measures
// how many streams the engine sustains with the separate load set.
Figures measure(const Engine& engine, const std::vector<VoiceSet>& sets, const VoiceSet& load) {
  Figures figures;
  double audio_s = 0;
  for (const auto& set : sets) {
    ServiceProcess service(engine.settings, engine.binary);
    auto key = service.login();
    std::string session = service.call("POST", service.base() + "/api/sessions", json::object(), key).json_body()["id"];
    // Read after sign-in and session set-up, so the service's start and the password check are not
    // charged to recognition.
    auto cpu_before = cpu_seconds(service.pid());
    Clock::time_point began;
    auto heard = stream(socket_url(service, key, session), set.audio, began);
    // Holds a sum of CPU seconds during the loop and becomes a ratio only in the division after
    // it: 12 s of CPU for 60 s of audio gives 0.200.
    figures.real_time_factor += cpu_seconds(service.pid()) - cpu_before;
    audio_s += static_cast<double>(set.audio.size()) / kRate;
    Outcome outcome;
    score(set, heard, began, outcome);
    // 4 errors in 80 reference words give 5.0 %. Extra words count as errors too, so the rate can
    // pass 100 %.
    figures.wer.push_back(100.0 * static_cast<double>(outcome.errors) / static_cast<double>(outcome.reference_words));
    std::printf("  %-22s %-32s WER %5.1f %%  final median %.2f s  no final %zu/%zu\n", engine.name.c_str(),
                set.name.c_str(), figures.wer.back(), median(outcome.final_s), outcome.without_final,
                outcome.sentences);
    std::fflush(stdout);
    auto& all = figures.all;
    all.final_s.insert(all.final_s.end(), outcome.final_s.begin(), outcome.final_s.end());
    all.partial_s.insert(all.partial_s.end(), outcome.partial_s.begin(), outcome.partial_s.end());
    all.sentences += outcome.sentences;
    all.without_final += outcome.without_final;
  }
  figures.real_time_factor /= audio_s;
  figures.streams_per_core = streams_per_core(engine, load);
  return figures;
}

int run() {
  PrivateDirectory dir;
  if (!dir) return 1;
  std::ifstream list(std::filesystem::path(STT_BENCH_DIR) / "sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) sentences.push_back(line);
  }
  // The minimum only ever shortens the list: asking for 10 with 7 in the file keeps 7 and adds no
  // empty sentences.
  sentences.resize(std::min(sentences.size(), static_cast<std::size_t>(std::stoul(env("STT_BENCH_SENTENCES", "10")))));

  std::vector<VoiceSet> sets;
  for (const auto& voice : kVoices) {
    for (bool noisy : {false, true}) {
      if (auto set = voice_set(dir.path(), voice, sentences, noisy)) {
        sets.push_back(std::move(*set));
      } else {
        std::printf("(%s is not installed: left out)\n", voice.name.c_str());
      }
    }
  }
  if (sets.empty()) return 1;
  // The load of several calls at once: a few sentences in the first voice that is there.
  std::vector<std::string> few(sentences.begin(),
                               sentences.begin() + std::min<std::ptrdiff_t>(6, std::ssize(sentences)));
  // The load is at most six sentences without noise, which keeps each round of the search short,
  // since a round lasts as long as its audio.
  auto load = voice_set(dir.path(), kVoices.front(), few, false);
  if (!load) return 1;

  std::vector<Engine> engines;
  // Goes in first, so its column stands to the left of this build's. The two differ only in the
  // binary they run.
  if (auto before = env("STT_BENCH_BEFORE"); !before.empty()) engines.push_back({"pocketsphinx before", before, {}});
  engines.push_back({"pocketsphinx", QUILLORA_SERVICE_BINARY, {}});
  if (auto url = env("STT_BENCH_EXTERNAL_URL"); !url.empty()) {
    engines.push_back({"external",
                       QUILLORA_SERVICE_BINARY,
                       {{"QUILLORA_STT_EN", "external"},
                        {"QUILLORA_STT_URL", url},
                        {"QUILLORA_STT_MODEL", env("STT_BENCH_EXTERNAL_MODEL", "whisper-1")},
                        {"QUILLORA_STT_KEY", env("STT_BENCH_EXTERNAL_KEY")}}});
  } else {
    std::printf("(no external engine: set STT_BENCH_EXTERNAL_URL to measure one)\n");
  }

  std::printf("speech recognition, %zu sentences per voice set, streamed in real time\n", sentences.size());
  std::vector<Figures> figures;
  // Engines are measured in turn, so they do not compete for the processor. The results keep the
  // order of engines, which the column headings rely on.
  for (const auto& engine : engines) figures.push_back(measure(engine, sets, *load));

  std::printf("\n%-44s", "");
  for (const auto& engine : engines) std::printf(" %20s", engine.name.c_str());
  // Prints the label and one cell per engine. The line break comes first, so the table needs a
  // closing one after its last row.
  auto row = [&](const std::string& label, auto value) {
    std::printf("\n%-44s", label.c_str());
    for (const auto& f : figures) std::printf(" %20s", value(f).c_str());
  };
  // Formats one number for a cell. A median or maximum of no values shows as nan.
  auto text = [](const char* format, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer);
  };
  for (std::size_t i = 0; i < sets.size(); ++i) {
    row("WER " + sets[i].name, [&](const Figures& f) { return text("%.1f %%", f.wer[i]); });
  }
  row("real-time factor (service CPU / audio)", [&](const Figures& f) { return text("%.3f", f.real_time_factor); });
  row("end of speech to final, median", [&](const Figures& f) { return text("%.2f s", median(f.all.final_s)); });
  row("end of speech to final, max", [&](const Figures& f) { return text("%.2f s", maximum(f.all.final_s)); });
  row("start of speech to first partial, median",
      [&](const Figures& f) { return text("%.2f s", median(f.all.partial_s)); });
  row("sentences without a final",
      [&](const Figures& f) { return std::to_string(f.all.without_final) + "/" + std::to_string(f.all.sentences); });
  row("real-time streams one core keeps < 1 s", [&](const Figures& f) { return std::to_string(f.streams_per_core); });
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace quillora::bench

int main() { return quillora::bench::run(); }
