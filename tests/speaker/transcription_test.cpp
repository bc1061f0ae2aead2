// The native transcription streams against a simulated service and clock:
// the page's connect handshake, buffering, reconnects, the service's errors,
// and what the streams do to the frames (pause, gaps, echo, quiet).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "speaker/stream_backend_sim.h"
#include "speaker/transcription.h"

namespace quillora::speaker {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Host and port match the extra origin given to the fixture's HttpScope, which is listed as http
// while this address is ws.
constexpr auto kUrl = "ws://127.0.0.1:9000/api/transcribe/stream?channel=interviewer&token=t";

// The same arguments give the same samples, so a test can build the frame again and compare it
// with what was sent.
std::vector<float> tone(std::size_t samples, float amplitude = 0.3f) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
  return out;
}

// The seed decides the samples. Frames from different seeds have nothing in common, which the
// order and echo checks rely on.
std::vector<float> noise(std::size_t samples, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::vector<float> out(samples);
  for (auto& sample : out) sample = uniform(engine);
  return out;
}

// Compares with exactly zero: a frame that was merely turned down would not pass as silence.
bool all_zero(const std::vector<float>& frame) {
  return std::ranges::all_of(frame, [](float sample) { return sample == 0.0f; });
}

// Plays both the page and the captures. Events sent to the page collect in `events`; a test
// answers a "connect" event with connect() or refuse(), quoting its connection number, and feeds
// audio through system_frame() and microphone_frame(). Time moves only through backend->advance().
class TranscriptionTest : public ::testing::Test {
 protected:
  TranscriptionTest()
      : backend(std::make_shared<SimStreamBackend>()),
        transcription(
            backend, shell::HttpScope("quillora.example", {"http://127.0.0.1:9000"}),
            [this](const std::string& window, json payload) {
              EXPECT_EQ(window, "main");
              // Zero jitter in the timings below makes each reconnect delay exact, so tests can
              // check for it to the millisecond.
              events.push_back(std::move(payload));
            },
            TranscriptionTimings{.stream = {.backoff_jitter = 0}}) {}

  // The kinds of the events so far, states written as "state:open".
  std::vector<std::string> kinds(std::string_view channel = "interviewer") {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (event["channel"] != channel) continue;
      std::string kind = event["kind"];
      if (kind == "state") kind += ":" + event["state"].get<std::string>();
      if (kind == "failed") kind += ":" + event["reason"].get<std::string>();
      out.push_back(kind);
    }
    return out;
  }

  // Searches from the newest event backwards, because each reconnect asks under a new number and
  // an answer to an older one has no effect.
  std::uint64_t last_connection(std::string_view channel = "interviewer") {
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      if ((*event)["channel"] == channel && (*event)["kind"] == "connect") return (*event)["connection"];
    }
    ADD_FAILURE() << "no connect request";
    return 0;
  }

  // Answers the latest connect request and lets the service accept it.
  SimStreamBackend::Peer& open(std::string_view channel = "interviewer") {
    // The page's half of the handshake comes first: connect() creates the peer that accept() is
    // then called on.
    EXPECT_TRUE(transcription.connect(channel, last_connection(channel), kUrl));
    backend->last_peer().accept();
    return backend->last_peer();
  }

  SimStreamBackend::Peer& start_interviewer() {
    EXPECT_TRUE(transcription.start("interviewer", "system", true, ++runs, "main"));
    // A system stream asks for a connection only when audio arrives, so without this frame open()
    // would find no request to answer.
    transcription.system_frame(tone(320));
    return open();
  }

  // The order of these members matters: the callback given to `transcription` writes to `events`,
  // so `events` has to be constructed before it and destroyed after it.
  std::shared_ptr<SimStreamBackend> backend;
  std::vector<json> events;
  std::uint64_t runs = 0;
  Transcription transcription;
};

