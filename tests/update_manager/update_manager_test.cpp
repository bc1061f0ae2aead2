/*
 * Runs the update commands against a scripted updater and checks the status they return and the
 * change events the main window receives. A normal run goes from check through download and verify
 * to ready, and update_apply() then installs and restarts. Meetings and running captures hold back
 * the download or the install, and gates in the updater stop it midway so that a second command
 * can be tried meanwhile.
 */
#include "update_manager/update_manager.h"

#include <condition_variable>
#include <fstream>
#include <future>

#include "run_task.h"
#include "sim_app.h"
#include "speaker/commands.h"
#include "speaker/input_sim.h"
#include "temp_dir.h"

namespace quillora::update_manager {
namespace {

using testing::run_task;

// An updater that answers as told; a download or install can be held at a gate.
class ScriptedUpdater final : public shell::Updater {
 public:
  Result<std::optional<shell::UpdateInfo>> check() override {
    // Counted so that a test can show that a second command did not ask the server again.
    ++checks;
    return check_result;
  }
  Result<std::string> download(const shell::UpdateInfo&, const shell::DownloadProgress& progress) override {
    // Waits before the first progress call, so a held download is still at its beginning.
    held(download_gate);
    for (auto chunk : chunks) progress(chunk, total);
    return download_result;
  }
  Result<void> verify(const shell::UpdateInfo&, const std::string&) override { return verify_result; }
  Result<void> install(const std::string& package) override {
    held(install_gate);
    installed = package;
    return install_result;
  }
  void restart() override { restarted = true; }

  // A stopping point shared by the test and the thread running the updater. The test sets
  // `closed`, the updater sets `reached`, both under the mutex. `reached` is never cleared, so
  // wait_reached() tells only of the first arrival.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool reached = false;
  };
  // Has to come before the command is started, or the updater may pass the gate while it is still
  // open.
  void close(Gate& gate) {
    std::lock_guard lock(gate.mutex);
    gate.closed = true;
  }
  void open(Gate& gate) {
    {
      std::lock_guard lock(gate.mutex);
      gate.closed = false;
    }
    gate.changed.notify_all();
  }
  void wait_reached(Gate& gate) {
    std::unique_lock lock(gate.mutex);
    // Returns at once if the updater arrived earlier, since the flag stays set and no notification
    // can be missed.
    gate.changed.wait(lock, [&] { return gate.reached; });
  }

  // The result fields are plain members: tests set them while no command is running. By default
  // there is a newer version and each later step succeeds.
  Result<std::optional<shell::UpdateInfo>> check_result =
      std::optional<shell::UpdateInfo>(shell::UpdateInfo{"0.1.8", "Faster answers", std::nullopt, "u", "s"});
  Result<std::string> download_result = std::string("package-bytes");
  Result<void> verify_result;
  Result<void> install_result;
  std::vector<std::size_t> chunks{50, 50};
  std::optional<std::uint64_t> total = 100;
  // Atomic, because the test reads it while a command may be running on another thread.
  std::atomic<int> checks{0};
  std::string installed;
  std::atomic<bool> restarted{false};
  Gate download_gate, install_gate;

 private:
  // Announces the arrival even when the gate is open, then goes straight on; only a closed gate
  // makes it wait.
  static void held(Gate& gate) {
    std::unique_lock lock(gate.mutex);
    gate.reached = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return !gate.closed; });
  }
};

class UpdatePolicy : public testing::SimApp {
 protected:
  UpdatePolicy() : updater(std::make_shared<ScriptedUpdater>()) {
    app.states().emplace<UpdateManager>(updater, "0.1.7");
    // The audio state is needed because a running capture counts as a meeting when an update is to
    // be applied.
    app.states().emplace<speaker::AudioState>(std::make_shared<speaker::SimAudioInput>());
    create_overlay();
  }
  json status() { return update_status(app); }
  std::vector<json> changes() {
    std::vector<json> found;
    // Keeps the order of the events, so the tests can read the list as the course of the update.
    for (auto& event : events("main")) {
      if (event.name == "update-state-changed") found.push_back(event.payload);
    }
    return found;
  }
  std::shared_ptr<ScriptedUpdater> updater;
};

