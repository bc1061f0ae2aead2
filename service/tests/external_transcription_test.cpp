// The external engine: each utterance goes to an OpenAI-compatible
// transcription endpoint (a stand-in on loopback) as a multipart WAV, and its
// answer comes back as the final; a failed call is tried once more, then
// reported on the socket, which stays open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "stand_in_transcriber.h"
#include "temp_dir.h"
#include "transcription_fixture.h"

namespace quillora::service::testing {
namespace {

// Reads from the highest byte down, shifting the value by eight bits each time. Bytes 80 3E give
// 0x3E = 62, then 62 * 256 + 128 = 16000. The cast matters where char is signed: a byte such as
// 0x80 would otherwise widen to a negative number and set all the higher bits. The size may be at
// most 4, and the caller must make sure the bytes exist.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Holds the endpoint in a base class so that it is built before TranscriptionFixture, whose
// constructor needs its URL. As a plain member of the test class it would be built only after both
// bases. It is also destroyed after the fixture.
struct WithEndpoint {
  StandInTranscriber endpoint;
};

class ExternalTranscription : protected WithEndpoint, public TranscriptionFixture {
 protected:
  // All three language choices go to the external engine, so a test picks one through the socket's
  // query alone. The one-second timeout keeps the case with no answer in time short.
  ExternalTranscription()
      : TranscriptionFixture(ServiceProcess::Settings{{"QUILLORA_STT_URL", endpoint.base_url()},
                                                      {"QUILLORA_STT_MODEL", "test-whisper"},
                                                      {"QUILLORA_STT_KEY", "sk-stt-secret"},
                                                      {"QUILLORA_STT_TIMEOUT_S", "1"},
                                                      {"QUILLORA_STT_EN", "external"},
                                                      {"QUILLORA_STT_RU", "external"},
                                                      {"QUILLORA_STT_AUTO", "external"}}) {}
};

TEST_F(ExternalTranscription, EachUtteranceGoesOutAsAWavWithTheModelAndLanguage) {
  struct Case {
    std::string query;
    std::string language;  // empty: none sent
    bool partials;         // English ones come from the embedded engine meanwhile
  };
  auto samples = speech("what is a hash map");
  for (const auto& c : std::vector<Case>{{"&lang=ru", "ru", false}, {"&lang=en", "en", true}, {"", "", false}}) {
    // The endpoint keeps its requests across the loop, so each case counts from where the last one
    // ended.
    auto before = endpoint.received().size();
    SocketClient socket(interviewer_url(c.query));
    send(socket, samples);
    ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final); })) << c.query;
    auto final = finals(socket).front();
    EXPECT_EQ(final["text"], "What is a hash map?") << c.query;
    EXPECT_FALSE(final["dropped"].get<bool>());
    EXPECT_TRUE(final["decodeMs"].is_number());
    // Partials are messages with text that are not final. They are expected only for English; for
    // Russian and for no language, one would be an error.
    EXPECT_EQ(socket.has([](const json& m) { return m.contains("text") && !m["isFinal"]; }), c.partials) << c.query;
    EXPECT_TRUE(socket.has([](const json& m) { return m.value("vad", "") == "speech_end"; })) << c.query;

    auto received = endpoint.received();
    // Fatal, because the next line reads the last request. Exactly one more also shows that a good
    // answer is not asked for twice.
    ASSERT_EQ(received.size(), before + 1) << c.query;
    const auto& request = received.back();
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.authorization, "Bearer sk-stt-secret");
    EXPECT_TRUE(request.content_type.starts_with("multipart/form-data")) << request.content_type;
    EXPECT_EQ(request.parts.at("model").body, "test-whisper");
    EXPECT_EQ(request.parts.at("response_format").body, "json");
    auto language = request.parts.find("language");
    // A missing language part reads as empty here, which matches the case that sends none.
    EXPECT_EQ(language == request.parts.end() ? "" : language->second.body, c.language) << c.query;

    const auto& file = request.parts.at("file");
    EXPECT_EQ(file.filename, "utterance.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    // The checks below read the 44 bytes of header and subtract 44 from an unsigned size, so a
    // shorter file must stop the test here.
    ASSERT_GT(file.body.size(), 44u);
    EXPECT_EQ(file.body.substr(0, 4), "RIFF");
    // Skips bytes 4 to 7, which hold the RIFF size, and checks the two tags that follow them.
    EXPECT_EQ(file.body.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little_endian(file.body, 20, 2), 1u);  // PCM
    EXPECT_EQ(little_endian(file.body, 22, 2), 1u);  // mono
    EXPECT_EQ(little_endian(file.body, 24, 4), 16000u);
    EXPECT_EQ(little_endian(file.body, 34, 2), 16u);
    EXPECT_EQ(file.body.substr(36, 4), "data");
    // The data size in the header must cover exactly the bytes after it; otherwise a reader would
    // cut the sound short or run past its end.
    EXPECT_EQ(little_endian(file.body, 40, 4), file.body.size() - 44);
    // The utterance, not the whole stream: the words, a little before them and the silence that ended them.
    double seconds = (file.body.size() - 44) / 32000.0;
    // Takes one second, 16000 samples, off the stream before turning it into seconds. The file's
    // length above is divided by 32000, being 16000 samples of two bytes each.
    double spoken_s = static_cast<double>(samples.size() - 16000) / 16000;
    // With 40000 samples sent, spoken_s is 24000 / 16000 = 1.5, so the file must last between 1.2
    // and 2.5 seconds.
    EXPECT_GT(seconds, spoken_s * 0.8) << c.query;
    EXPECT_LT(seconds, spoken_s + 1.0) << c.query;
  }
}

