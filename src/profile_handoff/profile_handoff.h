// Profile hand-off by deep link: "quillora://profiles?id=<uuid>" queues the
// profile id, brings the dashboard forward and tells it something is waiting;
// the dashboard takes the oldest id and acknowledges it once opened.
#pragma once

#include <string_view>

#include <deque>
#include <mutex>
#include <string>

#include "shell/command.h"

namespace quillora::profile_handoff {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kProfileHandoffEvent = "profile-handoff";

inline constexpr std::size_t kQueueLimit = 16;

// The ids waiting for the dashboard, oldest first.
struct ProfileHandoff {
  std::mutex mutex;
  std::deque<std::string> pending;
};

// The profile id of an accepted link, in lower case; nothing for any other text.
std::optional<std::string> profile_id_of(std::string_view url);
// Queues the link's id, shows the dashboard and tells it. Main thread.
void accept(shell::App& app, std::string_view url);
// Listens to the deep-link service and accepts the links the program started with.
void install_deep_link_handling(shell::App& app);

Result<void> acknowledge_profile_handoff(shell::App& app, shell::CallingWindow window, ProfileHandoff& handoff,
                                         std::string id);
Result<json> take_profile_handoff(shell::CallingWindow window, ProfileHandoff& handoff);

}  // namespace quillora::profile_handoff
