// Screen-task solutions kept with a session. An artifact is one screen task:
// its source (how many frames the picture was stitched from and the comment
// it was asked with) and its numbered revisions, the first made from the
// picture and each later one refining the one before it. A revision is saved
// under its request id, so a retry after a lost answer gets the stored
// revision back; a save on a revision that is no longer the last is stale.
//
// Each save is one INSERT: the unique keys (revision number and request id
// per artifact) let only one of two saves on the same base through, and the
// other reads again and is answered as the later one.
#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "fields.h"
#include "meetings.h"

namespace quillora::service {
namespace {

constexpr std::size_t kMaxIdCharacters = 128;
constexpr std::size_t kMaxFullTextCharacters = 65536;
constexpr std::size_t kMaxClarificationCharacters = 300;
constexpr std::size_t kMaxCommentCharacters = 10000;
// The interface stitches a task from at most three frames (two held and the last one).
constexpr std::int64_t kMaxFrames = 3;
constexpr std::int64_t kMaxRevisions = 257;

struct Source {
  std::int64_t frame_count = 0;
  std::string comment;
  bool operator==(const Source&) const = default;
};

// {action "initial"}, {action "clarify", text} or {action "alternate"}.
struct Change {
  std::string action;
  std::optional<std::string> text;
  bool operator==(const Change&) const = default;

  json to_json() const {
    json shown{{"action", action}};
    if (text) shown["text"] = *text;
    return shown;
  }
};

struct Revision {
  std::int64_t number = 0;
  std::string request_id;
  std::string created_at;
  std::string full_text;
  Change change;

  // The same save asked again, whenever it was made.
  bool same_request(const Revision& other) const {
    return number == other.number && request_id == other.request_id && full_text == other.full_text &&
           change == other.change;
  }

  json to_json() const {
    return json{{"revision", number},
                {"requestId", request_id},
                {"createdAt", created_at},
                {"fullText", full_text},
                {"change", change.to_json()}};
  }
};

struct Artifact {
  std::string id;
  Source source;
  std::vector<Revision> revisions;  // never empty

