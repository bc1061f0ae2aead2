/*
 * Reads, writes, crops, scales and encodes 8-bit RGBA pictures with the stb libraries, whose
 * implementations are compiled here. The functions share no state: each takes a picture or a path
 * and returns a new value or an error text. Pixels are tightly packed, so a row takes width * 4
 * bytes and the offsets and strides below depend on that.
 */
#include "base/image.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace quillora::base {

Result<void> write_png(const std::filesystem::path& file, const RgbaImage& image) {
  // stb trusts the dimensions it is given, so a buffer of another size would be read past its end.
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
  // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count and
  // is not used.
  stbi_uc* data = stbi_load(file.c_str(), &width, &height, &channels, 4);
  if (!data) return fail(stbi_failure_reason());
  RgbaImage image{width, height, {data, data + static_cast<std::size_t>(width) * height * 4}};
  stbi_image_free(data);
  return image;
}

RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  auto full_width = static_cast<std::uint32_t>(image.width);
  auto full_height = static_cast<std::uint32_t>(image.height);
  // Has to come before the clamping, where full_width - 1 would wrap around for an empty picture.
  if (width == 0 || height == 0 || full_width == 0 || full_height == 0) return image;
  // The start is clamped first, so at least one pixel remains: in a picture 100 wide, x 150 and
  // width 20 become x 99 and width 1.
  x = std::min(x, full_width - 1);
  y = std::min(y, full_height - 1);
  width = std::min(width, full_width - x);
  height = std::min(height, full_height - y);
  RgbaImage cut{static_cast<int>(width), static_cast<int>(height), {}};
  cut.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    // Byte offset of the row's first pixel: x 2 in row 1 of a picture 10 wide starts at (1 * 10 +
    // 2) * 4 = 48.
    auto begin = image.pixels.begin() + ((static_cast<std::size_t>(y + row) * full_width + x) * 4);
    cut.pixels.insert(cut.pixels.end(), begin, begin + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return cut;
}

Result<RgbaImage> resize_catmull_rom(const RgbaImage& image, int width, int height) {
  RgbaImage scaled{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // A stride of 0 means packed rows. Channel 3 is named as alpha so that colours are weighted by
  // it, and the sRGB setting filters in linear light.
  if (!stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, 0, scaled.pixels.data(), width,
                                  height, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_SRGB,
                                  nullptr)) {
    return fail("the picture could not be scaled");
  }
  return scaled;
}

Result<std::string> encode_jpeg(const RgbaImage& image, int quality) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  // JPEG has no alpha channel, so the fourth byte of each pixel is dropped without blending.
  for (std::size_t i = 0; i + 4 <= image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
               image.pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
  }
  std::string jpeg;
  // The encoder delivers its output in several pieces, which are joined here.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (image.width <= 0 || image.height <= 0 ||
      !stbi_write_jpg_to_func(append, &jpeg, image.width, image.height, 3, rgb.data(), quality)) {
    return fail("the JPEG encoder refused the picture");
  }
  return jpeg;
}

}  // namespace quillora::base
