// Keeping the overlay out of screen capture, window disguise and the stealth self-test.
#pragma once

#include <string_view>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::overlay {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kContentProtectionChangedEvent = "content-protection-changed";
inline constexpr std::string_view kStealthSelftestPatternEvent = "stealth-selftest-pattern";

// Whether the overlay is excluded from screen capture; true at every start.
inline std::atomic<bool> CONTENT_PROTECTED{true};

// Switches the overlay's protection, keeps the tray in line and tells every window.
// Main thread.
Result<void> apply_content_protection(shell::App& app, bool enabled);
// Asks the window system to keep the window out of other programs' capture and
// reports the outcome on stderr; queued to the main thread, never fails.
void apply_sharing_type_none(shell::App& app, std::string_view label);

// The window title a disguise preset gives, or nothing for an unknown preset.
std::optional<std::string> disguise_title(std::string_view preset);

// The magenta the interface paints over the overlay during the self-test.
bool is_test_pattern(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

struct SelftestTimings {
  std::chrono::milliseconds pattern_paint{400};  // for the interface to paint the pattern
  std::chrono::milliseconds settle{300};         // after each protection switch
};

// Commands.
bool get_content_protected();
Result<void> set_content_protected(shell::App& app, bool enabled);
Result<void> set_window_disguise(shell::App& app, std::string preset);
shell::Task<Result<json>> run_stealth_selftest(shell::App& app);
shell::Task<Result<json>> run_stealth_selftest_with(shell::App& app, SelftestTimings timings);
Result<void> open_screen_recording_settings();

}  // namespace quillora::overlay
