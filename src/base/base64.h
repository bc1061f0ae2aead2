#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::base {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace quillora::base
