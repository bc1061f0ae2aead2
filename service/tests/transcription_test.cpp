// Live transcription over a real WebSocket: speech made by espeak-ng and
// streamed as 16 kHz float frames comes back as voice activity and a final
// transcript with its key words.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>

#include "service_process.h"

namespace quillora::service::testing {
namespace {

// A WebSocket client on its own main context, driven by the test thread.
class SocketClient {
 public:
  explicit SocketClient(const std::string& url) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    session_ = soup_session_new();
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(
        session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          auto* client = static_cast<SocketClient*>(self);
          client->connection_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          client->connecting_ = false;
          if (!client->connection_) return;
          g_signal_connect(client->connection_, "message", G_CALLBACK(on_message), self);
          g_signal_connect(client->connection_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                             static_cast<SocketClient*>(self)->closed_ = true;
                           }), self);
        },
        this);
    g_object_unref(message);
    wait_until([&] { return !connecting_; });
    EXPECT_NE(connection_, nullptr) << "cannot connect to " << url;
  }

  ~SocketClient() {
    if (connection_) {
      g_signal_handlers_disconnect_by_data(connection_, this);
      g_object_unref(connection_);
    }
    g_object_unref(session_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void send_samples(const std::vector<float>& samples) {
    soup_websocket_connection_send_binary(connection_, samples.data(), samples.size() * sizeof(float));
  }
  void send_text(const json& message) { soup_websocket_connection_send_text(connection_, message.dump().c_str()); }

  template <class Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  const std::vector<json>& messages() const { return messages_; }
  bool closed() const { return closed_; }
  bool has(const std::function<bool(const json&)>& match) const { return std::ranges::any_of(messages_, match); }

 private:
  static void on_message(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    static_cast<SocketClient*>(self)->messages_.push_back(json::parse(std::string(data, size), nullptr, false));
  }

  GMainContext* context_;
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* connection_ = nullptr;
  bool connecting_ = true;
  bool closed_ = false;
  std::vector<json> messages_;
};

class Transcription : public ::testing::Test {
 protected:
  explicit Transcription(ServiceProcess::Settings settings = {}) : service(std::move(settings)) {
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  }

  std::string token(const std::string& channel = "interviewer") {
    auto answer = service.call("GET", service.base() + "/api/response?sessionId=" + session + "&channel=" + channel, nullptr, key);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json_body()["user_token"];
  }

  std::string socket_url(const std::string& query) {
    return "ws://127.0.0.1:" + service.origin().substr(service.origin().rfind(':') + 1) +
           "/api/v2/companion/api/transcribe/stream?" + query;
  }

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
  SocketClient socket(socket_url("channel=interviewer&token=" + token() + "&lang=en&sessionId=" + session + "&earlyFinal=1"));
  ASSERT_TRUE(socket.wait_until([&] { return !socket.messages().empty(); }));
  EXPECT_EQ(socket.messages().front(), json({{"ready", true}}));

  auto samples = speech("what is a hash map");
  for (std::size_t at = 0; at < samples.size(); at += 341) {
    socket.send_samples({samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 341))});
  }
  auto is_final = [](const json& m) { return m.value("isFinal", false); };
  ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final); }));
  auto final = *std::ranges::find_if(socket.messages(), is_final);
  std::string text = final["text"];
  EXPECT_NE(text.find("hash"), std::string::npos) << text;
  EXPECT_NE(text.find("map"), std::string::npos) << text;
  for (const char* member : {"occurredAt", "utteranceId", "forced", "early", "decodeMs", "lowConfidence", "dropped"}) {
    EXPECT_TRUE(final.contains(member)) << member;
  }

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

  socket.send_text(json{{"type", "end"}, {"sessionEnded", true}});
  EXPECT_TRUE(socket.wait_until([&] { return socket.closed(); }));
  EXPECT_EQ(socket.messages().back()["type"], "end");
}

TEST_F(Transcription, RefusedStreamsSayWhy) {
  struct Case {
    std::string query;
    std::string error;
  };
  for (const auto& [query, error] : std::vector<Case>{
           {"channel=interviewer&token=forged.token.value", "unauthorized"},
           {"channel=candidate&token=" + token("interviewer") + "&sessionId=" + session, "unauthorized"},
           {"channel=interviewer&token=" + token() + "&lang=ru&sessionId=" + session, "stt_unavailable: no speech model for ru"},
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
      : Transcription(ServiceProcess::Settings{{"QUILLORA_SERVICE_NO_AUDIO_MS", "300"}, {"QUILLORA_SERVICE_AUDIO_STALL_MS", "300"}}) {}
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
