// What a release build accepts as the service base URL: https to a host that is
// not this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::browser_auth {

// Nothing when the URL is acceptable, otherwise the reason.
std::optional<std::string> release_backend_url_error(std::optional<std::string_view> url);

}  // namespace quillora::browser_auth
