/*
 * Drives the state held in UpdateManager from check to download to install. Blocking work runs on
 * the runtime's blocking pool without the mutex. Each step first claims its phase under the mutex
 * and then publishes it, so a second caller sees the step taken and leaves. change locks the mutex
 * itself and must not be called while it is held. A check that finds an update goes straight on to
 * maybe_download, which also runs when a meeting ends or a download is requested; update_apply
 * needs the Ready phase that this leaves.
 */
#include "update_manager/update_manager.h"

#include "base/log.h"
#include "speaker/commands.h"

namespace quillora::update_manager {
namespace {

constexpr std::string_view kModule = "update_manager";

std::uint64_t now_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
  // unsigned value.
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

template <class T>
json nullable(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

bool capture_running(shell::App& app) {
  auto* audio = app.states().find<speaker::AudioState>();
  return audio && speaker::capture_running(*audio);
}

// What a program the system's package manager installed says of an update it may not install itself.
std::string package_manager_note(const std::string& package) {
  return "Quillora was installed by the system's package manager (package " + package +
         "), which installs this update: sudo apt install --only-upgrade " + package;
}

std::optional<std::string> package_manager_of(const Inner& inner) {
  return inner.update ? inner.update->installed_by : std::nullopt;
}

// The caller must hold the mutex. Absent values are written as null, so the interface finds the
// same keys in each status.
json status_of(const UpdateManager& manager, const Inner& inner) {
  auto package_manager = package_manager_of(inner);
  return json{{"phase", phase_name(inner.phase)},
              {"currentVersion", manager.current_version},
              {"version", inner.update ? json(inner.update->version) : json(nullptr)},
              {"notes", inner.update ? nullable(inner.update->notes) : json(nullptr)},
              {"percent", nullable(inner.percent)},
              {"error", nullable(inner.error)},
              {"meetingActive", inner.meeting_active},
              {"lastCheckedAt", nullable(inner.last_checked_at)},
              {"packageManager", package_manager ? json(package_manager_note(*package_manager)) : json(nullptr)}};
}

json current_status(UpdateManager& manager) {
  std::lock_guard lock(manager.mutex);
  return status_of(manager, manager.inner);
}

// Applies a change under the mutex, then tells every window.
template <class Change>
void change(shell::App& app, Change apply) {
  auto& manager = app.state<UpdateManager>();
  json status;
  {
    std::lock_guard lock(manager.mutex);
    apply(manager.inner);
    // The snapshot belongs to the same locked step as the change. It is sent after the lock is
    // released, so a listener that asks for the status at once cannot deadlock.
    status = status_of(manager, manager.inner);
  }
  app.events().emit(kUpdateStateChangedEvent, status);
}

void publish(shell::App& app) {
  change(app, [](Inner&) {});
}

void record_failure(shell::App& app, const char* what, const std::string& error) {
  base::log::warning(kModule, std::string(what) + error);
  change(app, [&](Inner& inner) {
    inner.phase = Phase::Error;
    inner.error = error;
    inner.percent.reset();
  });
}

shell::Task<void> wait_forever() {
  for (;;) co_await shell::sleep_for(std::chrono::hours(1));
}

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Idle:
      return "idle";
    case Phase::Checking:
      return "checking";
    case Phase::UpToDate:
      return "up_to_date";
    case Phase::Available:
      return "available";
    case Phase::Downloading:
      return "downloading";
    case Phase::Ready:
      return "ready";
    case Phase::Applying:
      return "applying";
    case Phase::Error:
      return "error";
  }
  return "idle";
}

// With the default interval of 21,600 s and a clock at 1,700,000,000, the remainder is 800, so the
// wait is 22,400 s.
std::chrono::milliseconds background_wait(std::chrono::milliseconds interval, std::int64_t unix_seconds) {
  if (unix_seconds < 0) return interval;
  return interval + std::chrono::seconds(unix_seconds % 1800);
}

shell::Task<void> check(shell::App& app) {
  auto& manager = app.state<UpdateManager>();
  {
    std::lock_guard lock(manager.mutex);
    auto phase = manager.inner.phase;
    // A new check would overwrite the phase of work in progress or of a package waiting to be
    // installed. From Idle, UpToDate, Available and Error a check may start.
    if (phase == Phase::Checking || phase == Phase::Downloading || phase == Phase::Ready || phase == Phase::Applying) {
      co_return;
    }
    manager.inner.phase = Phase::Checking;
    manager.inner.error.reset();
  }
  publish(app);
  auto ask = [updater = manager.updater] { return updater->check(); };
  auto found = co_await app.runtime().spawn_blocking(std::move(ask));
  if (!found) {
    base::log::warning(kModule, "update check failed: " + found.error());
    // last_checked_at and an update found earlier stay as they were; only a completed check
    // replaces them.
    change(app, [&](Inner& inner) {
      inner.phase = Phase::Error;
      inner.error = found.error();
    });
    co_return;
  }
  bool available = found->has_value();
  change(app, [&](Inner& inner) {
    inner.phase = available ? Phase::Available : Phase::UpToDate;
    inner.update = std::move(*found);
    inner.last_checked_at = now_seconds();
  });
  if (available) co_await maybe_download(app);
}

shell::Task<void> maybe_download(shell::App& app) {
  auto& manager = app.state<UpdateManager>();
  shell::UpdateInfo update;
  {
    std::lock_guard lock(manager.mutex);
    // The conditions are tested under the same lock that claims Downloading, so two callers cannot
    // both start a download. If a meeting blocks it, the phase stays Available and meeting_end
    // tries again.
    if (manager.inner.phase != Phase::Available || manager.inner.meeting_active || capture_running(app) ||
        package_manager_of(manager.inner)) {
      co_return;
    }
    manager.inner.phase = Phase::Downloading;
    manager.inner.percent = 0;
    update = *manager.inner.update;
  }
  publish(app);
  auto fetch = [&app, updater = manager.updater, update]() -> Result<std::string> {
    std::uint64_t received = 0;
    // Starts at 0 because that value has just been published. Later values go out only when the
    // whole percent changes: 5,120 of 10,000 bytes sends 51, and 5,190 sends nothing.
    std::optional<std::uint8_t> last_sent = 0;
    auto progress = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      // Without a known size there is no percentage to compute, so it stays at 0 until the
      // download ends.
      if (!total || *total == 0) return;
      auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(received * 100 / *total, 100));
      if (percent == last_sent) return;
      last_sent = percent;
      change(app, [percent](Inner& inner) { inner.percent = percent; });
    };
    QUILLORA_TRY_ASSIGN(package, updater->download(update, progress));
    QUILLORA_TRY(updater->verify(update, package));
    return package;
  };
  auto package = co_await app.runtime().spawn_blocking(std::move(fetch));
  if (!package) {
    record_failure(app, "update download failed: ", package.error());
    co_return;
  }
  change(app, [&](Inner& inner) {
    inner.phase = Phase::Ready;
    inner.percent = 100;
    inner.package = std::move(*package);
  });
}

