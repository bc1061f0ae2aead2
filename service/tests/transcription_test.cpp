// Live transcription over a real WebSocket: speech made by espeak-ng and
// streamed as 16 kHz float frames comes back as voice activity and a final
// transcript with its key words.
#include <gtest/gtest.h>

#include <set>

#include "transcription_fixture.h"

namespace quillora::service::testing {
namespace {

// Takes over the fixture's constructor so that the classes below can hand it their own settings.
class Transcription : public TranscriptionFixture {
 protected:
  using TranscriptionFixture::TranscriptionFixture;
};

// Follows one utterance all the way: the messages on the socket, the event kept in the session,
// and the hit in the memory search. The utteranceId links the messages, and the event's id links
// the last two.
TEST_F(Transcription, ASpokenQuestionComesBackAsVoiceActivityAndAFinal) {
  SocketClient socket(interviewer_url("&lang=en&earlyFinal=1"));
  // Waits before sending any audio, so the ready message is seen to come without it.
  ASSERT_TRUE(socket.wait_until([&] { return !socket.messages().empty(); }));
  EXPECT_EQ(socket.messages().front(), json({{"ready", true}}));

  send(socket, speech("what is a hash map"));
  // is_final passes over early finals, so this wait goes on until the settled one. The second of
  // silence that speech() appends gives the utterance its end.
  ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final); }));
  auto final = finals(socket).front();
  std::string text = final["text"];
  EXPECT_NE(text.find("hash"), std::string::npos) << text;
  EXPECT_NE(text.find("map"), std::string::npos) << text;
  for (const char* member : {"occurredAt", "utteranceId", "forced", "early", "decodeMs", "lowConfidence", "dropped"}) {
    EXPECT_TRUE(final.contains(member)) << member;
  }
  EXPECT_FALSE(final["lowConfidence"].get<bool>());
  EXPECT_FALSE(final["forced"].get<bool>());

  std::vector<std::string> activity;
  for (const auto& message : socket.messages()) {
    if (message.contains("vad")) {
      activity.push_back(message["vad"]);
      // One id for all activity means that the sentence was not split into several utterances.
      EXPECT_EQ(message["utteranceId"], final["utteranceId"]);
      EXPECT_TRUE(message["silenceMs"].is_number() && message["audioMs"].is_number());
    }
  }
  ASSERT_FALSE(activity.empty());
  // Only the two ends are fixed; other activity may come between them.
  EXPECT_EQ(activity.front(), "speech_start");
  EXPECT_EQ(activity.back(), "speech_end");

  // The live pass's text went out early, at the pause before the end of speech.
  auto early = std::ranges::find_if(socket.messages(), [](const json& m) { return m.value("early", false); });
  // Has to be an ASSERT, as the iterator is dereferenced next.
  ASSERT_NE(early, socket.messages().end());
  EXPECT_TRUE((*early)["isFinal"].get<bool>());
  EXPECT_EQ((*early)["utteranceId"], final["utteranceId"]);
  EXPECT_LT(early - socket.messages().begin(),
            std::ranges::find_if(socket.messages(), is_final) - socket.messages().begin());

  socket.send_text(json{{"type", "end"}, {"sessionEnded", true}});
  // The close is waited for, so the list is complete and its last entry can be checked.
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
  // Given once the speech had begun (ISO times, compared to the second).
  EXPECT_GE(transcripts[0]["final_at"].get<std::string>().substr(0, 19),
            final["occurredAt"].get<std::string>().substr(0, 19));
  auto found = service.call("POST", service.base() + "/api/memory/search", json{{"query", "hash"}}, key).json_body();
  ASSERT_EQ(found["items"].size(), 1u) << found;
  EXPECT_EQ(found["items"][0]["event_id"], transcripts[0]["id"]);
  EXPECT_EQ(found["items"][0]["source"], "call_audio");
}

// The socket itself opens in every case; the refusal comes as a message with an error, followed by
// the close.
TEST_F(Transcription, RefusedStreamsSayWhy) {
  struct Case {
    std::string query;
    std::string error;
  };
  // Belongs to the same user, but the tokens below are made for the fixture's session. Pairing
  // them with this id must fail even though both are genuine.
  auto other_session =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, key).json_body()["id"];
  // The list, with its tokens, is built in full before the first socket opens, and it lives until
  // the loop ends.
  for (const auto& [query, error] : std::vector<Case>{
           {"channel=interviewer&token=forged.token.value", "unauthorized"},
           {"channel=interviewer&token=" + token() + "&sessionId=" + other_session.get<std::string>(), "unauthorized"},
           {"channel=candidate&token=" + token("candidate") + "&sessionId=" + other_session.get<std::string>(),
            "unauthorized"},
           {"channel=candidate&token=" + token("candidate"), "Candidate channel requires a session"},
           {"channel=candidate&token=" + token("interviewer") + "&sessionId=" + session, "unauthorized"},
           {"channel=interviewer&token=" + token() + "&lang=ru&sessionId=" + session,
            "stt_unavailable: no speech engine for ru"},
           {"channel=interviewer&token=" + token() + "&lang=de&sessionId=" + session,
            "stt_unavailable: no speech engine for de"},
       }) {
    // Made inside the loop, so each client is gone before the next one takes over as the thread's
    // default context.
    SocketClient socket(socket_url(query));
    ASSERT_TRUE(socket.wait_until([&] { return socket.closed(); })) << query;
    ASSERT_FALSE(socket.messages().empty()) << query;
    // The error is the first message, so no ready message went out before the refusal.
    EXPECT_EQ(socket.messages().front()["error"], error) << query;
  }
}

