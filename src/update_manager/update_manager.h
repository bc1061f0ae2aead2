// Background update checks, downloads and installs that never disturb a meeting:
// downloads wait while a meeting is marked or system audio is captured, and
// installing is refused then. A program the system's package manager installed is
// only told of updates: that package manager installs them. Every change goes to the interface as
// "update-state-changed". The updater service does the checking, downloading,
// verifying and installing; this is the policy around it.
#pragma once

#include <string_view>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"
#include "shell/updater.h"

namespace quillora::update_manager {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kUpdateStateChangedEvent = "update-state-changed";

enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Ready, Applying, Error };
std::string_view phase_name(Phase phase);

struct Inner {
  Phase phase = Phase::Idle;
  std::optional<shell::UpdateInfo> update;
  std::optional<std::string> package;  // verified, only while ready
  std::optional<std::string> error;
  bool applying = false;
  std::optional<std::uint8_t> percent;
  bool meeting_active = false;
  std::optional<std::uint64_t> last_checked_at;
};

struct UpdateTimings {
  std::chrono::milliseconds first_check{std::chrono::seconds(20)};
  std::chrono::milliseconds interval{std::chrono::seconds(21600)};
};

// Application state.
struct UpdateManager {
  UpdateManager(std::shared_ptr<shell::Updater> updater, std::string current_version, UpdateTimings timings = {})
      : updater(std::move(updater)), current_version(std::move(current_version)), timings(timings) {}

  const std::shared_ptr<shell::Updater> updater;
  const std::string current_version;
  const UpdateTimings timings;
  std::mutex mutex;
  Inner inner;
};

// The wait between background checks: the interval plus the Unix time modulo
// 1,800 s, so installations spread over half an hour (no spread before 1970).
std::chrono::milliseconds background_wait(std::chrono::milliseconds interval, std::int64_t unix_seconds);

void start_background_checks(shell::App& app);

shell::Task<void> check(shell::App& app);
shell::Task<void> maybe_download(shell::App& app);

Result<void> meeting_begin(shell::App& app);
shell::Task<void> meeting_end(shell::App& app);
shell::Task<std::expected<void, json>> update_apply(shell::App& app);
shell::Task<json> update_check(shell::App& app);
shell::Task<json> update_download(shell::App& app);
json update_status(shell::App& app);

}  // namespace quillora::update_manager
