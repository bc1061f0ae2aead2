// Screen tasks: photograph the displays while the overlay is kept out of the
// shot, let the user pick a region in one borderless picker per display, and
// deliver the picture to the overlay as "screen-task-captured".
#pragma once

#include <string_view>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::capture {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kScreenTaskCapturedEvent = "screen-task-captured";

inline constexpr std::string_view kPickerPrefix = "capture-overlay-";
inline constexpr int kLongestSide = 2048;
inline constexpr std::size_t kCommentCharacters = 300;

// A rectangle of the captured picture, in its pixels.
struct SelectionCoords {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LastRegion {
  std::string style;
  std::uint32_t display = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<SelectionCoords> selection;
};

struct CaptureTimings {
  std::chrono::milliseconds protection_settle{
      150};                                      // for the protection (or our withdrawn windows) to leave the screen
  std::chrono::milliseconds picker_settle{100};  // between creating a picker and showing it
};

// Application state; empty at start.
struct CaptureState {
  std::mutex pictures_mutex;
  std::map<std::uint32_t, base::RgbaImage> pictures;  // by display index, from the last start
  std::atomic<bool> overlays_open{false};
  std::mutex front_mutex;
  std::optional<int> previous_front;  // the process that was in front before the pickers
  std::mutex last_mutex;
  std::optional<LastRegion> last_region;
  CaptureTimings timings;
};

// Scales the picture so its longer side is at most 2,048 pixels (Catmull-Rom),
// drops alpha, encodes baseline JPEG quality 90, as a data URL.
Result<std::string> encode_shot(const base::RgbaImage& picture);
// The first 300 characters (code points).
std::string cut_comment(std::string_view comment);

Result<void> close_overlay_window(shell::App& app);
shell::Task<Result<void>> finish_screen_task(shell::App& app, std::optional<SelectionCoords> coords,
                                             std::uint32_t monitor_index, std::string comment, std::string style,
                                             std::optional<bool> collect);
shell::Task<Result<void>> repeat_screen_task(shell::App& app, std::optional<bool> collect);
shell::Task<Result<void>> start_screen_task(shell::App& app);

}  // namespace quillora::capture

namespace quillora::shell {

template <>
struct ArgType<capture::SelectionCoords> {
  static constexpr std::string_view name = "a selection ({x, y, width, height})";
  static constexpr std::string_view ts = "{ x: number; y: number; width: number; height: number }";
  static std::optional<capture::SelectionCoords> decode(const json& value);
};

}  // namespace quillora::shell
