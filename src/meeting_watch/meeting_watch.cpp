#include "meeting_watch/meeting_watch.h"

#include <algorithm>

#include "speaker/commands.h"
#include "update_manager/update_manager.h"

namespace quillora::meeting_watch {
namespace {

// Our own capture or meeting: the microphone is then ours to use.
bool ours_active(shell::App& app) {
  if (speaker::capture_running(app.state<speaker::AudioState>())) return true;
  auto* updates = app.states().find<update_manager::UpdateManager>();
  if (!updates) return false;
  std::lock_guard lock(updates->mutex);
  return updates->inner.meeting_active;
}

shell::Task<void> watch(shell::App& app, std::chrono::milliseconds poll_interval) {
  Streak streak;
  auto input = app.state<speaker::AudioState>().input;
  for (;;) {
    co_await shell::sleep_for(poll_interval);
    if (!ENABLED.load() || ours_active(app)) {
      streak.reset();
      continue;
    }
    auto probe = [input] { return input->mic_in_use(); };
    auto in_use = co_await app.runtime().spawn_blocking(std::move(probe));
    if (!in_use || !*in_use) {
      streak.reset();
      continue;
    }
    if (streak.in_use()) app.events().emit_to("main", kMeetingDetectedEvent, nullptr);
  }
}

}  // namespace

bool Streak::in_use() {
  auto previous = count_;
  count_ = static_cast<std::uint8_t>(std::min(previous + 1, 255));
  if (previous == 0 || announced_) return false;
  announced_ = true;
  return true;
}

void Streak::reset() {
  count_ = 0;
  announced_ = false;
}

shell::TaskHandle start_meeting_watch(shell::App& app, std::chrono::milliseconds poll_interval) {
  return app.runtime().spawn(watch(app, poll_interval));
}

Result<void> set_meeting_invite_enabled(bool enabled) {
  ENABLED.exchange(enabled);
  return {};
}

}  // namespace quillora::meeting_watch
