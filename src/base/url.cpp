/*
 * Splits a URL with libcurl's parser into an owned UrlParts and builds an origin string from such
 * parts. parse_url gives nothing when the text does not parse; otherwise it reads the components
 * through url_part, which turns a missing one into an empty optional.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace quillora::base {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  // curl rejects embedded NULs and control characters, which is what we want.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string owned(text);
  // curl takes a C string and would see only what precedes an embedded NUL, so such text is
  // refused when strlen comes out shorter than the size.
  if (owned.size() != std::strlen(owned.c_str())) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  // Without flags curl reports a port only when the URL names one. The next call also accepts the
  // scheme's default, so port stays 0 when neither exists.
  parts.explicit_port = url_part(url.get(), CURLUPART_PORT).has_value();
  if (auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) parts.port = std::atoi(port->c_str());
  parts.has_credentials =
      url_part(url.get(), CURLUPART_USER).has_value() || url_part(url.get(), CURLUPART_PASSWORD).has_value();
  parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  parts.query = url_part(url.get(), CURLUPART_QUERY);
  parts.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
  return parts;
}

std::string origin_of(const UrlParts& url) {
  std::string origin = url.scheme + "://" + url.host;
  bool default_port = (url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80);
  if (url.port != 0 && !default_port) origin += ":" + std::to_string(url.port);
  return origin;
}

}  // namespace quillora::base
