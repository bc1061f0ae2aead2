// Live transcription over a real WebSocket: speech made by espeak-ng and
// streamed as 16 kHz float frames comes back as voice activity and a final
// transcript with its key words.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>

#include "service_process.h"
#include "socket_client.h"

namespace quillora::service::testing {
namespace {

class Transcription : public ::testing::Test {
 protected:
  explicit Transcription(ServiceProcess::Settings settings = {}) : service(std::move(settings)) {
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  }

  std::string token(const std::string& channel = "interviewer") {
    return service.transcribe_token(key, session, channel);
  }
  std::string socket_url(const std::string& query) { return service.socket_url(query); }

  // The sentence as 16 kHz mono float samples, with a second of silence after it.
  std::vector<float> speech(const std::string& sentence) {
    auto wav = service.dir() / "speech.wav";
    auto raw = service.dir() / "speech.f32";
    auto command = "espeak-ng -v en-us+f2 -s 150 -w '" + wav.string() + "' '" + sentence + "' && sox '" + wav.string() +
                   "' -t raw -r 16000 -e floating-point -b 32 -c 1 '" + raw.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    samples.resize(samples.size() + 16000, 0.0f);
    return samples;
  }

  ServiceProcess service;
  std::string key;
  std::string session;
};

TEST_F(Transcription, ASpokenQuestionComesBackAsVoiceActivityAndAFinal) {
  SocketClient socket(
      socket_url("channel=interviewer&token=" + token() + "&lang=en&sessionId=" + session + "&earlyFinal=1"));
  ASSERT_TRUE(socket.wait_until([&] { return !socket.messages().empty(); }));
  EXPECT_EQ(socket.messages().front(), json({{"ready", true}}));

  auto samples = speech("what is a hash map");
  for (std::size_t at = 0; at < samples.size(); at += 341) {
    socket.send_samples({samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 341))});
  }
  auto is_final = [](const json& m) { return m.value("isFinal", false) && !m.value("early", false); };
  ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final); }));
  auto final = *std::ranges::find_if(socket.messages(), is_final);
  std::string text = final["text"];
  EXPECT_NE(text.find("hash"), std::string::npos) << text;
  EXPECT_NE(text.find("map"), std::string::npos) << text;
  for (const char* member : {"occurredAt", "utteranceId", "forced", "early", "decodeMs", "lowConfidence", "dropped"}) {
    EXPECT_TRUE(final.contains(member)) << member;
  }
  EXPECT_FALSE(final["lowConfidence"].get<bool>());

  std::vector<std::string> activity;
  for (const auto& message : socket.messages()) {
    if (message.contains("vad")) {
      activity.push_back(message["vad"]);
      EXPECT_EQ(message["utteranceId"], final["utteranceId"]);
      EXPECT_TRUE(message["silenceMs"].is_number() && message["audioMs"].is_number());
    }
  }
  ASSERT_FALSE(activity.empty());
  EXPECT_EQ(activity.front(), "speech_start");
  EXPECT_EQ(activity.back(), "speech_end");

  // The live pass's text went out early, at the pause before the end of speech.
  auto early = std::ranges::find_if(socket.messages(), [](const json& m) { return m.value("early", false); });
  ASSERT_NE(early, socket.messages().end());
  EXPECT_TRUE((*early)["isFinal"].get<bool>());
  EXPECT_EQ((*early)["utteranceId"], final["utteranceId"]);
  EXPECT_LT(early - socket.messages().begin(),
            std::ranges::find_if(socket.messages(), is_final) - socket.messages().begin());

  socket.send_text(json{{"type", "end"}, {"sessionEnded", true}});
  EXPECT_TRUE(socket.wait_until([&] { return socket.closed(); }));
  EXPECT_EQ(socket.messages().back()["type"], "end");

  // The session keeps the final (not the early one) for the meeting's record, searchable.
  auto events = service.call("GET", service.base() + "/api/sessions/" + session, nullptr, key).json_body()["events"];
  std::vector<json> transcripts;
  std::ranges::copy_if(events, std::back_inserter(transcripts),
                       [](const json& e) { return e["kind"] == "transcript"; });
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["content"], text);
  EXPECT_EQ(transcripts[0]["created_at"], final["occurredAt"]);
  EXPECT_EQ(transcripts[0]["decode_ms"], final["decodeMs"]);
  auto found = service.call("POST", service.base() + "/api/memory/search", json{{"query", "hash"}}, key).json_body();
  ASSERT_EQ(found["items"].size(), 1u) << found;
  EXPECT_EQ(found["items"][0]["event_id"], transcripts[0]["id"]);
  EXPECT_EQ(found["items"][0]["source"], "call_audio");
}

TEST_F(Transcription, RefusedStreamsSayWhy) {
  struct Case {
    std::string query;
    std::string error;
  };
  auto other_session =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, key).json_body()["id"];
  for (const auto& [query, error] : std::vector<Case>{
           {"channel=interviewer&token=forged.token.value", "unauthorized"},
           {"channel=interviewer&token=" + token() + "&sessionId=" + other_session.get<std::string>(), "unauthorized"},
           {"channel=candidate&token=" + token("candidate") + "&sessionId=" + other_session.get<std::string>(),
            "unauthorized"},
           {"channel=candidate&token=" + token("candidate"), "Candidate channel requires a session"},
           {"channel=candidate&token=" + token("interviewer") + "&sessionId=" + session, "unauthorized"},
           {"channel=interviewer&token=" + token() + "&lang=ru&sessionId=" + session,
            "stt_unavailable: no speech model for ru"},
       }) {
    SocketClient socket(socket_url(query));
    ASSERT_TRUE(socket.wait_until([&] { return socket.closed(); })) << query;
    ASSERT_FALSE(socket.messages().empty()) << query;
    EXPECT_EQ(socket.messages().front()["error"], error) << query;
  }
}

class QuietStreams : public Transcription {
 protected:
  QuietStreams()
      : Transcription(ServiceProcess::Settings{{"QUILLORA_SERVICE_NO_AUDIO_MS", "300"},
                                               {"QUILLORA_SERVICE_AUDIO_STALL_MS", "300"}}) {}
};

TEST_F(QuietStreams, NoFramesOrStoppedFramesEndTheStream) {
  SocketClient silent(socket_url("channel=interviewer&token=" + token() + "&sessionId=" + session));
  ASSERT_TRUE(silent.wait_until([&] { return silent.closed(); }, std::chrono::seconds(5)));
  EXPECT_EQ(silent.messages().back()["error"], "no_audio");

  SocketClient stalled(socket_url("channel=interviewer&token=" + token() + "&sessionId=" + session));
  stalled.send_samples(std::vector<float>(341, 0.0f));
  ASSERT_TRUE(stalled.wait_until([&] { return stalled.closed(); }, std::chrono::seconds(5)));
  EXPECT_EQ(stalled.messages().back()["error"], "audio_stalled");
}

}  // namespace
}  // namespace quillora::service::testing