TEST_F(Transcription, SpeechInSteadyNoiseEndsWithAFinal) {
  // At 20 dB the noise has a tenth of the speech's level, measured over its non-zero samples. The
  // 2.0 second lead is 32000 samples, heard before the first word.
  SocketClient socket(interviewer_url("&lang=en"));
  // Two seconds of the noise alone first, and a second of it after the words.
  send(socket, in_noise(service.dir(), speech("what is a hash map"), 20, 2.0));
  ASSERT_TRUE(socket.wait_until([&] { return socket.has(is_final); }));
  std::vector<json> heard;
  // A final marked as dropped does not count as heard; exactly one other must remain.
  std::ranges::copy_if(finals(socket), std::back_inserter(heard), [](const json& m) { return !m["dropped"]; });
  ASSERT_EQ(heard.size(), 1u) << socket.messages().back();
  EXPECT_FALSE(heard[0]["forced"].get<bool>());
  EXPECT_NE(heard[0]["text"].get<std::string>().find("hash"), std::string::npos) << heard[0];
}

// The limit of 1200 ms is 19200 samples. The test's fifteen words, spoken at 150 a minute, take
// about six seconds, so the limit is passed several times.
class LongSpeech : public Transcription {
 protected:
  LongSpeech() : Transcription(ServiceProcess::Settings{{"QUILLORA_STT_MAX_UTTERANCE_MS", "1200"}}) {}
};

TEST_F(LongSpeech, SpeechPastTheLongestUtteranceIsCutWithForcedFinalsAndGoesOn) {
  SocketClient socket(interviewer_url("&lang=en"));
  send(socket, speech("tell me about a time you disagreed with your manager and how you resolved it"));
  // Sent right behind the samples. Waiting for the close, not for a first final, lets every piece
  // arrive before they are counted.
  socket.send_text(json{{"type", "end"}, {"sessionEnded", true}});
  ASSERT_TRUE(socket.wait_until([&] { return socket.closed(); }));
  auto pieces = finals(socket);
  ASSERT_GE(pieces.size(), 2u);
  // Checked on the first piece alone, as the last one may end on its own in the silence.
  EXPECT_TRUE(pieces.front()["forced"].get<bool>());
  EXPECT_FALSE(pieces.front()["text"].get<std::string>().empty());
  std::set<std::string> utterances;
  for (const auto& piece : pieces) utterances.insert(piece["utteranceId"]);
  EXPECT_EQ(utterances.size(), pieces.size());  // each piece is an utterance of its own, with its final
  // Each cut must open a new utterance with its own speech_start, so starts and finals are equal
  // in number. The cast matches the signed count.
  EXPECT_EQ(
      std::ranges::count_if(socket.messages(), [](const json& m) { return m.value("vad", "") == "speech_start"; }),
      static_cast<long>(pieces.size()));
}

// Both limits are cut to 300 ms, so the streams can end well within the five seconds the test
// allows.
class QuietStreams : public Transcription {
 protected:
  QuietStreams()
      : Transcription(ServiceProcess::Settings{{"QUILLORA_SERVICE_NO_AUDIO_MS", "300"},
                                               {"QUILLORA_SERVICE_AUDIO_STALL_MS", "300"}}) {}
};

TEST_F(QuietStreams, NoFramesOrStoppedFramesEndTheStream) {
  // Nothing is sent on this socket, which sets it apart from the one below. It is still alive when
  // that one is made, and as locals they end in reverse order, as SocketClient requires.
  SocketClient silent(socket_url("channel=interviewer&token=" + token() + "&sessionId=" + session));
  ASSERT_TRUE(silent.wait_until([&] { return silent.closed(); }, std::chrono::seconds(5)));
  EXPECT_EQ(silent.messages().back()["error"], "no_audio");

  SocketClient stalled(socket_url("channel=interviewer&token=" + token() + "&sessionId=" + session));
  // One frame of zeros, about 21 ms of sound. Silence still counts as audio received, so the error
  // changes from no_audio to audio_stalled.
  stalled.send_samples(std::vector<float>(341, 0.0f));
  ASSERT_TRUE(stalled.wait_until([&] { return stalled.closed(); }, std::chrono::seconds(5)));
  EXPECT_EQ(stalled.messages().back()["error"], "audio_stalled");
}

}  // namespace
}  // namespace quillora::service::testing
