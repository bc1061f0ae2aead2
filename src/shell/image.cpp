/*
 * Writes and reads RGBA images through stb. The two IMPLEMENTATION macros make its headers emit
 * their function bodies, so no other source file of the program may define them.
 */
#include "shell/image.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace quillora::shell {

Result<void> write_png(const std::filesystem::path& file, const RgbaImage& image) {
  // stb reads width * height * 4 bytes without knowing the buffer's size: a 2 by 3 image must hold
  // exactly 24.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("the image is empty or malformed");
  }
  if (!stbi_write_png(file.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
    return fail("cannot write " + file.string());
  }
  return {};
}

Result<RgbaImage> read_png(const std::filesystem::path& file) {
  int width = 0, height = 0, channels = 0;
  // The final 4 forces RGBA output; channels only receives the file's own count.
  stbi_uc* data = stbi_load(file.c_str(), &width, &height, &channels, 4);
  if (!data) return fail(stbi_failure_reason());
  RgbaImage image{width, height, {data, data + static_cast<std::size_t>(width) * height * 4}};
  stbi_image_free(data);
  return image;
}

}  // namespace quillora::shell