TEST_F(TranscriptionTest, TheCallConnectsAtItsFirstFrameAndSendsWhatWasBufferedInOrder) {
  ASSERT_TRUE(transcription.start("interviewer", "system", true, ++runs, "main"));
  EXPECT_TRUE(events.empty());  // nothing to send yet, nothing to connect for
  transcription.system_frame(tone(320));
  transcription.system_frame(noise(320, 1));
  EXPECT_THAT(kinds(), ElementsAre("state:connecting", "connect"));

  auto& peer = open();
  EXPECT_EQ(peer.url, kUrl);
  transcription.system_frame(noise(320, 2));
  // The first two frames were held back until the service accepted, the third went straight out;
  // none is merged, lost or repeated.
  EXPECT_THAT(peer.frames, ElementsAre(tone(320), noise(320, 1), noise(320, 2)));
  EXPECT_THAT(kinds(), ElementsAre("state:connecting", "connect", "state:open"));

  peer.say(R"({"ready":true})");
  peer.say(R"({"text":"hello","isFinal":true})");
  peer.say("not json");
  // Three events from the handshake plus two messages: the text that is not JSON adds none.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[4]["text"], R"({"text":"hello","isFinal":true})");
  EXPECT_EQ(events[4]["connection"], last_connection());

  ASSERT_TRUE(transcription.stop("interviewer", true));
  EXPECT_THAT(peer.texts, ElementsAre(R"({"type":"end","sessionEnded":true})"));
  EXPECT_EQ(kinds().back(), "state:closed");
  // The page can tell one start from the next by the run number, so every event has to carry it.
  for (const auto& event : events) EXPECT_EQ(event["run"], runs);
  // The peer is checked only after the clock has been turned by 0 ms, so the socket need not be
  // gone by the time stop() returns.
  backend->advance(milliseconds(0));
  EXPECT_TRUE(peer.gone);
}

TEST_F(TranscriptionTest, RefusesUnknownChannelsAndSocketsOutsideTheServiceScope) {
  EXPECT_FALSE(transcription.start("audience", "system", true, ++runs, "main"));
  EXPECT_FALSE(transcription.start("interviewer", "camera", true, ++runs, "main"));
  // No frame is fed here, yet last_connection() below finds a request: this stream asks at its
  // start, unlike the system one.
  ASSERT_TRUE(transcription.start("candidate", "mic", false, ++runs, "main"));
  // A foreign host, a scheme that is no socket, and a host that merely begins with the allowed
  // name.
  for (auto url : {"ws://attacker.example/stream", "file:///etc/passwd", "wss://quillora.example.evil.org/x"}) {
    EXPECT_FALSE(transcription.connect("candidate", last_connection("candidate"), url)) << url;
  }
  // The refusal names the address without its query: the query carries the one-time token.
  auto refused = transcription.connect("candidate", last_connection("candidate"), "ws://attacker.example/s?token=t0k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Transcription URL not allowed: ws://attacker.example/s");
  EXPECT_TRUE(backend->peers().empty());
  // The refusals above did not use up the request: the same connection number still opens a
  // socket.
  EXPECT_TRUE(transcription.connect("candidate", last_connection("candidate"), "wss://quillora.example/stream"));
  EXPECT_EQ(backend->peers().size(), 1u);
}

TEST(BackoffDelay, DoublesFrom250MsTo4SecondsVariedByTheJitter) {
  StreamTimings timings;
  struct Case {
    std::size_t attempt;
    double random;
    long long expected_ms;
  };
  // The delay is 250 ms doubled per attempt: 250 * 2^4 = 4000 reaches the limit and attempt 9
  // stays there. A random value of 0.5 changes nothing, 0 takes a fifth off and 1 adds a fifth.
  // The jitter comes after the limit, hence 4000 * 0.8 = 3200.
  for (auto [attempt, random, expected_ms] :
       {Case{0, 0.5, 250}, Case{1, 0.5, 500}, Case{2, 0.5, 1000}, Case{4, 0.5, 4000}, Case{9, 0.5, 4000},
        Case{0, 0.0, 200}, Case{0, 1.0, 300}, Case{4, 0.0, 3200}}) {
    EXPECT_EQ(backoff_delay(timings, attempt, random).count(), expected_ms) << attempt << " " << random;
  }
}

TEST_F(TranscriptionTest, ADroppedStreamReconnectsWithBackoffKeepsTheLast5SecondsAndGivesUpAfterAMinute) {
  auto& first = start_interviewer();
  first.hang_up();
  EXPECT_EQ(kinds().back(), "state:reconnecting");
  auto connection = last_connection();

  // 6 s of audio while away: the first second is lost, which the page hears about once open again.
  for (int i = 0; i < 60; ++i) {
    // 1600 samples are 100 ms at 16 samples per millisecond, in step with the clock below.
    transcription.system_frame(tone(1600));
    backend->advance(milliseconds(100));
  }
  EXPECT_GT(last_connection(), connection);  // asked again after 250 ms
  // The last argument false marks a passing failure, so the stream goes on trying. This was the
  // second attempt's turn, so the next request is due after 500 ms.
  EXPECT_TRUE(transcription.refuse("interviewer", last_connection(), "token fetch failed", false));
  backend->advance(milliseconds(500));
  auto& second = open();
  // Five seconds are 5000 * 16 = 80000 samples. The bounds allow one 100 ms frame either way,
  // 78400 to 81600.
  EXPECT_GE(second.samples(), 4900u * 16);
  EXPECT_LE(second.samples(), 5100u * 16);  // whole frames of 100 ms
  EXPECT_EQ(kinds().back(), "gap");

  // Without a message or 4 s of stable connection the attempts keep growing, up to a minute of failing.
  second.hang_up();
  // Each step is as long as the longest delay, so a new request is waiting every time. A minute of
  // 4 s steps gives about 15 attempts, and the limit of 100 only keeps a failing test from running
  // forever.
  int attempts = 0;
  while (kinds().back() != "failed:gave_up" && attempts < 100) {
    backend->advance(milliseconds(4000));
    ASSERT_TRUE(transcription.refuse("interviewer", last_connection(), "down", false));
    ++attempts;
  }
  EXPECT_EQ(kinds().back(), "failed:gave_up");
  EXPECT_GE(attempts, 14);
  EXPECT_LE(attempts, 16);
}

