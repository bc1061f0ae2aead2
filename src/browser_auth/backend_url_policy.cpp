/*
 * Tells why a base URL is refused in a release build: the trimmed text is checked for being empty,
 * for the https prefix and for its host, and the first failing check gives the message.
 */
#include "browser_auth/backend_url_policy.h"

namespace quillora::browser_auth {
namespace {

constexpr std::string_view kExample = "https://api.quillora.app/api/v2/companion";

std::string_view trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> release_backend_url_error(std::optional<std::string_view> url) {
  std::string_view text = url ? trim(*url) : std::string_view();
  if (text.empty()) {
    return "QUILLORA_BACKEND_URL (or APP_ENDPOINT) is empty: a release build needs the https backend URL, e.g. " +
           std::string(kExample);
  }
  constexpr std::string_view kHttps = "https://";
  if (!text.starts_with(kHttps)) return "backend URL must be https in a release build, got: " + std::string(text);
  std::string_view rest = text.substr(kHttps.size());
  // The host ends at the first of these characters, so "localhost:8443/x" gives "localhost". An
  // IPv6 literal is cut at its first colon but keeps its opening bracket, by which the next test
  // refuses it.
  std::string_view host = rest.substr(0, rest.find_first_of("/?:#"));
  if (host.empty() || host == "0.0.0.0" || host == "localhost" || host == "127.0.0.1" || host.starts_with("[")) {
    return "backend URL must not be a local host in a release build, got: " + std::string(text);
  }
  return std::nullopt;
}

}  // namespace quillora::browser_auth
