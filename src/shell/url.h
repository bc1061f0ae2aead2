// URL parsing (libcurl's parser) and the checks built on it: the web views'
// navigation allowlist, the HTTP client's scope and the opener's scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::shell {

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

// The origin our interface is served from.
inline constexpr std::string_view kAssetScheme = "quillora-app";
inline constexpr std::string_view kAssetHost = "localhost";
std::string asset_origin();

// Web views may only navigate within our own asset origin.
bool is_allowed_navigation(std::string_view url);

// Requests allowed for the HTTP client: https to the service host or its
// subdomains (default port), plus exact extra origins (a development build's local service).
class HttpScope {
 public:
  HttpScope(std::string service_host, std::vector<std::string> extra_origins = {})
      : service_host_(std::move(service_host)), extra_origins_(std::move(extra_origins)) {}
  bool allows(std::string_view url) const;

 private:
  std::string service_host_;
  std::vector<std::string> extra_origins_;
};

// URLs the opener may hand to the system: mailto:, tel:, http:// and https://.
bool opener_allows(std::string_view url);

}  // namespace quillora::shell