TEST_F(ExternalTranscription, AFailedCallIsTriedOnceMoreThenReportedWithoutEndingTheStream) {
  using Answer = StandInTranscriber::Answer;
  struct Case {
    std::string name;
    // The endpoint's answers in order, one for each request the case expects, except that an
    // accepted retry falls through to the usual answer.
    std::vector<Answer> script;
    std::string error;  // empty: the final arrives
    std::size_t requests;
  };
  auto samples = speech("what is a hash map");
  // Server errors and timeouts are tried again, and the second answer is the one reported: 500
  // then 503 gives 503. A 401 or an answer without text is final after one request. The 3000 ms
  // delay outlasts the one-second timeout on both tries.
  for (const auto& c : std::vector<Case>{
           {"a failure, then the answer", {{.status = 500}}, "", 2},
           {"two failures", {{.status = 500}, {.status = 503}}, "the transcription endpoint answered 503", 2},
           {"a refusal",
            {{.status = 401, .body = "{\"error\":\"bad key\"}"}},
            "the transcription endpoint answered 401",
            1},
           {"an answer without text", {{.body = "{}"}}, "the transcription endpoint gave no text", 1},
           {"no answer in time", {{.delay_ms = 3000}, {.delay_ms = 3000}}, "*", 2},
       }) {
    endpoint.script(c.script);
    auto before = endpoint.received().size();
    SocketClient socket(interviewer_url("&lang=ru"));
    send(socket, samples);
    auto failed = [](const json& m) { return m.contains("error"); };
    // Waits for either outcome, so a case that ends the wrong way fails at the checks below with
    // its name instead of running into the wait's limit.
    ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final) || socket.has(failed); })) << c.name;
    EXPECT_TRUE(socket.wait_until([&] { return endpoint.received().size() == before + c.requests; })) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(finals(socket).front()["text"], "What is a hash map?") << c.name;
      continue;
    }
    EXPECT_FALSE(socket.has(is_final)) << c.name;
    auto error = *std::ranges::find_if(socket.messages(), failed);
    EXPECT_EQ(error["code"], "transcription_failed") << c.name;
    std::string text = error["error"];
    // The star accepts any wording after the prefix, since the text for a timeout is not fixed
    // here.
    EXPECT_TRUE(c.error == "*" ? text.starts_with("transcription_failed: ")
                               : text == "transcription_failed: " + c.error)
        << c.name << ": " << text;
    // The error reaches the client, so it must not carry the endpoint's key.
    EXPECT_EQ(text.find("sk-stt-secret"), std::string::npos);
    EXPECT_FALSE(socket.closed()) << c.name;
  }
}

// Starts the real binary through the shell with one bad setting each time, and checks its exit
// status and the first line it writes to stderr.
TEST(ServiceSettings, ASettingItCannotUseStopsTheServiceAtStart) {
  struct Case {
    std::string environment;
    std::string error;
  };
  quillora::testing::TempDir dir;
  for (const auto& c : std::vector<Case>{
           {"QUILLORA_STT_RU=pocketsphinx", "QUILLORA_STT_RU: PocketSphinx has no Russian model"},
           {"QUILLORA_STT_EN=external", "QUILLORA_STT_EN=external needs QUILLORA_STT_URL"},
           {"QUILLORA_STT_AUTO=whisper", "QUILLORA_STT_AUTO is one of pocketsphinx, external, none"},
           {"QUILLORA_STT_TIMEOUT_S=soon", "QUILLORA_STT_TIMEOUT_S must be a positive whole number"},
           {"QUILLORA_SERVICE_PORT=70000", "QUILLORA_SERVICE_PORT must be a port number (1-65535)"},
           {"QUILLORA_SERVICE_PORT=http", "QUILLORA_SERVICE_PORT must be a positive whole number"},
       }) {
    auto errors = dir.path() / "stderr";
    // env -u drops an inherited endpoint URL; with one set, the case of external without a URL
    // would be a valid configuration. The --port 0 flag does not excuse a bad
    // QUILLORA_SERVICE_PORT: it is still refused.
    auto command = "env -u QUILLORA_STT_URL " + c.environment + " " + QUILLORA_SERVICE_BINARY + " --port 0 --data '" +
                   (dir.path() / "data").string() + "' 2>'" + errors.string() + "'";
    // Blocks until the process ends, so a service that accepted the setting and went on serving
    // would hold the test here.
    int status = std::system(command.c_str());
    // The shell passes on the status of its last command, so 2 is the service's own exit code.
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.environment;
    std::ifstream file(errors);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, c.error);
  }
}

}  // namespace
}  // namespace quillora::service::testing
