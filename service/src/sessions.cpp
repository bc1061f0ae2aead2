// Sessions: one per call, owned by an account, with what was recorded during
// it (the user's own replies, shown hints, observations) and a summary.
#include <set>

#include "base/uuid.h"
#include "context.h"
#include "fields.h"

namespace quillora::service {
namespace {

const std::set<std::string> kModes{"coding", "behavioral", "general", "sales", "meeting"};

json session_json(const json& row) {
  return json{{"id", row["id"]},
              {"mode", row["mode"]},
              {"created_at", row["created_at"]},
              {"ended", !row["ended_at"].is_null()},
              {"ended_at", row["ended_at"]},
              {"summary", row["summary"]}};
}

// The session if it belongs to the caller; otherwise the answer to send.
std::expected<json, Response> owned_session(ServiceContext& context, const Request& request, const Account& account) {
  auto found =
      context.store.row("SELECT id, mode, created_at, ended_at, summary FROM sessions WHERE id = ? AND account_id = ?",
                        json{request.params.at("id"), account.id});
  if (!found) return std::unexpected(error_response(500, found.error(), "internal"));
  if (!*found) return std::unexpected(error_response(404, "Session not found", "session_not_found"));
  return **found;
}

Result<void> record(ServiceContext& context, const std::string& session_id, const std::string& kind, const json& body) {
  QUILLORA_TRY(context.store.run("INSERT INTO session_records (session_id, kind, body, created_at) VALUES (?, ?, ?, ?)",
                                 json{session_id, kind, base::to_json_text(body), iso_time(unix_now())}));
  return {};
}

// Runs a handler for an authenticated caller's own session.
template <class F>
Handler for_session(ServiceContext& context, F handle) {
  return [&context, handle](Request& request) -> Response {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto session = owned_session(context, request, *account);
    if (!session) return session.error();
    return handle(request, *account, *session);
  };
}

// A stored record's body (written by record(), so it reads back unless the file was damaged).
json stored_body(const json& row) { return base::parse_json(row["body"].get<std::string>()).value_or(json::object()); }

}  // namespace

void add_session_routes(HttpServer& server, ServiceContext& context) {
  const auto sessions = context.config.base_path + "/api/sessions";

  server.route("POST", sessions, [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto body = request.body.empty() ? std::expected<json, Response>(json::object()) : request.object_body();
    if (!body) return body.error();
    Fields fields(*body);
    auto mode = fields.text("mode", 64).value_or("general");
    if (const auto& problem = fields.problem()) return bad_request(*problem);
    if (!kModes.contains(mode)) return error_response(400, "Unknown mode " + mode, "invalid_mode");
    json row{{"id", base::random_uuid()},
             {"mode", mode},
             {"created_at", iso_time(unix_now())},
             {"ended_at", nullptr},
             {"summary", nullptr}};
    auto stored = context.store.run("INSERT INTO sessions (id, account_id, mode, created_at) VALUES (?, ?, ?, ?)",
                                    json{row["id"], account->id, mode, row["created_at"]});
    if (!stored) return error_response(500, stored.error(), "internal");
    return json_response(201, session_json(row));
  });

  server.route("GET", sessions, [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto rows = context.store.rows(
        "SELECT id, mode, created_at, ended_at, summary FROM sessions WHERE account_id = ? ORDER BY created_at DESC",
        json{account->id});
    if (!rows) return error_response(500, rows.error(), "internal");
    json list = json::array();
    for (const auto& row : *rows) list.push_back(session_json(row));
    return json_response(200, json{{"sessions", list}});
  });

  server.route(
      "GET", sessions + "/{id}", for_session(context, [&context](Request&, const Account&, const json& row) {
        auto records = context.store.rows(
            "SELECT kind, body, created_at FROM session_records WHERE session_id = ? ORDER BY id", json{row["id"]});
        if (!records) return error_response(500, records.error(), "internal");
        json list = json::array();
        for (const auto& item : *records) {
          list.push_back(json{{"kind", item["kind"]}, {"body", stored_body(item)}, {"at", item["created_at"]}});
        }
        auto session = session_json(row);
        session["records"] = list;
        return json_response(200, session);
      }));

  server.route("DELETE", sessions + "/{id}",
               for_session(context, [&context](Request&, const Account&, const json& row) {
                 auto deleted = context.store.run("DELETE FROM sessions WHERE id = ?", json{row["id"]});
                 if (!deleted) return error_response(500, deleted.error(), "internal");
                 return json_response(200, json{{"deleted", true}});
               }));

  server.route("POST", sessions + "/{id}/end",
               for_session(context, [&context](Request&, const Account&, const json& row) {
                 auto ended = context.store.run("UPDATE sessions SET ended_at = COALESCE(ended_at, ?) WHERE id = ?",
                                                json{iso_time(unix_now()), row["id"]});
                 if (!ended) return error_response(500, ended.error(), "internal");
                 return json_response(200, json{{"ended", true}});
               }));

  // The user's own reply, heard on the microphone channel.
  server.route("POST", sessions + "/{id}/context",
               for_session(context, [&context](Request& request, const Account&, const json& row) {
                 auto body = request.object_body();
                 if (!body) return body.error();
                 Fields fields(*body);
                 auto text = fields.text("text").value_or("");
                 auto utterance_id = fields.text("utteranceId", 128);
                 auto occurred_at = fields.text("occurredAt", 64);
                 auto role = fields.text("role", 32).value_or("candidate");
                 auto source = fields.text("source", 32).value_or("microphone");
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (text.empty()) return bad_request("text is required");
                 auto server_time = iso_time(unix_now());
                 json reply{{"text", text},
                            {"utteranceId", utterance_id ? json(*utterance_id) : json(nullptr)},
                            {"occurredAt", occurred_at.value_or(server_time)},
                            {"serverOccurredAt", server_time}};
                 json kept = reply;
                 kept["role"] = role;
                 kept["source"] = source;
                 if (auto saved = record(context, row["id"], "context", kept); !saved) {
                   return error_response(500, saved.error(), "internal");
                 }
                 reply["saved"] = true;
                 return json_response(200, reply);
               }));

  for (const char* kind : {"observations", "hints"}) {
    server.route(
        "POST", sessions + "/{id}/" + kind,
        for_session(context, [&context, kind = std::string(kind)](Request& request, const Account&, const json& row) {
          auto body = request.object_body();
          if (!body) return body.error();
          if (auto saved = record(context, row["id"], kind, *body); !saved) {
            return error_response(500, saved.error(), "internal");
          }
          return json_response(200, json{{"recorded", true}});
        }));
  }

  // A short summary of what was said: the user's replies and the hints shown.
  server.route(
      "POST", sessions + "/{id}/summary", for_session(context, [&context](Request&, const Account&, const json& row) {
        auto records = context.store.rows(
            "SELECT kind, body FROM session_records WHERE session_id = ? AND kind IN ('context', 'hints') ORDER BY id",
            json{row["id"]});
        if (!records) return error_response(500, records.error(), "internal");
        std::string summary;
        int replies = 0, hints = 0;
        for (const auto& item : *records) {
          auto body = stored_body(item);
          if (item["kind"] == "context") {
            ++replies;
          } else {
            ++hints;
            if (body.contains("question") && body["question"].is_string())
              summary += "- " + body["question"].get<std::string>() + "\n";
          }
        }
        summary =
            std::to_string(hints) + " questions answered, " + std::to_string(replies) + " replies heard.\n" + summary;
        auto saved = context.store.run("UPDATE sessions SET summary = ? WHERE id = ?", json{summary, row["id"]});
        if (!saved) return error_response(500, saved.error(), "internal");
        return json_response(200, json{{"summary", summary}});
      }));
}

}  // namespace quillora::service
