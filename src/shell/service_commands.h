// The shell services' operations on the command channel, named
// "plugin:<service>|<operation>". Which windows may call them is decided by the
// permissions, not here.
#pragma once

#include <vector>

#include "shell/command.h"

namespace quillora::shell {

std::vector<Command> service_commands();

// The event that carries a streamed HTTP response body to the calling window.
inline constexpr std::string_view kHttpBodyEvent = "plugin:http|body";

}  // namespace quillora::shell
