// Background update checks, downloads and installs that never disturb a meeting.
#pragma once

#include <mutex>

#include "shell/command.h"

namespace quillora::update_manager {

// Update status idle, nothing downloaded, no meeting in progress.
struct UpdateManager {
  std::mutex mutex;
};

void start_background_checks(shell::App& app);

Result<void> meeting_begin(shell::App& app);
Result<shell::json> meeting_end(shell::App& app);
std::expected<void, shell::json> update_apply(shell::App& app);
Result<shell::json> update_check(shell::App& app);
Result<shell::json> update_download(shell::App& app);
Result<shell::json> update_status(shell::App& app);

}  // namespace quillora::update_manager
