// Export of a conversation as Markdown and of a window as PNG.
#pragma once

#include <string>

#include "shell/command.h"

namespace quillora::exporting {

Result<shell::json> export_markdown(shell::App& app, std::string filename, std::string content);
Result<shell::json> export_window_image(shell::CallingWindow window);

}  // namespace quillora::exporting