TEST_F(TranscriptionTest, AStableConnectionStartsTheBackoffAgain) {
  auto& first = start_interviewer();
  // A message from the service is enough to count the connection as stable; no 4 s have to pass.
  first.say(R"({"ready":true})");
  first.hang_up();
  for (int drop = 0; drop < 3; ++drop) {
    auto asked = last_connection();
    // Checks both sides of the delay: nothing at 249 ms, a request at 250 ms. Had the attempts
    // kept counting, the second drop would wait 500 ms.
    backend->advance(milliseconds(249));
    EXPECT_EQ(last_connection(), asked) << drop;
    backend->advance(milliseconds(1));
    ASSERT_GT(last_connection(), asked) << "reconnect " << drop << " waited longer than 250 ms";
    auto& peer = open();
    peer.say(R"({"ready":true})");
    peer.hang_up();
  }
}

TEST_F(TranscriptionTest, TheServicesErrorsEndTheStreamWaitForAudioOrReachThePage) {
  struct Case {
    std::string source;
    std::string message;
    std::vector<std::string> ending;  // the last events after the service closes
  };
  // The same audio_stalled error has two outcomes: system audio may simply be silent, so that
  // stream waits, while a microphone stream fails. An error outside the special ones is passed to
  // the page as a message and followed by a reconnect.
  std::vector<Case> cases = {
      {"system",
       R"({"error":"old","code":"client_update_required","minVersion":"2.0.0"})",
       {"state:failed", "failed:update_required"}},
      {"system", R"({"error":"stt_unavailable: no model"})", {"state:failed", "failed:stt_unavailable"}},
      {"system", R"({"error":"audio_stalled"})", {"state:open", "state:waiting_audio"}},
      {"mic", R"({"error":"audio_stalled"})", {"state:failed", "failed:audio_stalled"}},
      {"system", R"({"error":"no_audio"})", {"state:failed", "failed:no_audio"}},
      {"system", R"({"error":"transcription_failed"})", {"message", "state:reconnecting"}},
  };
  for (const auto& [source, message, ending] : cases) {
    // Starts each case with an empty record. The channel itself may still be waiting or
    // reconnecting from the case before, and start() has to take over from that state.
    events.clear();
    ASSERT_TRUE(transcription.start("interviewer", source, true, ++runs, "main"));
    if (source == "system") {
      transcription.system_frame(tone(320));
    } else {
      transcription.microphone_frame(tone(1024));
    }
    auto& peer = open();
    // The error comes before the close, and it decides what the close then means for the stream.
    peer.say(message);
    peer.hang_up();
    auto all = kinds();
    EXPECT_THAT(std::vector(all.end() - 2, all.end()), ::testing::ElementsAreArray(ending)) << message;
    if (ending.back() == "failed:update_required") {
      EXPECT_EQ(events.back()["minVersion"], "2.0.0");
    }
  }
  // Waiting for audio: the capture's next frame opens a new connection.
  ASSERT_TRUE(transcription.start("interviewer", "system", true, ++runs, "main"));
  transcription.system_frame(tone(320));
  auto& stalled = open();
  stalled.say(R"({"error":"audio_stalled"})");
  stalled.hang_up();
  auto before = last_connection();
  // The clock is not advanced here, so the request can only come from the frame and not from a
  // backoff timer.
  transcription.system_frame(tone(320));
  EXPECT_EQ(kinds().back(), "connect");
  EXPECT_GT(last_connection(), before);
}

