// The status-bar (tray) item.
#pragma once

#include <string>

#include "shell/command.h"

namespace quillora::status_tray {

Result<void> set_status_tray_language(shell::App& app, std::string language);

}  // namespace quillora::status_tray
