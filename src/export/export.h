// Export of a conversation as Markdown and of a window's page as PNG, to files
// the user chooses in a save dialog. Both answer true when a file was written
// and false when the user cancelled.
#pragma once

#include <chrono>
#include <string>

#include "shell/command.h"

namespace quillora::exporting {

inline constexpr std::size_t kMaxMarkdownBytes = 20u * 1048576;
inline constexpr std::size_t kMaxNameCharacters = 120;
inline constexpr std::size_t kMaxPictureBytes = 128u * 1048576;

// The proposed file name: NUL, "/" and "\" dropped, at most 120 characters kept.
std::string clean_file_name(std::string_view filename);

shell::Task<Result<bool>> export_markdown(shell::App& app, std::string filename, std::string content);
shell::Task<Result<bool>> export_window_image(shell::App& app, shell::CallingWindow window);
shell::Task<Result<bool>> export_window_image_within(shell::App& app, shell::CallingWindow window,
                                                     std::chrono::milliseconds snapshot_limit);

}  // namespace quillora::exporting