  json to_json() const {
    json list = json::array();
    for (const auto& revision : revisions) list.push_back(revision.to_json());
    return json{{"artifactId", id},
                {"source", {{"frameCount", source.frame_count}, {"comment", source.comment}}},
                {"revisions", list}};
  }
};

// A save as asked: the revision it adds (number = base + 1) and the source it was made from.
struct Save {
  std::string artifact_id;
  Source source;
  Revision revision;
};

bool valid_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return !id.empty() && id.size() <= kMaxIdCharacters && std::ranges::all_of(id, allowed);
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// Whether the text holds a base64 data URL ("data:image/png;base64,…", any case): pictures go to
// the answer service only, never into storage.
bool holds_embedded_image(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  constexpr std::string_view kScheme = "data:", kMarker = ";base64";
  for (auto at = lower.find(kScheme); at != std::string::npos; at = lower.find(kScheme, at + 1)) {
    // The media type runs to the first comma, without spaces.
    auto end = lower.find_first_of(", \t\n\r\f\v", at + kScheme.size());
    if (end != std::string::npos && lower[end] == ',' && end >= at + kScheme.size() + kMarker.size() &&
        lower.compare(end - kMarker.size(), kMarker.size(), kMarker) == 0) {
      return true;
    }
  }
  return false;
}

std::expected<Save, Response> read_save(const Request& request) {
  const auto& artifact_id = request.params.at("artifact");
  const auto& request_id = request.params.at("request");
  const std::pair<const std::string*, const char*> ids[] = {{&artifact_id, "artifactId"}, {&request_id, "requestId"}};
  for (const auto& [id, name] : ids) {
    if (!valid_id(*id)) {
      return std::unexpected(bad_request(std::string(name) + " must be 1 to " + std::to_string(kMaxIdCharacters) +
                                         " letters, digits, - or _"));
    }
  }
  auto body = request.object_body();
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  auto base_revision = fields.integer("baseRevision", 0, kMaxRevisions);
  auto full_text = fields.text("fullText", kMaxFullTextCharacters);
  auto change = fields.object("change");
  auto action = change.text("action", 16);
  auto clarification = change.text("text");
  auto source = fields.object("source");
  auto frame_count = source.integer("frameCount", 1, kMaxFrames);
  auto comment = source.text("comment", kMaxCommentCharacters);
  if (const auto& problem = fields.problem()) return std::unexpected(bad_request(*problem));
  const std::pair<bool, const char*> required[] = {{base_revision.has_value(), "baseRevision"},
                                                   {full_text.has_value(), "fullText"},
                                                   {action.has_value(), "change.action"},
                                                   {frame_count.has_value(), "source.frameCount"},
                                                   {comment.has_value(), "source.comment"}};
  for (const auto& [present, name] : required) {
    if (!present) return std::unexpected(bad_request(std::string(name) + " is required"));
  }
  if (full_text->empty()) return std::unexpected(bad_request("fullText must not be empty"));
  if (*action != "initial" && *action != "clarify" && *action != "alternate") {
    return std::unexpected(bad_request("change.action must be initial, clarify or alternate"));
  }
  // The first revision is the one made from the picture, and only the first.
  if ((*action == "initial") != (*base_revision == 0)) {
    return std::unexpected(bad_request("change.action must be initial when baseRevision is 0, and only then"));
  }
  if (*action == "clarify") {
    clarification = trimmed(clarification.value_or(""));
    auto length = base::character_count(*clarification);
    if (length == 0 || length > kMaxClarificationCharacters) {
      return std::unexpected(
          bad_request("change.text must be 1 to " + std::to_string(kMaxClarificationCharacters) + " characters"));
    }
  } else if (clarification) {
    return std::unexpected(bad_request("change.text is only for clarify"));
  }
  const std::pair<const std::string*, const char*> texts[] = {
      {&*full_text, "fullText"},
      {&*comment, "source.comment"},
      {clarification ? &*clarification : nullptr, "change.text"}};
  for (const auto& [text, name] : texts) {
    if (text && holds_embedded_image(*text)) {
      return std::unexpected(bad_request(std::string(name) + " must not hold an embedded image"));
    }
  }
  return Save{.artifact_id = artifact_id,
              .source = Source{*frame_count, *comment},
              .revision = Revision{.number = *base_revision + 1,
                                   .request_id = request_id,
                                   .full_text = *full_text,
                                   .change = Change{*action, clarification}}};
}

// The session's artifacts (only the one named, when named) in the order they were made, each
// with its revisions in order.
Result<std::vector<Artifact>> load_artifacts(Store& store, const std::string& session_id,
                                             const std::string& only_artifact = "") {
  QUILLORA_TRY_ASSIGN(rows, store.rows("SELECT artifact_id, revision, request_id, full_text, action, clarification,"
                                       " frame_count, comment, created_at FROM screen_revisions"
                                       " WHERE session_id = ?1 AND (?2 = '' OR artifact_id = ?2) ORDER BY id",
                                       json{session_id, only_artifact}));
  std::vector<Artifact> artifacts;
  for (const auto& row : rows) {
    // Rows are in the order written: an artifact's first row is its first revision.
    auto id = row["artifact_id"].get<std::string>();
    auto artifact = std::ranges::find(artifacts, id, &Artifact::id);
    if (artifact == artifacts.end()) {
      artifacts.push_back(Artifact{.id = id, .source = Source{row["frame_count"], row["comment"]}});
      artifact = artifacts.end() - 1;
    }
    const auto& clarification = row["clarification"];
    artifact->revisions.push_back(Revision{
        .number = row["revision"],
        .request_id = row["request_id"],
        .created_at = row["created_at"],
        .full_text = row["full_text"],
        .change = Change{row["action"],
                         clarification.is_string() ? std::optional(clarification.get<std::string>()) : std::nullopt}});
  }
  return artifacts;
}

Response conflict(const std::string& error, const std::string& code) { return error_response(409, error, code); }

Response stale() { return conflict("Screen revision is stale.", "stale_revision"); }

Response receipt(const Revision& revision) { return json_response(200, json{{"revision", revision.to_json()}}); }

// What a save comes to against the artifact as stored (none yet: nothing): the answer, or
// nothing when its revision is to be added.
std::optional<Response> decide(const std::vector<Artifact>& stored, const Save& save) {
  const auto& wanted = save.revision;
  if (stored.empty()) {
    if (wanted.number == 1) return std::nullopt;
    return error_response(404, "Screen task unavailable.", "not_found");
  }
  const auto& artifact = stored.front();
  if (artifact.source != save.source) return conflict("Screen task source changed.", "source_changed");
  auto earlier = std::ranges::find(artifact.revisions, wanted.request_id, &Revision::request_id);
  if (earlier != artifact.revisions.end()) {
    if (earlier->same_request(wanted)) return receipt(*earlier);
    return conflict("Screen revision request changed.", "request_changed");
  }
  if (artifact.revisions.back().number != wanted.number - 1) return stale();
  if (wanted.number > kMaxRevisions) return conflict("Screen revision limit reached.", "revision_limit");
  return std::nullopt;
}

Response save_revision(Store& store, const std::string& session_id, Save save) {
  auto stored = load_artifacts(store, session_id, save.artifact_id);
  if (!stored) return internal_error(stored.error());
  if (auto answer = decide(*stored, save)) return std::move(*answer);

  auto& revision = save.revision;
  revision.created_at = iso_now();
  auto added = store.run(
      "INSERT INTO screen_revisions (session_id, artifact_id, revision, request_id, full_text, action, clarification,"
      " frame_count, comment, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
      json{session_id, save.artifact_id, revision.number, revision.request_id, revision.full_text,
           revision.change.action, revision.change.text ? json(*revision.change.text) : json(nullptr),
           save.source.frame_count, save.source.comment, revision.created_at});
  if (!added) return internal_error(added.error());
  if (added->rows_affected == 1) return receipt(revision);

  // Another save of this revision number or request id came first, perhaps this very request.
  stored = load_artifacts(store, session_id, save.artifact_id);
  if (!stored) return internal_error(stored.error());
  return decide(*stored, save).value_or(stale());
}

}  // namespace

void add_screen_artifact_routes(HttpServer& server, ServiceContext& context) {
  const auto artifacts = context.config.base_path + "/api/sessions/{id}/screen-artifacts";

  server.route("GET", artifacts, for_session(context, [&context](Request&, const OwnedSession& owned) {
                 auto loaded = load_artifacts(context.store, owned.row["id"]);
                 if (!loaded) return internal_error(loaded.error());
                 json list = json::array();
                 for (const auto& artifact : *loaded) list.push_back(artifact.to_json());
                 return json_response(200, json{{"artifacts", list}});
               }));

  server.route("PUT", artifacts + "/{artifact}/revisions/{request}",
               for_session(context, [&context](Request& request, const OwnedSession& owned) {
                 auto save = read_save(request);
                 if (!save) return save.error();
                 return save_revision(context.store, owned.row["id"], std::move(*save));
               }));
}

}  // namespace quillora::service
