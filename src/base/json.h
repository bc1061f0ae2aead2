// The JSON value type: objects keep their members in insertion
// order, so answers and events carry members in the order they were written.
//
// Text from outside is read with parse_json, which refuses nesting deeper than
// a limit (a few hundred thousand brackets would otherwise exhaust the stack in
// the recursive copy and dump), and written with to_json_text, which cannot
// throw on bytes that are not UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Named `json` from every quillora namespace.
using json = nlohmann::ordered_json;

}  // namespace quillora

namespace quillora::base {

// Deep enough for every message we exchange, shallow enough for any stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether no list or object in the text nests deeper than max_depth (strings
// are skipped; text that is not JSON is left to the parser to refuse).
inline bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

enum class JsonError { NotJson, TooDeep };

// The value of JSON text, or nothing with the reason in `error`.
inline std::optional<json> parse_json(std::string_view text, JsonError* error = nullptr,
                                      std::size_t max_depth = kMaxJsonDepth) {
  auto refuse = [error](JsonError why) {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!json_nesting_within(text, max_depth)) return refuse(JsonError::TooDeep);
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return refuse(JsonError::NotJson);
  return parsed;
}

// Compact JSON text; bytes that are not UTF-8 become U+FFFD.
inline std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quillora::base
