// URL parsing (libcurl's parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::base {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  int port = 0;        // the effective port (the scheme's default when none is given)
  bool explicit_port = false;
  bool has_credentials = false;
  std::string path;
  std::optional<std::string> query;     // undecoded, without "?"
  std::optional<std::string> fragment;  // without "#"
};

std::optional<UrlParts> parse_url(std::string_view url);

// "scheme://host[:port]" with the port only when it is not the scheme's default.
std::string origin_of(const UrlParts& url);

}  // namespace quillora::base
