// Notices when a call starts in another program: the default microphone in use
// for two polls in a row while we are neither capturing nor in a meeting sends
// "meeting-detected" to the overlay, once per continuous period of use.
#pragma once

#include <string_view>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "shell/command.h"

namespace quillora::meeting_watch {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kMeetingDetectedEvent = "meeting-detected";

inline std::atomic<bool> ENABLED{false};

// Counts positive polls; answers true on the one poll that should announce.
class Streak {
 public:
  bool in_use();
  void reset();

 private:
  std::uint8_t count_ = 0;
  bool announced_ = false;
};

shell::TaskHandle start_meeting_watch(shell::App& app,
                                      std::chrono::milliseconds poll_interval = std::chrono::seconds(5));
Result<void> set_meeting_invite_enabled(bool enabled);

}  // namespace quillora::meeting_watch
