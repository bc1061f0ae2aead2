/*
 * Decides whether one HTTP request is the expected sign-in callback and extracts its code.
 * check_callback_request goes from size and framing through UTF-8, request line and headers to the
 * query, and the first broken rule gives an empty result without a reason. Lines and header values
 * are views into the request, while query names and values are decoded into strings of their own.
 */
#include "browser_auth/callback_request.h"

#include <sodium.h>

#include <cctype>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace quillora::browser_auth {
namespace {

// base::utf8_sequence_length looks at the lead byte alone; this also refuses truncated sequences,
// bad continuation bytes, overlong forms, surrogates and values above 0x10ffff.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = base::utf8_sequence_length(byte);
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: for length 3 it is 0x0f, so e2 82 ac starts as
    // 2, becomes 0x82 and ends as 0x20ac.
    std::uint32_t code = length == 1 ? byte : byte & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Indexed by length: c0 80 decodes to 0, below the 0x80 that two bytes must reach, and is
    // refused as overlong.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Gives at least one part, so front() is valid on the result. Neighbouring separators yield empty
// parts, so a request line with a doubled space has four parts and is refused.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  std::string decoded;
  // A percent sign without two hex digits after it is kept as it stands. Decoded output is not
  // scanned again, so "%2B" gives a plus sign, not a space.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The comparison does not stop at the first difference, so its duration does not show how much
// matched. Sizes must be equal first, as sodium_memcmp reads the same number of bytes from both.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> check_callback_request(std::string_view request, std::string_view expected_host,
                                                  std::string_view state) {
  if (request.size() > kMaxRequestBytes) return std::nullopt;
  auto head_end = request.find(kHeadEnd);
  if (head_end == std::string_view::npos) return std::nullopt;
  // Nothing may follow the head; together with the two length headers refused below, this rules
  // out a request body.
  if (head_end + kHeadEnd.size() != request.size()) return std::nullopt;
  if (!valid_utf8(request)) return std::nullopt;

  auto lines = split(request.substr(0, head_end), "\r\n");
  auto request_line = split(lines.front(), " ");
  if (request_line.size() != 3 || request_line[0] != "GET" || request_line[2] != "HTTP/1.1") {
    return std::nullopt;
  }
  std::vector<std::string_view> hosts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto name = lines[i].substr(0, colon);
    auto value = trim(lines[i].substr(colon + 1));
    if (same_name(name, "Transfer-Encoding")) return std::nullopt;
    if (same_name(name, "Content-Length") && value != "0") return std::nullopt;
    if (same_name(name, "Host")) hosts.push_back(value);
  }
  if (hosts.size() != 1 || hosts.front() != expected_host) return std::nullopt;

  std::string_view target = request_line[1];
  auto question = target.find('?');
  if (question == std::string_view::npos || target.substr(0, question) != kCallbackPath) {
    return std::nullopt;
  }
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::vector<std::string> codes, states;
  for (auto pair : split(query, "&")) {
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    std::string name = form_decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : form_decode(pair.substr(equals + 1));
    if (name == "code") codes.push_back(std::move(value));
    if (name == "state") states.push_back(std::move(value));
  }
  // Repeated names are refused even when their values agree, so there is no question of which one
  // counts. A bare "code" without "=" counts as an empty value and fails next.
  if (codes.size() != 1 || states.size() != 1) return std::nullopt;
  if (codes.front().empty()) return std::nullopt;
  if (!constant_time_equal(states.front(), state)) return std::nullopt;
  return codes.front();
}

std::string callback_answer(bool passed) {
  return std::string("HTTP/1.1 ") + (passed ? "200 OK" : "400 Bad Request") +
         "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

}  // namespace quillora::browser_auth
