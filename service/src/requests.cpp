/*
 * Turns client input into typed requests, or into one sentence that tells the client what is
 * wrong. Fields reads members by type and length and keeps its own problem; Mistakes then covers
 * allowed values and members that depend on others. decode_answer_request() drives both over the
 * whole body before it looks at either, so the nested readers for turns and shot revisions just
 * record and carry on. Control messages need Fields alone, and sign-in links go through plain
 * string checks and GLib's URI parser instead.
 */
#include "requests.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "fields.h"

namespace quillora::service {
namespace {

const std::vector<std::string> kKinds{"skeleton", "prose", "solution", "design", "shot"};
const std::vector<std::string> kReasoningLevels{"speed", "balance", "accuracy"};
const std::vector<std::string> kRefineActions{"shorter", "deeper", "alternative"};
const std::vector<std::string> kRoles{"interviewer", "assistant", "candidate"};
const std::vector<std::string> kShotActions{"initial", "clarify", "alternate"};
// A question is quoted back as its live source, which holds at most this much.
constexpr std::size_t kMaxQuestionCharacters = 16000;
constexpr std::size_t kMaxHistoryTurns = 32;
constexpr std::size_t kMaxUtterances = 32;
constexpr std::size_t kMaxUtteranceIdCharacters = 128;
constexpr std::size_t kMaxSourceTokens = 32;
constexpr std::size_t kMaxSourceTokenCharacters = 2048;
constexpr std::size_t kMaxModelCharacters = 128;
// The app cuts an answer to this much before asking to refine it.
constexpr std::size_t kMaxRefinedAnswerCharacters = 6000;
constexpr std::size_t kMaxScreenshotCharacters = 7000000;
constexpr std::size_t kMaxShotCommentCharacters = 300;
constexpr std::int64_t kMaxShotFrames = 3;
constexpr std::size_t kMaxShotRevisions = 257;

// The first mistake that reading by type lets through: a member that holds
// none of its allowed values, or one that is missing where it is needed.
class Mistakes {
 public:
  void check(const std::string& name, const std::string& value, const std::vector<std::string>& allowed) {
    // Only the first mistake is kept, so the order of the calls decides which one the client
    // reads. An absent kind arrives as an empty string, is not in the list and gives "kind must be
    // one of skeleton, prose, solution, design, shot".
    if (problem_ || std::ranges::find(allowed, value) != allowed.end()) return;
    std::string list;
    for (const auto& one : allowed) list += (list.empty() ? "" : ", ") + one;
    problem_ = name + " must be one of " + list;
  }
  void require(bool holds, const std::string& problem) {
    if (!problem_ && !holds) problem_ = problem;
  }
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  std::optional<std::string> problem_;
};

// A base64 data URL of a PNG, JPEG or WebP picture.
bool image_data_url(std::string_view url) {
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"}) {
    if (!url.starts_with(prefix)) continue;
    auto data = url.substr(prefix.size());
    // A bare prefix with no data fails. Only the alphabet is checked; the picture itself is not
    // decoded here.
    return !data.empty() &&
           std::ranges::all_of(data, [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '='; });
  }
  return false;
}

// Turns of a conversation ({role, text}) at `key`, named `name` in mistakes;
// a turn without a role is the interviewer's.
std::vector<Turn> decode_turns(const Fields& fields, std::string_view key, const std::string& name,
                               Mistakes& mistakes) {
  std::vector<Turn> turns;
  auto items = fields.objects(key, kMaxHistoryTurns);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A turn without text is kept with an empty one; both the shot source below and
    // chat_messages() in responder.cpp pass over such turns.
    Turn turn{items[i].text("role", 32).value_or("interviewer"), items[i].text("text").value_or("")};
    mistakes.check(name + "[" + std::to_string(i) + "].role", turn.role, kRoles);
    turns.push_back(std::move(turn));
  }
  return turns;
}

// shotRevision: the first revision takes its source from the request; a
// refinement brings the stored one, with the solution it refines.
ShotRevision decode_shot_revision(const Fields& fields, const std::vector<Turn>& history, Mistakes& mistakes) {
  // Runs for every kind of request, not just shot. A missing action counts as initial, which needs
  // no source, so other kinds pass through with the defaults.
  auto asked = fields.object("shotRevision");
  ShotRevision revision;
  revision.action = asked.text("action", 32).value_or("initial");
  // An unknown action is recorded here first, so although it takes the branch for refinements
  // below, the client reads about the action and not about a missing source.
  mistakes.check("shotRevision.action", revision.action, kShotActions);
  revision.clarification = asked.text("text", kMaxShotCommentCharacters).value_or("");
  for (const auto& prior : asked.objects("priorClarifications", kMaxShotRevisions)) {
    if (auto text = prior.text("text", kMaxShotCommentCharacters)) revision.prior_clarifications.push_back(*text);
  }
  revision.previous_answer = asked.text("previousAnswer").value_or("");
  if (revision.action == "initial") {
    revision.source = ShotSource{.frame_count = asked.integer("frameCount", 1, kMaxShotFrames).value_or(1),
                                 .comment = asked.text("comment", kMaxShotCommentCharacters).value_or(""),
                                 .conversation = {}};
    for (const auto& turn : history) {
      if (!turn.text.empty()) revision.source.conversation.push_back(turn);
    }
  } else {
    auto source = asked.object("source");
    mistakes.require(asked.has("source"), "shotRevision.source is required");
    revision.source =
        ShotSource{.frame_count = source.integer("frameCount", 1, kMaxShotFrames).value_or(1),
                   .comment = source.text("comment", kMaxShotCommentCharacters).value_or(""),
                   .conversation = decode_turns(source, "conversation", "shotRevision.source.conversation", mistakes)};
  }
  mistakes.require(revision.action != "clarify" || !revision.clarification.empty(), "shotRevision.text is required");
  return revision;
}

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
  // GLib gives the IPv6 host without its brackets and -1 for an absent port. An address that stops
  // after the port has an empty path and fails on path[0].
  bool ok = g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 && (host == "127.0.0.1" || host == "::1") &&
            g_uri_get_port(parsed) > 0 && !g_uri_get_userinfo(parsed) && !g_uri_get_fragment(parsed) && path &&
            path[0] == '/';
  // path points into parsed, so it must not be read after this; host is a copy.
  g_uri_unref(parsed);
  return ok;
}

