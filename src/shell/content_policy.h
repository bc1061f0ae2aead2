// The content-security policy every web view gets.
#pragma once

#include <string>

#include "base/url.h"

namespace quillora::shell {

// Built from the service base URL; a development build also admits loopback
// http and ws connections.
std::string content_security_policy(const base::UrlParts& service, bool development);

}  // namespace quillora::shell
