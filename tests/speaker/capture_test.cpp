/*
 * Drives the system-audio capture commands against a scripted device and checks the three places
 * where their result shows: the returned value, the events the overlay receives and the log. A
 * test queues its open scripts before the start, since each open takes the next one, and an open
 * without a script succeeds at 48 kHz. Samples count as frames only after streaming is switched
 * on, which has to follow the start. Opening, closing and frame delivery run beside the test, so
 * their effects are polled, while the absence of an effect needs a fixed pause.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_app.h"

namespace quillora::speaker {
namespace {

using ::testing::ElementsAre;
using testing::eventually;
using ::testing::IsEmpty;

class Capture : public testing::AudioApp {};

TEST_F(Capture, FramesFlowOnlyWhileStreamingIsOn) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(running());
  // With streaming on, these would make two frames. They must be dropped before the resampler: had
  // it seen them, the three lengths below would be 341, 341, 342, the third to fifth of its cycle.
  feed(0, 2048);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(frames(), IsEmpty());

  ASSERT_TRUE(set_audio_streaming(true));
  feed(0, 3072);
  ASSERT_TRUE(eventually([&] { return frames().size() == 3; }));
  std::vector<std::size_t> lengths;
  for (const auto& frame : frames()) lengths.push_back(frame.size());
  // At 48 kHz every third sample is taken, and a position is put out once the sample after it is
  // there. The first 1024 samples give positions 0 to 1020, or 341; position 1023 waits for the
  // next chunk, which therefore gives 342.
  EXPECT_THAT(lengths, ElementsAre(341, 342, 341));
  EXPECT_NEAR(frames()[2][300], 0.25f, 1e-3);  // a steady level passes the filter unchanged

  ASSERT_TRUE(stop());
  EXPECT_FALSE(running());
  EXPECT_FALSE(AUDIO_STREAMING);  // must be set again after every start
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));
}

TEST_F(Capture, StartWhileRunningIsRefusedWithoutAnEvent) {
  ASSERT_TRUE(start());
  EXPECT_EQ(start(), fail("Capture already running"));
  EXPECT_TRUE(logs.has("warning: Capture already running"));
  // Still one open: the refusal comes before the device is touched, so the running stream is not
  // disturbed.
  EXPECT_EQ(input->opened(), 1u);
  EXPECT_THAT(named("system-audio-capture-error"), IsEmpty());
}

// The start answers after open_deadline while the open itself goes on in the background. Until it
// returns, pending_start_epoch is not zero, which is why a second start is refused. With no stop
// in between, the late stream becomes the running capture, and the overlay learns of it through
// the started event.
TEST_F(Capture, ASlowOpenAnswersTimedOutAndIsAdoptedWhenItArrives) {
  auto slow = gate();
  input->script_open({.gate = slow});
  EXPECT_EQ(start(), fail("system audio capture start timed out"));
  auto errors = named("system-audio-capture-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, (json{{"reason", "timeout"}, {"message", "system audio capture start timed out"}}));
  EXPECT_TRUE(logs.has("error: CoreAudio call exceeded 300ms; waiting for it in background"));

  EXPECT_EQ(start(), fail("Capture already running"));  // still pending: the interface reads it as started
  EXPECT_TRUE(logs.has("warning: Capture start still pending in CoreAudio"));

  slow->open();
  ASSERT_TRUE(eventually([&] { return !named("system-audio-capture-started").empty(); }));
  EXPECT_EQ(named("system-audio-capture-started")[0].payload, nullptr);
  EXPECT_TRUE(running());
  EXPECT_TRUE(logs.has("warning: Late capture stream adopted (CoreAudio was slow to start)"));
  EXPECT_EQ(CAPTURE_LIFECYCLE.pending_start_epoch, 0u);
  EXPECT_EQ(input->opened(), 1u);
}

TEST_F(Capture, ASlowOpenThatArrivesAfterAStopIsClosed) {
  auto slow = gate();
  input->script_open({.gate = slow});
  EXPECT_EQ(start(), fail("system audio capture start timed out"));
  // Here the stop returns although the open is still blocked, because the start has already timed
  // out and no longer holds the lock. It makes the pending start void, so the stream that arrives
  // later is closed, not adopted.
  ASSERT_TRUE(stop());
  slow->open();
  // The count is checked first because stream 0 does not exist until the gated open has returned.
  ASSERT_TRUE(eventually([&] { return input->opened() == 1 && input->closed(0); }));
  EXPECT_FALSE(running());
  EXPECT_THAT(named("system-audio-capture-started"), IsEmpty());
  EXPECT_TRUE(
      eventually([&] { return logs.has("warning: Late capture stream arrived after stop/restart; closing it"); }));
}

TEST_F(Capture, AStopDuringABlockedOpenCancelsTheStart) {
  auto slow = gate();
  input->script_open({.gate = slow});
  auto starting = start_later();
  // The stop must find the start inside the open; sent earlier, it could run first and leave
  // nothing to cancel.
  ASSERT_TRUE(eventually([&] { return input->attempts() == 1; }));
  auto stopping = std::async(std::launch::async, [this] { return stop(); });
  // Long enough for the stop to reach the lock, yet well within the 300 ms open deadline, after
  // which the start would answer "timed out" and not "cancelled".
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // waits for the lock
  slow->open();
  // The stop is still waiting for the lock when the open returns, so it must have marked the start
  // as cancelled before queueing. Without that mark the start would report success.
  EXPECT_EQ(starting.get(), fail("Capture start cancelled"));
  EXPECT_TRUE(stopping.get());
  EXPECT_TRUE(logs.has("warning: Capture start cancelled by stop; closing the fresh stream"));
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));
  EXPECT_FALSE(running());
  EXPECT_THAT(named("system-audio-capture-error"), IsEmpty());
}

// The settle time is spent even with no capture to close, so a caller can count on the same pause
// after each successful stop.
TEST_F(Capture, StopWithNothingRunningSucceedsAfterTheSettleTime) {
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop());
  EXPECT_GE(std::chrono::steady_clock::now() - began, testing::fast_capture_timings().stop_settle);
}

TEST_F(Capture, AStallAfterDataReopensOnTheCurrentDevice) {
  input->script_open({});
  input->script_open({.rate_hz = 44100});
  ASSERT_TRUE(start());
  ASSERT_TRUE(set_audio_streaming(true));
  // One chunk and then nothing: once data has arrived, a silence longer than stall_limit (150 ms)
  // counts as a stall and triggers the reopen.
  feed(0, 1024);
  ASSERT_TRUE(eventually([&] { return input->opened() == 2; }));
  ASSERT_TRUE(eventually([&] { return !named("capture-device-changed").empty(); }));
  // The event carries the rate of the device, not the 16 kHz of the frames, which stays the same
  // across the change.
  EXPECT_EQ(named("capture-device-changed")[0].payload, (json{{"sampleRate", 44100}}));
  EXPECT_TRUE(logs.has("warning: System audio output device changed; capture reopened at 44100 Hz"));
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));

  feed(1, 1024);  // a fresh resampler for the new rate
  ASSERT_TRUE(eventually([&] { return frames().size() == 2; }));
  // 372 is the length of a first chunk at 44.1 kHz. The old 48 kHz resampler would have given 341
  // or 342.
  EXPECT_EQ(frames()[1].size(), 372u);
  EXPECT_TRUE(running());
}

// The stall clock runs only after the first samples. An idle output may take seconds to deliver
// anything, and counting that as a stall would reopen it over and over.
TEST_F(Capture, ADeviceThatNeverDeliversIsNotStalled) {
  ASSERT_TRUE(start());
  std::this_thread::sleep_for(testing::fast_capture_timings().stall_limit * 4);
  EXPECT_EQ(input->opened(), 1u);
  EXPECT_TRUE(running());
}

TEST_F(Capture, ThreeFailedReopensGiveUpAndANewStartWorks) {
  input->script_open({});
  for (int i = 0; i < 3; ++i) input->script_open({.error = OpenError{OpenError::Stage::Start, "device gone"}});
  ASSERT_TRUE(start());
  ASSERT_TRUE(set_audio_streaming(true));
  // Too few samples for a frame of 1024, but enough to count as data and so to arm the stall
  // check.
  feed(0, 100);
  ASSERT_TRUE(eventually([&] { return !running(); }));
  EXPECT_EQ(logs.count("error: Capture reopen failed: Failed to start system audio capture: device gone"), 3u);
  auto lines = logs.lines();
  auto gave_up = std::ranges::find(lines, "warning: System audio capture stalled; giving up after 3 reopens");
  ASSERT_NE(gave_up, lines.end());
  // The search begins at the giving-up line, so the test also fixes the order: first the reopens
  // are given up, then the capture is marked stopped.
  EXPECT_NE(std::find(gave_up, lines.end(), "warning: System audio stream ended; capture marked stopped"), lines.end());
  EXPECT_FALSE(AUDIO_STREAMING);
  EXPECT_EQ(CAPTURE_LIFECYCLE.active_generation, 0u);
  EXPECT_THAT(named("system-audio-capture-error"), IsEmpty());  // a frame task only logs

  // The four scripts are used up by now, so this open succeeds. It also shows that the failed
  // reopens left nothing behind that would refuse a start.
  EXPECT_TRUE(start());
  EXPECT_TRUE(running());
}

TEST_F(Capture, FailedStartsAnswerAndReportTheirReason) {
  struct Case {
    SimAudioInput::OpenScript script;
    std::string error;
    std::string reason;
  };
  // The reason follows the text and not the stage: "Connection refused" while getting access is
  // "device", and "Access denied" while starting is "tcc". The two bad rates lie on either side of
  // the accepted range, and there the open itself succeeds before the rate is turned down.
  std::vector<Case> cases{
      {{.error = OpenError{OpenError::Stage::Access, "Connection refused"}},
       "Failed to access system audio: Connection refused",
       "device"},
      {{.error = OpenError{OpenError::Stage::Start, "Access denied"}},
       "Failed to start system audio capture: Access denied",
       "tcc"},
      {{.rate_hz = 4000}, "Invalid sample rate: 4000. Expected 8000-96000 Hz", "device"},
      {{.rate_hz = 192000}, "Invalid sample rate: 192000. Expected 8000-96000 Hz", "device"},
  };
  for (auto& [script, error, reason] : cases) input->script_open(script);
  // Each start must use exactly one script, or the messages would shift against the cases. A
  // failed start that still counted as running would make the next one answer "Capture already
  // running".
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(start(), fail(cases[i].error));

  auto errors = named("system-audio-capture-error");
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(errors[i].payload, (json{{"reason", cases[i].reason}, {"message", cases[i].error}}));
    EXPECT_TRUE(logs.has("error: System audio capture start failed (" + cases[i].reason + "): " + cases[i].error));
  }
  EXPECT_TRUE(logs.has("error: Failed to create speaker input: Connection refused"));
  EXPECT_TRUE(logs.has("error: Failed to start speaker stream: Access denied"));
  EXPECT_TRUE(logs.has("error: Invalid sample rate: 4000"));
  EXPECT_TRUE(eventually([&] { return input->live() == 0; }));  // the invalid-rate streams are closed
  EXPECT_FALSE(running());
}

TEST(CaptureErrorReason, FollowsTheWordsOfTheMessage) {
  struct Case {
    std::string message;
    std::string reason;
  };
  // Case does not matter, and a timeout wins over the word "permission" in the same message.
  // Whatever matches nothing, the empty message included, is "device".
  for (const auto& [message, reason] : std::vector<Case>{
           {"Operation NOT PERMITTED by the system", "tcc"},
           {"permission to record was withdrawn", "tcc"},
           {"Privacy settings block this", "tcc"},
           {"TCC said no", "tcc"},
           {"Access denied", "tcc"},
           {"capture reopen timed out even with permission", "timeout"},
           {"No such entity", "device"},
           {"", "device"},
       }) {
    EXPECT_EQ(classify_capture_error(message), reason) << message;
  }
}

TEST_F(Capture, TheDefaultDeviceIsCapturedWithoutListingDevices) {
  auto held = gate();
  input->hold_lists(held);  // a list call would block the start past its deadline
  ASSERT_TRUE(start("default"));
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start());
  EXPECT_THAT(input->requested_devices(), ElementsAre(std::nullopt, std::nullopt));
}

TEST_F(Capture, AnUnknownDeviceFallsBackToTheDefault) {
  input->set_outputs({{"speakers", "Speakers", true}, {"hdmi", "HDMI", false}});
  ASSERT_TRUE(start("hdmi"));
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start("gone"));
  // The unknown id is not passed to the device: the second open asks for no particular one, and
  // the start still succeeds with only a log line. The microphone treats the same case as an
  // error.
  EXPECT_THAT(input->requested_devices(), ElementsAre(std::optional<std::string>("hdmi"), std::nullopt));
  EXPECT_TRUE(logs.has("error: [find_output_device_by_uid] No matching device found for UID: gone"));
}

TEST_F(Capture, DeviceListsAnswerTheirDevicesFailuresAndTimeOuts) {
  input->set_outputs({{"speakers", "Speakers", true}, {"hdmi", "Unknown Device", false}});
  input->set_inputs({{"mic", "Microphone", true}});
  auto outputs = testing::run_task(runtime, get_output_devices(app));
  ASSERT_TRUE(outputs);
  EXPECT_EQ(json(*outputs), json::parse(R"([{"id":"speakers","name":"Speakers","is_default":true},
                                                         {"id":"hdmi","name":"Unknown Device","is_default":false}])"));
  auto inputs = testing::run_task(runtime, get_input_devices(app));
  ASSERT_TRUE(inputs);
  // Comparing the text fixes the names and the order of the keys as they are sent.
  EXPECT_EQ(json(*inputs).dump(), R"([{"id":"mic","name":"Microphone","is_default":true}])");

  input->fail_lists("Connection refused");
  EXPECT_EQ(testing::run_task(runtime, get_output_devices(app)),
            fail("Failed to get output devices: Connection refused"));
  EXPECT_TRUE(logs.has("error: Failed to get output devices: Connection refused"));
  // The scripted failure stays set until it is cleared, and would otherwise get in the way of the
  // held list below.
  input->fail_lists(std::nullopt);

  // This gate stays shut until the fixture's destructor, so the answer can only come from
  // device_list_limit.
  input->hold_lists(gate());
  EXPECT_EQ(testing::run_task(runtime, get_input_devices(app)), fail("input device list timed out"));
  EXPECT_TRUE(logs.has("error: input device list timed out after 150ms (CoreAudio not responding)"));
}

}  // namespace
}  // namespace quillora::speaker
