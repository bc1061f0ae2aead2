// Image files: PNG writing and reading for screenshots (stb).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillora::base {

// Pixels of a screen region, 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

Result<void> write_png(const std::filesystem::path& file, const RgbaImage& image);
// Decodes any PNG into 8-bit RGBA.
Result<RgbaImage> read_png(const std::filesystem::path& file);

// The rectangle, clamped to the picture: a start past an edge moves to the last
// pixel, a size past an edge is cut; an empty rectangle or picture keeps it whole.
RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
// Scales with a Catmull-Rom filter (RGBA stays RGBA).
Result<RgbaImage> resize_catmull_rom(const RgbaImage& image, int width, int height);
// Baseline JPEG of the RGB channels.
Result<std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace quillora::base
