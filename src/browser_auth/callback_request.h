// The browser's return to the loopback listener: the checks a request must pass
// before its code is taken, and the listener's answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::browser_auth {

inline constexpr std::size_t kMaxRequestBytes = 8192;
inline constexpr std::string_view kCallbackPath = "/quillora-auth/callback";

// The end of a request head.
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Checks a whole request head (up to and including the empty line) and answers
// its code, or nothing when the request fails a check. `expected_host` is
// "127.0.0.1:{port}"; `state` the attempt's.
std::optional<std::string> check_callback_request(std::string_view request, std::string_view expected_host,
                                                  std::string_view state);

// The listener's whole answer: 200 for a passed request, 400 otherwise.
std::string callback_answer(bool passed);

}  // namespace quillora::browser_auth
