// The interface's build output, compressed into the executable at build time
// (see cmake/embed_assets.cpp) and served from our own asset origin.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillora::shell {

struct EmbeddedAsset {
  const char* path;           // relative to the build output, e.g. "index.html"
  const unsigned char* data;  // zlib-compressed
  std::size_t size;
  std::size_t original_size;
};

struct Asset {
  std::string bytes;
  std::string mime_type;
};

class AssetStore {
 public:
  explicit AssetStore(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  bool contains(std::string_view path) const { return find(path) != nullptr; }
  // Serves a request path: "/" and unknown extension-less paths (interface routes) get the entry page.
  std::optional<Asset> serve(std::string_view request_path) const;

  static std::string mime_type(std::string_view path);

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace quillora::shell
