/*
 * Checks how profile links turn into a queue of ids for the dashboard. accept queues the id, shows
 * the dashboard and sends it an event; take_profile_handoff then reads the oldest id without
 * removing it, and acknowledge_profile_handoff removes it and announces the next.
 */
#include "profile_handoff/profile_handoff.h"

#include "shell/services.h"
#include "sim_app.h"

namespace quillora::profile_handoff {
namespace {

constexpr const char* kLink = "quillora://profiles?id=0F8FAD5B-D9CB-469F-A165-70867728950E";
// The same id as in the link but in lower case, so comparing with it also checks that the case is
// normalised.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ProfileLinks, OnlyTheExactFormIsAccepted) {
  EXPECT_EQ(profile_id_of(kLink), kId);
  // The last entry drops the s from profiles but adds a character to the id, so its length equals
  // that of a good link and a length check alone would let it through.
  for (std::string bad : {std::string(kLink) + "/", std::string(kLink) + "&x=1",
                          std::string("quillora://profiles?id=0f8fad5bXd9cb-469f-a165-70867728950e"),
                          std::string("quillora://profiles?id=0f8fad5b-d9cb-469f-a165-70867728950g"),
                          std::string("quillora://profile?id=0f8fad5b-d9cb-469f-a165-70867728950ee")}) {
    EXPECT_FALSE(profile_id_of(bad)) << bad;
  }
}

class Handoff : public testing::SimApp {
 protected:
  Handoff() {
    app.states().emplace<ProfileHandoff>();
    app.states().emplace<shell::DeepLinkService>(std::vector<std::string>{"quillora"});
    create_overlay();
  }
  ProfileHandoff& queue() { return app.state<ProfileHandoff>(); }
  json take() { return *take_profile_handoff({"dashboard"}, queue()); }
  std::string id(int n) {
    // An id has 8 + 4 + 4 + 4 + 12 digits and 4 hyphens, 36 characters, plus the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
  }
  std::size_t handoff_events() { return std::ranges::count(event_names("dashboard"), "profile-handoff"); }
};

TEST_F(Handoff, ALinkQueuesTheIdShowsTheDashboardAndTellsIt) {
  accept(app, kLink);
  ASSERT_NE(windows.window("dashboard"), nullptr);
  EXPECT_TRUE(windows.window("dashboard")->visible);
  EXPECT_EQ(handoff_events(), 1u);
  EXPECT_EQ(take(), kId);
  EXPECT_EQ(take(), kId);  // taking does not remove
  EXPECT_TRUE(take_profile_handoff({"main"}, queue())->is_null());
}

TEST_F(Handoff, TheQueueKeepsTheNewestSixteen) {
  for (int n = 1; n <= 17; ++n) accept(app, "quillora://profiles?id=" + id(n));
  EXPECT_EQ(queue().pending.size(), 16u);
  // The seventeenth link pushes out id 1, the oldest, so id 2 is now at the front.
  EXPECT_EQ(take(), id(2));
}

TEST_F(Handoff, AcknowledgingMovesOnAndAStaleIdRepeatsTheEvent) {
  accept(app, "quillora://profiles?id=" + id(1));
  accept(app, "quillora://profiles?id=" + id(2));
  auto before = handoff_events();
  ASSERT_TRUE(acknowledge_profile_handoff(app, {"dashboard"}, queue(), id(9)));
  EXPECT_EQ(take(), id(1));
  EXPECT_EQ(handoff_events(), before + 1);
  ASSERT_TRUE(acknowledge_profile_handoff(app, {"main"}, queue(), id(1)));  // only the dashboard counts
  EXPECT_EQ(take(), id(1));
  ASSERT_TRUE(acknowledge_profile_handoff(app, {"dashboard"}, queue(), id(1)));
  EXPECT_EQ(take(), id(2));
  // Two more events since before: one for the stale id and one for the real step to id 2; the call
  // from main sent none.
  EXPECT_EQ(handoff_events(), before + 2);
  ASSERT_TRUE(acknowledge_profile_handoff(app, {"dashboard"}, queue(), id(2)));
  EXPECT_TRUE(take().is_null());
  EXPECT_EQ(handoff_events(), before + 2);  // nothing left: no event
}

TEST_F(Handoff, LinksFromTheLaunchAndFromLaterLaunchesArrive) {
  auto& links = app.state<shell::DeepLinkService>();
  EXPECT_EQ(links.links_in({"/usr/bin/quillora", "--automation", kLink, "quillora"}), std::vector<std::string>{kLink});
  links.set_launch_links({kLink});
  links.open({"quillora://profiles?id=" + id(5)});  // before anyone listens: kept
  install_deep_link_handling(app);
  // The launch link is queued during the install itself, before the loop runs; the link opened
  // earlier arrives through the loop.
  EXPECT_EQ(take(), kId);
  loop.run_pending();
  EXPECT_EQ(queue().pending.back(), id(5));
  links.open({"quillora://profiles?id=" + id(6)});
  loop.run_pending();
  EXPECT_EQ(queue().pending.back(), id(6));
}

}  // namespace
}  // namespace quillora::profile_handoff
