// Keeping the overlay out of screen capture, window disguise and the stealth self-test.
#pragma once

#include <atomic>

#include "shell/command.h"

namespace quillora::overlay {

// Whether the overlay is excluded from screen capture; true at every start.
inline std::atomic<bool> CONTENT_PROTECTED{true};

Result<bool> get_content_protected();
Result<void> set_content_protected(shell::App& app, bool enabled);
Result<void> set_window_disguise(shell::App& app, std::string preset);
Result<shell::json> run_stealth_selftest(shell::App& app);
Result<void> open_screen_recording_settings();

}  // namespace quillora::overlay
