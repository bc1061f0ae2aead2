// What clients send, decoded: JSON bodies, answer requests, the transcription
// socket's control messages and browser sign-in links. Each decoder answers
// the decoded value or the text of the client's mistake, never throws, and
// knows nothing of the server, so it is fuzzed on its own.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "responder.h"

namespace quillora::service {

bool valid_utf8(std::string_view text);

// A JSON object from a body or message, read with the nesting limit.
std::expected<json, std::string> decode_object(std::string_view text);

// POST /api/orchestrate.
std::expected<AnswerRequest, std::string> decode_answer_request(const json& body);

// A text message on the transcription socket: {"type": "end"} and the like.
struct ControlMessage {
  std::string type;  // empty when absent
};
std::expected<ControlMessage, std::string> decode_control_message(std::string_view text);

// The longest code, verifier, state or redirect a browser sign-in carries.
inline constexpr std::size_t kMaxSignInFieldBytes = 2048;

// Why the fields of a sign-in link (redirect_uri, state, code_challenge,
// expected_account_id) cannot be used, or nothing when they can.
std::optional<std::string> sign_in_link_problem(const std::map<std::string, std::string>& fields);

}  // namespace quillora::service
