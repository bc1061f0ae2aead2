// The microphone capture on the scripted input: frames at 16 kHz, the device
// choice, a stop that overtakes a slow open, and the end of a capture that
// stops delivering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_app.h"
#include "speaker/microphone.h"

namespace quillora::speaker {
namespace {

using ::testing::ElementsAre;
using testing::eventually;
using ::testing::IsEmpty;

class Microphone : public testing::AudioApp {
 protected:
  ~Microphone() override { EXPECT_TRUE(stop_microphone_capture(app)); }

  Result<void> start_microphone(std::optional<std::string> device_id = std::nullopt) {
    return testing::run_task(runtime, start_microphone_capture(app, {"main"}, std::move(device_id), true));
  }
};

TEST_F(Microphone, SamplesArriveAsSixteenKilohertzFramesOfAtLeast1024UntilStopped) {
  ASSERT_TRUE(start_microphone());
  EXPECT_TRUE(microphone_running(app));
  feed(0, 3072, 0.001f);  // three chunks at 48 kHz: 341 + 342 + 341 samples at 16 kHz
  feed(0, 2048, 0.001f);  // quiet samples pass unchanged: no expander on the microphone
  ASSERT_TRUE(eventually([&] { return frames("microphone-frame").size() == 1; }));
  ASSERT_EQ(frames("microphone-frame")[0].size(), 1024u);
  EXPECT_NEAR(frames("microphone-frame")[0][1000], 0.001f, 1e-5);
  EXPECT_THAT(frames("audio-frame"), IsEmpty());

  ASSERT_TRUE(stop_microphone_capture(app));
  EXPECT_FALSE(microphone_running(app));
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));
  EXPECT_THAT(named("microphone-capture-error"), IsEmpty());
}

TEST_F(Microphone, TheDeviceIsChosenByIdAndAnUnknownOneIsUnavailable) {
  input->set_inputs({{"usb_mic", "USB Microphone", false}, {"builtin", "Built-in", true}});
  EXPECT_EQ(start_microphone("gone_mic"), fail("Selected microphone is unavailable"));
  ASSERT_TRUE(start_microphone("usb_mic"));
  ASSERT_TRUE(start_microphone("default"));  // a second start replaces the first capture
  EXPECT_THAT(input->requested_devices(), ElementsAre(std::optional<std::string>("usb_mic"), "default"));
  EXPECT_TRUE(eventually([&] { return input->closed(0) && input->live() == 1; }));
}

TEST_F(Microphone, AStopDuringASlowOpenCancelsTheStart) {
  auto slow = gate();
  input->script_open({.gate = slow});
  auto started = std::async(std::launch::async, [this] { return start_microphone(); });
  ASSERT_TRUE(eventually([&] { return input->attempts() == 1; }));
  ASSERT_TRUE(stop_microphone_capture(app));
  slow->open();
  EXPECT_EQ(started.get(), fail("Microphone start cancelled"));
  EXPECT_FALSE(microphone_running(app));
  EXPECT_TRUE(eventually([&] { return input->live() == 0; }));
}

TEST_F(Microphone, ACaptureThatStopsDeliveringEndsWithAnError) {
  ASSERT_TRUE(start_microphone());
  feed(0, 1024);
  ASSERT_TRUE(eventually([&] { return !named("microphone-capture-error").empty(); }));
  EXPECT_EQ(named("microphone-capture-error")[0].payload,
            (json{{"message", "The microphone stopped delivering audio"}}));
  EXPECT_FALSE(microphone_running(app));
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));
}

}  // namespace
}  // namespace quillora::speaker