TEST_F(TranscriptionTest, TheAnswersOfAnOldConnectionAreIgnoredAndUpdateRequiredRefusalsAreFinal) {
  auto& first = start_interviewer();
  auto old = last_connection();
  first.hang_up();
  backend->advance(milliseconds(250));
  // A late answer is no error for the page, so the call succeeds, but it opens no socket: the one
  // peer is still the first.
  EXPECT_TRUE(transcription.connect("interviewer", old, kUrl));
  EXPECT_EQ(backend->peers().size(), 1u);
  // The last argument true makes the refusal final: the stream fails instead of trying again, and
  // the page gets the text along with the failure.
  ASSERT_TRUE(transcription.refuse("interviewer", last_connection(), "Update the app", true));
  EXPECT_THAT(kinds(), ::testing::Contains("failed:update_required"));
  EXPECT_EQ(events.back()["message"], "Update the app");
}

TEST_F(TranscriptionTest, PausedAudioIsSentAsSilenceAndGapsInTheCaptureAreFilled) {
  auto& peer = start_interviewer();
  transcription.set_paused(true);
  transcription.system_frame(tone(320));
  transcription.set_paused(false);
  transcription.system_frame(tone(320));
  // Frame 0 is the one that started the stream, 1 the paused one, 2 the one after it. The paused
  // frame keeps its 320 samples, so the service's audio time does not fall behind.
  ASSERT_EQ(peer.frames.size(), 3u);
  EXPECT_TRUE(all_zero(peer.frames[1]));
  EXPECT_EQ(peer.frames[1].size(), 320u);
  EXPECT_EQ(peer.frames[2], tone(320));

  // The capture goes silent for 5 s: at most a second of silence per fill, and time keeps moving.
  peer.frames.clear();
  backend->advance(milliseconds(5000));
  EXPECT_FALSE(peer.frames.empty());
  // 16000 samples are one second, the most that a single fill may hold.
  for (const auto& frame : peer.frames) EXPECT_TRUE(all_zero(frame) && frame.size() <= 16000);
  // Of the 5000 ms at least 4700 must have been filled; the rest is leeway for when the gap is
  // noticed.
  EXPECT_GE(peer.samples(), 4700u * 16);
}

TEST_F(TranscriptionTest, FifteenSecondsWithoutSignalIsQuietAndAPauseStartsTheClockAgain) {
  // The tone fed here is the last real signal, so the 15 s count from clock zero.
  start_interviewer();
  auto quiet_events = [&] {
    std::vector<bool> out;
    for (const auto& event : events)
      if (event["kind"] == "quiet") out.push_back(event["quiet"]);
    return out;
  };
  for (int i = 0; i < 150; ++i) {
    // Far below anything audible but not zero, so a test for exact zeros would take it for signal.
    transcription.system_frame(std::vector<float>(1600, 0.0000005f));  // numerical noise only
    backend->advance(milliseconds(100));
  }
  // The last frame came at 14.9 s, just short of the limit; the next one, at 15.0 s, crosses it.
  EXPECT_TRUE(quiet_events().empty());
  transcription.system_frame(std::vector<float>(1600));
  EXPECT_THAT(quiet_events(), ElementsAre(true));
  transcription.system_frame(tone(320));
  transcription.system_frame(std::vector<float>(1600));
  transcription.set_paused(true);  // quiet again is 15 s from here, not from the tone
  // The tone took the quiet back with a false; neither the silent frame nor the pause adds a third
  // event.
  EXPECT_THAT(quiet_events(), ElementsAre(true, false));
}

TEST_F(TranscriptionTest, TheCandidateSendsSilenceForTheCallsEchoAndFailsWhenTheMicrophoneFallsSilent) {
  start_interviewer();
  ASSERT_TRUE(transcription.start("candidate", "mic", false, ++runs, "main"));
  auto& microphone = open("candidate");
  microphone.say(R"({"ready":true})");

  // Noise and not a tone, because a periodic sound would match itself at many offsets.
  auto voice = noise(3200, 7);
  transcription.system_frame(std::span(voice).first(1600));
  transcription.system_frame(std::span(voice).last(1600));
  backend->advance(milliseconds(100));
  // Samples 1024 to 2047 lie across the boundary at 1600 between the two system frames, so the
  // echo has to be found in the joined audio and not in one frame alone.
  transcription.microphone_frame(std::span(voice).subspan(1024, 1024));  // the call, heard again
  transcription.microphone_frame(noise(1024, 8));                        // the user
  ASSERT_EQ(microphone.frames.size(), 2u);
  EXPECT_TRUE(all_zero(microphone.frames[0]));
  // The user's own voice must pass unchanged, sample for sample, right after an echo was blanked.
  EXPECT_EQ(microphone.frames[1], noise(1024, 8));

  // The microphone delivers nothing for 8 s after the service was ready: the candidate fails.
  backend->advance(milliseconds(8100));
  EXPECT_EQ(kinds("candidate").back(), "failed:microphone_silent");
}

}  // namespace
}  // namespace quillora::speaker
