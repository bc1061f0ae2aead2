// The checks built on URL parsing: the web views' navigation allowlist, the
// HTTP client's scope and the opener's scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora::shell {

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

// The http:// or https:// URL that a ws:// or wss:// one upgrades from; any other URL as it is.
std::string websocket_http_url(std::string_view url);

}  // namespace quillora::shell
