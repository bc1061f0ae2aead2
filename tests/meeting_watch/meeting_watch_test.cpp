/*
 * Tests the streak rule on its own, then the running watch against a simulated microphone. The
 * fixture starts the watch with a 20 ms poll, and the tests steer it through the microphone state
 * and the enabling switch. Where an event is expected they wait for it; where silence is expected
 * they let several polls or probes pass first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_watch/meeting_watch.h"
#include "speaker/audio_app.h"
#include "update_manager/update_manager.h"

namespace quillora::meeting_watch {
namespace {

using testing::eventually;

TEST(MeetingStreak, AnnouncesOnTheSecondBusyPollOncePerPeriodOfUse) {
  struct Case {
    std::string polls;  // B: microphone busy, '.': free (or a reset)
    int announcements;
  };
  // In "BB.BB" the second B announces, the reset ends that period, and the fourth B announces
  // again. In "BBB.B" the third B adds nothing and the lone B after the reset is too short.
  for (const auto& [polls, announcements] :
       std::vector<Case>{{"B", 0}, {"BB", 1}, {std::string(300, 'B'), 1}, {"B.B.B.", 0}, {"BB.BB", 2}, {"BBB.B", 1}}) {
    Streak streak;
    int announced = 0;
    for (char poll : polls) {
      if (poll == '.') {
        streak.reset();
      } else if (streak.in_use()) {
        ++announced;
      }
    }
    EXPECT_EQ(announced, announcements) << polls;
  }
}

class MeetingWatch : public testing::AudioApp {
 protected:
  MeetingWatch() {
    // Holds the meeting_active flag that keeps the watch quiet, so it is in place before the watch
    // starts.
    app.states().emplace<update_manager::UpdateManager>(nullptr, "1.0.0");
    watch = start_meeting_watch(app, kPoll);
  }
  ~MeetingWatch() override {
    // The watch must have finished before the switch is cleared and the app goes away. The switch
    // outlives the fixture, so leaving it on would affect the next test.
    watch.abort();
    eventually([&] { return watch.finished(); });
    ENABLED = false;
  }

  std::size_t detected() { return named("meeting-detected").size(); }

  static constexpr std::chrono::milliseconds kPoll{20};
  shell::TaskHandle watch;
};

TEST_F(MeetingWatch, ABusyMicrophoneIsAnnouncedOnceToTheOverlay) {
  input->set_mic_in_use(true);
  std::this_thread::sleep_for(kPoll * 5);
  EXPECT_EQ(input->mic_probes(), 0u);  // switched off: nothing is probed
  ASSERT_TRUE(set_meeting_invite_enabled(true));
  ASSERT_TRUE(eventually([&] { return detected() == 1; }));
  auto probes = input->mic_probes();
  ASSERT_TRUE(eventually([&] { return input->mic_probes() > probes + 5; }));
  EXPECT_EQ(detected(), 1u);
  EXPECT_EQ(named("meeting-detected")[0].payload, nullptr);

  input->set_mic_in_use(false);  // released, then busy again
  // Waiting for two more probes lets the watch see the free microphone and end the first period
  // before it turns busy again.
  probes = input->mic_probes();
  ASSERT_TRUE(eventually([&] { return input->mic_probes() > probes + 1; }));
  input->set_mic_in_use(true);
  EXPECT_TRUE(eventually([&] { return detected() == 2; }));
}

TEST_F(MeetingWatch, OurOwnCaptureOrMeetingKeepsItQuiet) {
  input->set_mic_in_use(true);
  ASSERT_TRUE(start());
  ASSERT_TRUE(set_meeting_invite_enabled(true));
  std::this_thread::sleep_for(kPoll * 6);
  EXPECT_EQ(input->mic_probes(), 0u);

  auto& updates = app.state<update_manager::UpdateManager>();
  {
    // The meeting flag is set before the capture stops, so there is no moment in which neither of
    // them holds the watch back.
    std::lock_guard lock(updates.mutex);
    updates.inner.meeting_active = true;
  }
  ASSERT_TRUE(stop());
  std::this_thread::sleep_for(kPoll * 6);
  EXPECT_EQ(input->mic_probes(), 0u);
  EXPECT_EQ(detected(), 0u);
}

TEST_F(MeetingWatch, AFailedProbeCountsAsFree) {
  input->set_mic_in_use(fail("Connection refused"));
  ASSERT_TRUE(set_meeting_invite_enabled(true));
  // Five probes would be more than enough for an announcement if a failure counted as busy.
  ASSERT_TRUE(eventually([&] { return input->mic_probes() > 4; }));
  EXPECT_EQ(detected(), 0u);
}

}  // namespace
}  // namespace quillora::meeting_watch
