// Profile hand-off by deep link ("quillora://profiles?id=<uuid>").
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "shell/command.h"

namespace quillora::profile_handoff {

// The queue of pending hand-offs; empty at start.
struct ProfileHandoff {
  std::mutex mutex;
  std::deque<shell::json> pending;
};

void install_deep_link_handling(shell::App& app);

Result<void> acknowledge_profile_handoff(shell::App& app, shell::CallingWindow window, ProfileHandoff& handoff,
                                         std::string id);
Result<shell::json> take_profile_handoff(shell::CallingWindow window, ProfileHandoff& handoff);

}  // namespace quillora::profile_handoff