bool base64url_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

bool valid_utf8(std::string_view text) {
  // With an explicit length GLib also refuses text that holds a NUL byte, instead of stopping
  // there.
  return g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::expected<json, std::string> decode_object(std::string_view text) {
  base::JsonError error = base::JsonError::NotJson;
  auto parsed = base::parse_json(text, &error);
  // Depth is tested first because it has its own message; other failures, and valid JSON that is
  // not an object, such as [1], share the one below.
  if (error == base::JsonError::TooDeep) {
    return std::unexpected("The body nests deeper than " + std::to_string(base::kMaxJsonDepth) + " levels");
  }
  if (!parsed || !parsed->is_object()) return std::unexpected("The body must be a JSON object");
  return std::move(*parsed);
}

std::expected<AnswerRequest, std::string> decode_answer_request(const json& body) {
  Fields fields(body);
  Mistakes mistakes;
  AnswerRequest request;
  request.kind = fields.text("kind").value_or("");
  mistakes.check("kind", request.kind, kKinds);
  request.transcript = fields.text("transcript", kMaxQuestionCharacters).value_or("");
  request.mode = fields.text("mode", 64).value_or("general");
  request.reasoning = fields.text("reasoning", 32).value_or("balance");
  // Presence of the member, not its content, makes this a refinement; refine.action is checked
  // further down only then.
  request.refine = fields.has("refine");
  auto refine = fields.object("refine");
  request.refine_action = refine.text("action", 64).value_or("");
  request.refine_answer = refine.text("answer", kMaxRefinedAnswerCharacters).value_or("");
  request.model = fields.text("model", kMaxModelCharacters);
  request.session_id = fields.text("sessionId", 128);
  request.live_source_request_id = fields.text("liveSourceRequestId", 128);
  request.utterance_ids = fields.texts("utteranceIds", kMaxUtterances, kMaxUtteranceIdCharacters);
  // The single utteranceId joins the list unless it is already there: ["u1"] with "u2" gives
  // ["u1", "u2"], with "u1" it stays as it is.
  if (auto key = fields.text("utteranceId", kMaxUtteranceIdCharacters);
      key && std::ranges::find(request.utterance_ids, *key) == request.utterance_ids.end()) {
    request.utterance_ids.push_back(*key);
  }
  request.refine_source_tokens = fields.texts("refineSourceTokens", kMaxSourceTokens, kMaxSourceTokenCharacters);
  request.history = decode_turns(fields, "history", "history", mistakes);
  request.screenshot = fields.text("screenshot", kMaxScreenshotCharacters);
  auto shot = fields.object("shot");
  request.shot_style = shot.text("style", 32).value_or("detailed");
  request.shot_task = shot.text("task", 32).value_or("auto");
  // history must be decoded by now: an initial shot copies its turns as the source conversation.
  request.shot_revision = decode_shot_revision(fields, request.history, mistakes);
  // A problem from Fields goes out before one from Mistakes, which may only be judging a default
  // put in place of the rejected member.
  if (const auto& problem = fields.problem()) return std::unexpected(*problem);
  mistakes.check("reasoning", request.reasoning, kReasoningLevels);
  if (request.refine) mistakes.check("refine.action", request.refine_action, kRefineActions);
  mistakes.require(!request.screenshot || image_data_url(*request.screenshot),
                   "screenshot must be a PNG, JPEG or WebP data URL");
  // A shot may come without words; question_text() in responder.cpp then asks for the task on the
  // screen.
  mistakes.require(!request.transcript.empty() || request.kind == "shot", "transcript is required");
  if (const auto& problem = mistakes.problem()) return std::unexpected(*problem);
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
  // This pass proves that the three required fields exist, which the at() calls below rely on,
  // since at() throws on a missing key. expected_account_id is optional and checked only when
  // present.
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
  // 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 bits a
  // character is 42.7, rounded up.
  if (challenge.size() != 43 || !base64url_text(challenge)) return "The sign-in link carries an invalid challenge.";
  return std::nullopt;
}

}  // namespace quillora::service