void start_background_checks(shell::App& app) {
  // app is a parameter, not a capture: coroutine parameters live in the frame, whereas captures
  // would die with the lambda when this function returns.
  auto loop = [](shell::App& app) -> shell::Task<void> {
    auto& manager = app.state<UpdateManager>();
    co_await shell::sleep_for(manager.timings.first_check);
    for (;;) {
      co_await check(app);
      auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      co_await shell::sleep_for(background_wait(manager.timings.interval, seconds));
    }
  };
  app.runtime().spawn(loop(app));
}

Result<void> meeting_begin(shell::App& app) {
  bool refused = false;
  change(app, [&](Inner& inner) {
    // Tested in the same locked step that marks the meeting, so a meeting cannot begin once an
    // install has been claimed.
    refused = inner.applying;
    if (!refused) inner.meeting_active = true;
  });
  if (refused) return fail("update_applying");
  return {};
}

shell::Task<void> meeting_end(shell::App& app) {
  change(app, [](Inner& inner) { inner.meeting_active = false; });
  // An update found during the meeting is still Available and starts downloading now, unless audio
  // capture is running.
  co_await maybe_download(app);
}

shell::Task<std::expected<void, json>> update_apply(shell::App& app) {
  auto& manager = app.state<UpdateManager>();
  std::optional<std::string> refusal;
  std::string package;
  {
    std::lock_guard lock(manager.mutex);
    auto& inner = manager.inner;
    if (auto installer = package_manager_of(inner)) {
      refusal = package_manager_note(*installer);
    } else if (inner.applying) {
      refusal = "already_applying";
    } else if (inner.meeting_active || capture_running(app)) {
      refusal = "meeting_active";
    } else if (inner.phase != Phase::Ready || !inner.package || !inner.update) {
      refusal = "not_ready";
    } else {
      // From here on meeting_begin refuses; the flag is cleared only if the install fails.
      inner.applying = true;
      inner.phase = Phase::Applying;
      package = *inner.package;
    }
  }
  if (refusal) co_return std::unexpected(json(*refusal));
  publish(app);
  auto install = [updater = manager.updater, package = std::move(package)] { return updater->install(package); };
  auto installed = co_await app.runtime().spawn_blocking(std::move(install));
  if (installed) {
    manager.updater->restart();
    co_await wait_forever();  // the program ends; this command never answers
  }
  base::log::warning(kModule, "update install failed: " + installed.error());
  // The package is dropped, so another attempt must download it again; update remains, because
  // update_download needs it for that. The caller gets only not_ready, while the real error goes
  // out with the state.
  change(app, [&](Inner& inner) {
    inner.applying = false;
    inner.phase = Phase::Error;
    inner.error = installed.error();
    inner.package.reset();
  });
  co_return std::unexpected(json("not_ready"));
}

shell::Task<json> update_check(shell::App& app) {
  co_await check(app);
  co_return current_status(app.state<UpdateManager>());
}

shell::Task<json> update_download(shell::App& app) {
  auto& manager = app.state<UpdateManager>();
  bool retry = false;
  {
    std::lock_guard lock(manager.mutex);
    // maybe_download starts only from Available, so a failed state is turned back first. Without a
    // known update, as after a failed first check, there is nothing to retry and the phase stays
    // Error.
    retry = manager.inner.phase == Phase::Error && manager.inner.update;
    if (retry) manager.inner.phase = Phase::Available;
  }
  if (retry) publish(app);
  co_await maybe_download(app);
  co_return current_status(app.state<UpdateManager>());
}

json update_status(shell::App& app) { return current_status(app.state<UpdateManager>()); }

}  // namespace quillora::update_manager
