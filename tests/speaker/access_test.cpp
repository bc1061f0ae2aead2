/*
 * Tests how access to system audio is determined: by opening a scripted input briefly and seeing
 * whether a sample arrives. The answer is granted, denied or unknown and is cached for a while,
 * and the older boolean check shares that cache. A running capture or a busy lifecycle answers
 * without a probe. The number of opened streams shows whether an answer came from a new probe.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_app.h"

namespace quillora::speaker {
namespace {

using testing::eventually;

class Access : public testing::AudioApp {
 protected:
  std::string check() { return testing::run_task(runtime, check_system_audio_access_v2(app)); }
  bool check_v1() { return testing::run_task(runtime, check_system_audio_access(app)); }
  static SimAudioInput::OpenScript delivering() { return {.samples_on_open = std::vector<float>(480, 0.1f)}; }
};

TEST_F(Access, ASampleMeansGrantedAndIsCachedForTenSeconds) {
  input->script_open(delivering());
  EXPECT_EQ(check(), "granted");
  EXPECT_TRUE(check_v1());
  EXPECT_EQ(input->opened(), 1u);  // the second answer came from the cache
  // The probe's stream may be closed after the answer is given, so this is polled.
  EXPECT_TRUE(eventually([&] { return input->closed(0); }));
}

TEST_F(Access, NoSampleMeansUnknownCachedForOneSecond) {
  // With no script set, the open succeeds but delivers no samples.
  EXPECT_EQ(check(), "unknown");
  EXPECT_TRUE(check_v1());  // unknown is not a refusal
  EXPECT_EQ(input->opened(), 1u);
  // Just past the one second for which unknown is cached.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  input->script_open(delivering());
  EXPECT_EQ(check(), "granted");
  EXPECT_EQ(input->opened(), 2u);
}

TEST_F(Access, AFailedOpenMeansDenied) {
  input->script_open({.error = OpenError{OpenError::Stage::Access, "Connection refused"}});
  // Denied is the answer that the boolean form reports as false.
  EXPECT_FALSE(check_v1());
  EXPECT_EQ(check(), "denied");
  EXPECT_TRUE(logs.has("error: System audio access check failed: Failed to access system audio: Connection refused"));
}

TEST_F(Access, ARunningCaptureIsGrantedWithoutOpeningAnything) {
  ASSERT_TRUE(start());
  EXPECT_EQ(check(), "granted");
  EXPECT_EQ(input->opened(), 1u);
  ASSERT_TRUE(stop());
  EXPECT_FALSE(ACCESS_PROBE.result.has_value());  // the shortcut does not touch the cache
}

TEST_F(Access, ABusyCaptureLifecycleAnswersUnknownAtOnce) {
  auto slow = gate();
  input->script_open({.gate = slow});
  auto starting = start_later();
  ASSERT_TRUE(eventually([&] { return input->attempts() == 1; }));  // the start holds the lifecycle
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(check(), "unknown");
  // The limit lies well below the probe's 300 ms timeout, so the answer cannot have waited for a
  // probe.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
  slow->open();
  EXPECT_TRUE(starting.get());
}

TEST_F(Access, AHungProbeAnswersUnknownAndBlocksFurtherProbesUntilItReturns) {
  auto hung = gate();
  input->script_open({.gate = hung});
  EXPECT_EQ(check(), "unknown");
  EXPECT_TRUE(logs.has("error: system audio access probe timed out after 300ms (CoreAudio not responding)"));
  EXPECT_TRUE(PROBE_IN_FLIGHT);
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));  // past the cache
  // The cached answer has expired by now; it is the probe still in flight that prevents a second
  // one.
  EXPECT_EQ(check(), "unknown");
  EXPECT_TRUE(logs.has("warning: Previous access probe still stuck in CoreAudio; access unknown"));
  EXPECT_EQ(input->opened(), 0u);

  hung->open();
  EXPECT_TRUE(eventually([&] { return !PROBE_IN_FLIGHT; }));
  // A capture start is not held up by the hung probe once it has returned.
  EXPECT_TRUE(start());
}

TEST_F(Access, RequestingAccessEmptiesTheCache) {
  input->script_open(delivering());
  EXPECT_EQ(check(), "granted");
  auto requested = testing::run_task(runtime, request_system_audio_access());
  // Opening the preferences may fail on the machine running the test, so both outcomes are
  // accepted.
  if (!requested) {
    EXPECT_EQ(requested.error().rfind("Failed to open system preferences: ", 0), 0u) << requested.error();
    EXPECT_TRUE(logs.has("error: " + requested.error()));
  }
  input->script_open(delivering());
  EXPECT_EQ(check(), "granted");
  // The first answer would have been cached for ten seconds, so a second open shows that the
  // request emptied the cache.
  EXPECT_EQ(input->opened(), 2u);
}

}  // namespace
}  // namespace quillora::speaker
