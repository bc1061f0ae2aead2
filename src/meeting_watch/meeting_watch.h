// Notices when a call starts (the microphone comes into use).
#pragma once

#include "shell/command.h"

namespace quillora::meeting_watch {

void start_meeting_watch(shell::App& app);
Result<void> set_meeting_invite_enabled(bool enabled);

}  // namespace quillora::meeting_watch
