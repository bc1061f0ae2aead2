#include "requests.h"

#include <glib.h>

#include <algorithm>
#include <set>

#include "fields.h"

namespace quillora::service {
namespace {

const std::set<std::string> kKinds{"skeleton", "prose", "solution", "design", "shot"};
// A question is quoted back as its live source, which holds at most this much.
constexpr std::size_t kMaxQuestionCharacters = 16000;
constexpr std::size_t kMaxHistoryTurns = 32;

bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The app listens on the loopback address only; any other target would hand
// the code to a stranger. Exactly http://127.0.0.1:PORT/path or
// http://[::1]:PORT/path, with nothing that could split a header or a page.
bool loopback_redirect(const std::string& uri) {
  if (has_control_characters(uri) || uri.find(' ') != std::string::npos) return false;
  if (!uri.starts_with("http://127.0.0.1:") && !uri.starts_with("http://[::1]:")) return false;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  const char* path = g_uri_get_path(parsed);
  bool ok = g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 && (host == "127.0.0.1" || host == "::1") &&
            g_uri_get_port(parsed) > 0 && !g_uri_get_userinfo(parsed) && !g_uri_get_fragment(parsed) && path &&
            path[0] == '/';
  g_uri_unref(parsed);
  return ok;
}

bool base64url_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

bool valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::expected<json, std::string> decode_object(std::string_view text) {
  base::JsonError error = base::JsonError::NotJson;
  auto parsed = base::parse_json(text, &error);
  if (error == base::JsonError::TooDeep) {
    return std::unexpected("The body nests deeper than " + std::to_string(base::kMaxJsonDepth) + " levels");
  }
  if (!parsed || !parsed->is_object()) return std::unexpected("The body must be a JSON object");
  return std::move(*parsed);
}

std::expected<AnswerRequest, std::string> decode_answer_request(const json& body) {
  Fields fields(body);
  AnswerRequest request;
  request.kind = fields.text("kind").value_or("");
  request.transcript = fields.text("transcript", kMaxQuestionCharacters).value_or("");
  request.mode = fields.text("mode", 64).value_or("general");
  request.refine = fields.has("refine");
  auto refine = fields.object("refine");
  request.refine_action = refine.text("action", 64).value_or("");
  (void)refine.text("answer");
  request.model = fields.text("model", 256);
  request.session_id = fields.text("sessionId", 128);
  request.live_source_request_id = fields.text("liveSourceRequestId", 128);
  for (const auto& turn : fields.objects("history", kMaxHistoryTurns)) {
    request.history.push_back({turn.text("role", 32).value_or("interviewer"), turn.text("text").value_or("")});
  }
  request.shot_task = fields.object("shot").text("task").value_or("");
  if (const auto& problem = fields.problem()) return std::unexpected(*problem);
  if (!kKinds.contains(request.kind))
    return std::unexpected("kind must be one of skeleton, prose, solution, design, shot");
  if (request.transcript.empty() && request.kind != "shot") return std::unexpected("transcript is required");
  return request;
}

std::expected<ControlMessage, std::string> decode_control_message(std::string_view text) {
  auto message = base::parse_json(text);
  if (!message || !message->is_object()) return std::unexpected("messages must be JSON objects");
  Fields fields(*message);
  auto type = fields.text("type", 64);
  if (const auto& problem = fields.problem()) return std::unexpected(*problem);
  return ControlMessage{type.value_or("")};
}

std::optional<std::string> sign_in_link_problem(const std::map<std::string, std::string>& fields) {
  for (const char* name : {"redirect_uri", "state", "code_challenge"}) {
    auto it = fields.find(name);
    if (it == fields.end() || it->second.empty()) return std::string("The sign-in link is missing ") + name + ".";
  }
  for (const char* name : {"redirect_uri", "state", "code_challenge", "expected_account_id"}) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    if (it->second.size() > kMaxSignInFieldBytes || !valid_utf8(it->second) || has_control_characters(it->second)) {
      return std::string("The sign-in link carries an invalid ") + name + ".";
    }
  }
  if (!loopback_redirect(fields.at("redirect_uri"))) return "The sign-in link does not lead back to this computer.";
  const auto& challenge = fields.at("code_challenge");
  if (challenge.size() != 43 || !base64url_text(challenge)) return "The sign-in link carries an invalid challenge.";
  return std::nullopt;
}

}  // namespace quillora::service