TEST(BackgroundLoop, ConsecutiveWaitsDifferByLessThanHalfAnHour) {
  auto interval = std::chrono::milliseconds(std::chrono::seconds(21600));
  // A clock before 1970 gets the plain interval, without any addition.
  EXPECT_EQ(background_wait(interval, -5), interval);
  for (std::int64_t start : {0LL, 1799LL, 1800LL, 1765000000LL, 1765001799LL}) {
    auto first = background_wait(interval, start);
    // The second wait starts where the first ended; the division turns milliseconds into the
    // seconds the function takes. Each wait lies from 21600 s up to, but not including, 23400 s.
    auto second = background_wait(interval, start + first.count() / 1000);
    EXPECT_LE(std::chrono::abs(second - first), std::chrono::seconds(1799)) << start;
    EXPECT_GE(first, interval);
    EXPECT_LT(first, interval + std::chrono::seconds(1800));
  }
}

TEST_F(UpdatePolicy, ACheckFindsDownloadsAndVerifiesTheUpdate) {
  auto after = run_task(runtime, update_check(app));
  // Compares the whole text, so a renamed, missing or reordered key shows up too. Only the time of
  // the check is taken from the result itself, as it depends on the clock.
  EXPECT_EQ(after.dump(),
            R"({"phase":"ready","currentVersion":"0.1.7","version":"0.1.8","notes":"Faster answers","percent":100,)"
            R"("error":null,"meetingActive":false,"lastCheckedAt":)" +
                after["lastCheckedAt"].dump() + R"(,"packageManager":null})");
  std::vector<std::string> phases;
  std::vector<json> percents;
  for (const auto& change : changes()) {
    phases.push_back(change["phase"]);
    percents.push_back(change["percent"]);
  }
  EXPECT_THAT(phases,
              ::testing::ElementsAre("checking", "available", "downloading", "downloading", "downloading", "ready"));
  // The two chunks of 50 out of 100 turn into 50 and 100 percent after the initial 0; verification
  // then ends in ready at 100. No percentage exists before the download begins.
  EXPECT_THAT(percents, ::testing::ElementsAre(nullptr, nullptr, 0, 50, 100, 100));
}

TEST_F(UpdatePolicy, WithoutATotalLengthPercentStaysAtZeroUntilTheEnd) {
  updater->total.reset();
  run_task(runtime, update_check(app));
  std::vector<json> percents;
  for (const auto& change : changes()) percents.push_back(change["percent"]);
  // The two progress calls cause no events here, as there is no total to divide by.
  EXPECT_THAT(percents, ::testing::ElementsAre(nullptr, nullptr, 0, 100));
}

TEST_F(UpdatePolicy, ACheckDuringADownloadStartsNothing) {
  updater->close(updater->download_gate);
  std::promise<json> first;
  // The first check runs on a thread of its own, because run_task() blocks until the task ends and
  // this one is stuck at the gate.
  auto background = std::thread([&] { first.set_value(run_task(runtime, update_check(app))); });
  updater->wait_reached(updater->download_gate);
  auto during = run_task(runtime, update_check(app));
  EXPECT_EQ(during["phase"], "downloading");
  // Still one: the second check returned the current status without asking the updater.
  EXPECT_EQ(updater->checks, 1);
  updater->open(updater->download_gate);
  EXPECT_EQ(first.get_future().get()["phase"], "ready");
  background.join();
}

TEST_F(UpdatePolicy, NothingToRetryLeavesTheStatusAlone) {
  auto idle = run_task(runtime, update_download(app));
  EXPECT_EQ(idle["phase"], "idle");
  // A successful result holding no update, which is different from a failed check.
  updater->check_result = std::optional<shell::UpdateInfo>();
  EXPECT_EQ(run_task(runtime, update_check(app))["phase"], "up_to_date");
  auto before = changes().size();
  EXPECT_EQ(run_task(runtime, update_download(app))["phase"], "up_to_date");
  EXPECT_EQ(changes().size(), before);
}

TEST_F(UpdatePolicy, FailuresShowAsErrorsAndADownloadCanBeRetried) {
  updater->check_result = fail("update server unreachable: timeout");
  auto failed = run_task(runtime, update_check(app));
  EXPECT_EQ(failed["phase"], "error");
  EXPECT_EQ(failed["error"], "update server unreachable: timeout");
  // A failed check does not count as a check made, so the time stays empty.
  EXPECT_TRUE(failed["lastCheckedAt"].is_null());

  updater->check_result = std::optional<shell::UpdateInfo>(shell::UpdateInfo{"0.1.8", {}, {}, "u", "s"});
  updater->verify_result = fail("signature verification failed: the package signature does not verify");
  auto refused = run_task(runtime, update_check(app));
  EXPECT_EQ(refused["phase"], "error");
  // The download had reached its end, but a package that fails verification leaves no percentage
  // behind.
  EXPECT_TRUE(refused["percent"].is_null());
  updater->verify_result = {};
  // The version found earlier is remembered through the error, so the download can be repeated
  // without a new check.
  EXPECT_EQ(run_task(runtime, update_download(app))["phase"], "ready");
}

