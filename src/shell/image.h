// Image files: PNG writing and reading for screenshots (stb).
#pragma once

#include <filesystem>

#include "shell/result.h"
#include "shell/window_backend.h"

namespace quillora::shell {

Result<void> write_png(const std::filesystem::path& file, const RgbaImage& image);
// Decodes any PNG into 8-bit RGBA.
Result<RgbaImage> read_png(const std::filesystem::path& file);

}  // namespace quillora::shell
