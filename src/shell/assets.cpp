/*
 * Looks up zlib-compressed assets by exact path and inflates them for a request. The path is first
 * stripped of its query, fragment and leading slashes; an unmatched path then either falls back to
 * the entry page or yields nothing, depending on whether its last segment contains a dot.
 */
#include "shell/assets.h"

#include <zlib.h>

#include <array>
#include <utility>

namespace quillora::shell {

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

std::string AssetStore::mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<Asset> AssetStore::serve(std::string_view request_path) const {
  std::string_view path = request_path;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (path.starts_with('/')) path.remove_prefix(1);
  const EmbeddedAsset* asset = path.empty() ? find("index.html") : find(path);
  if (!asset) {
    // For "notes/42" the last segment is "42", so the entry page is served; for "img/logo.png" it
    // is "logo.png", so the result is empty.
    auto last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (last.find('.') != std::string_view::npos) return std::nullopt;  // a missing file, not a route
    asset = find("index.html");
    if (!asset) return std::nullopt;
  }
  std::string bytes(asset->original_size, '\0');
  // In/out value: capacity going in, bytes written coming out, so a short result is rejected too.
  uLongf length = static_cast<uLongf>(bytes.size());
  if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length, asset->data, static_cast<uLong>(asset->size)) !=
          Z_OK ||
      length != asset->original_size) {
    return std::nullopt;
  }
  // Typed by the asset found, so a route answered with index.html is still text/html.
  return Asset{std::move(bytes), mime_type(asset->path)};
}

}  // namespace quillora::shell
