/*
 * Decides from a URL's parsed parts where web views may navigate, what the HTTP client may request
 * and what the opener may hand on. Text that does not parse is refused, except mailto: and tel:,
 * which the opener matches before parsing.
 */
#include "shell/url.h"

#include <algorithm>
#include <cctype>

#include "base/url.h"

namespace quillora::shell {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string asset_origin() { return std::string(kAssetScheme) + "://" + std::string(kAssetHost); }

bool is_allowed_navigation(std::string_view text) {
  auto url = base::parse_url(text);
  return url && url->scheme == kAssetScheme && url->host == kAssetHost && !url->explicit_port && !url->has_credentials;
}

bool HttpScope::allows(std::string_view text) const {
  auto url = base::parse_url(text);
  if (!url || url->has_credentials || url->host.empty()) return false;
  std::string origin = base::origin_of(*url);
  // Compared before the https rule, so an extra origin may use another scheme or port; it must be
  // spelled exactly as origin_of writes it.
  if (std::find(extra_origins_.begin(), extra_origins_.end(), origin) != extra_origins_.end()) return true;
  if (url->scheme != "https" || url->port != 443 || service_host_.empty()) return false;
  // The dot belongs to the suffix: for service host "x.test", "a.x.test" passes and "ax.test" does
  // not.
  return url->host == service_host_ || url->host.ends_with("." + service_host_);
}

bool opener_allows(std::string_view text) {
  // mailto: and tel: have no authority, so they are matched on the scheme alone.
  auto colon = text.find(':');
  if (colon != std::string_view::npos && text.find_first_of("\r\n") == std::string_view::npos) {
    std::string scheme = lower(std::string(text.substr(0, colon)));
    // Something must follow the colon, so a bare "tel:" goes on to the parser.
    if ((scheme == "mailto" || scheme == "tel") && colon + 1 < text.size()) return true;
  }
  auto url = base::parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

std::string websocket_http_url(std::string_view url) {
  if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
  if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
  return std::string(url);
}

}  // namespace quillora::shell
