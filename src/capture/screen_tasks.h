// Screen tasks: photograph the displays, let the user pick a region, deliver it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::capture {

// The screen-task state; nothing captured at start.
struct CaptureState {
  std::mutex mutex;
};

Result<void> close_overlay_window(shell::App& app);
Result<shell::json> finish_screen_task(shell::App& app, std::optional<shell::JsonObject> coords,
                                       std::uint32_t monitor_index, std::string comment, std::string style,
                                       std::optional<bool> collect);
Result<shell::json> repeat_screen_task(shell::App& app, std::optional<bool> collect);
Result<void> start_screen_task(shell::App& app);

}  // namespace quillora::capture