TEST_F(UpdatePolicy, AMeetingPostponesTheDownloadAndRefusesTheInstall) {
  ASSERT_TRUE(meeting_begin(app));
  EXPECT_EQ(run_task(runtime, update_check(app))["phase"], "available");
  // Ending the meeting starts the postponed download, and the task finishes only when that is
  // through: the next line already finds it ready.
  run_task(runtime, meeting_end(app));
  EXPECT_EQ(status()["phase"], "ready");

  ASSERT_TRUE(meeting_begin(app));
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "meeting_active");
  run_task(runtime, meeting_end(app));
  // No meeting was announced this time; the capture alone is enough to refuse.
  ASSERT_TRUE(run_task(runtime, speaker::start_system_audio_capture(app, std::nullopt)));
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "meeting_active");
  ASSERT_TRUE(run_task(runtime, speaker::stop_system_audio_capture(app)));
}

TEST_F(UpdatePolicy, AProgramThePackageManagerInstalledIsToldOfTheUpdateButNeverReplaced) {
  updater->check_result->value().installed_by = "quillora";
  auto after = run_task(runtime, update_check(app));
  auto note =
      "Quillora was installed by the system's package manager (package quillora), which installs this update: "
      "sudo apt install --only-upgrade quillora";
  EXPECT_EQ(after["phase"], "available");
  EXPECT_EQ(after["version"], "0.1.8");
  EXPECT_EQ(after["packageManager"], note);
  // Both commands leave the program alone: the download changes nothing, and apply answers with
  // the same instructions the status shows.
  EXPECT_EQ(run_task(runtime, update_download(app))["phase"], "available");
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), note);
  EXPECT_TRUE(updater->installed.empty());
  EXPECT_FALSE(updater->restarted);
}

TEST(OwningPackage, NamesThePackageOfASystemFileAndNoneForOneOfOurOwn) {
  // Needs a system where dpkg owns this file.
  EXPECT_EQ(shell::owning_package("/usr/bin/dpkg-query"), "dpkg");
  quillora::testing::TempDir dir;
  std::filesystem::create_symlink("/usr/bin/dpkg-query", dir.path() / "launcher");
  // The link lies in the temporary directory, so the right answer requires following it to its
  // target.
  EXPECT_EQ(shell::owning_package(dir.path() / "launcher"), "dpkg");
  std::ofstream(dir.path() / "quillora") << "program";
  EXPECT_EQ(shell::owning_package(dir.path() / "quillora"), std::nullopt);
  EXPECT_EQ(shell::owning_package(dir.path() / "missing"), std::nullopt);
}

TEST_F(UpdatePolicy, InstallingRestartsAndRefusesMeetingsMeanwhile) {
  // Without a check there is no package to install.
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "not_ready");
  run_task(runtime, update_check(app));
  updater->close(updater->install_gate);
  // The app is passed as an argument because the lambda is a temporary that ends with this
  // statement; the coroutine's frame keeps its own copy of the pointer.
  app.runtime().spawn([](shell::App* application) -> shell::Task<void> {
    auto ignored = co_await update_apply(*application);
    (void)ignored;
  }(&app));
  updater->wait_reached(updater->install_gate);
  EXPECT_EQ(status()["phase"], "applying");
  EXPECT_EQ(meeting_begin(app).error(), "update_applying");
  // The refused meeting must leave no trace, or it would count as active with nobody to end it.
  EXPECT_FALSE(status()["meetingActive"]);
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "already_applying");
  updater->open(updater->install_gate);
  // The spawned task drops its result, so the restart is the sign that the install is through. It
  // also comes after `installed` was written, which makes the next line's read valid.
  EXPECT_TRUE(loop.run_until([&] { return updater->restarted.load(); }));
  EXPECT_EQ(updater->installed, "package-bytes");
}

TEST_F(UpdatePolicy, AFailedInstallDropsThePackage) {
  run_task(runtime, update_check(app));
  updater->install_result = fail("cannot put the new program in place: Permission denied");
  // The caller gets the general code, while the cause is found in the status.
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "not_ready");
  EXPECT_EQ(status()["phase"], "error");
  EXPECT_EQ(status()["error"], "cannot put the new program in place: Permission denied");
  EXPECT_FALSE(updater->restarted);
  // The package is gone after the failure, so applying again is refused without another install
  // attempt.
  EXPECT_EQ(run_task(runtime, update_apply(app)).error(), "not_ready");
}

}  // namespace
}  // namespace quillora::update_manager
