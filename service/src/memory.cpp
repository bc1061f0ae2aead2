// Search across meetings: full-text search over what was said (interviewer
// finals and the user's replies) in the caller's own sessions, answers made
// of the best-matching passages of chosen sessions, and the source of a
// quoted passage. Searches and answers read the index off the server's loop:
// over years of meetings they take a while.
//
// The user's text is data: each word goes into the index query as a quoted
// phrase (quotes doubled, control characters dropped), so the index's own
// syntax in it (NEAR, *, ^, column filters, parentheses) is never read as
// such, and the query is a bound value. Offsets and lengths are code points.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "fields.h"
#include "meetings.h"
#include "words.h"

namespace quillora::service {
namespace {

constexpr std::size_t kPageSize = 20;
constexpr std::int64_t kMaxOffset = 500;
// Matches at or past this index cannot be reached by any page.
constexpr std::int64_t kWindowEnd = kMaxOffset + static_cast<std::int64_t>(kPageSize);
constexpr std::size_t kMaxQueryCharacters = 300;
constexpr std::size_t kMaxAskedSessions = 5;
constexpr std::size_t kMaxIdCharacters = 128;
constexpr std::size_t kQuoteCodePoints = 240;
constexpr std::size_t kQuoteLead = 80;  // code points of context kept before the match
constexpr std::size_t kAnswerPassages = 3;
constexpr std::int64_t kMaxTextOffset = std::int64_t{1} << 40;

// Each term as a quoted phrase, a prefix one where it is ("mig"* finds "migration"), joined by `joiner`.
std::string index_query(const std::vector<SearchTerm>& terms, const std::string& joiner) {
  std::string query;
  for (const auto& term : terms) {
    std::string quoted = "\"";
    for (char c : term.word) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
      quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    query += (query.empty() ? "" : joiner) + quoted + (term.prefix ? "\"*" : "\"");
  }
  return query;
}

std::string code_points(std::string_view text, std::size_t start, std::size_t end) {
  auto skipped = base::first_characters(text, start).size();
  return base::first_characters(text.substr(skipped), end - start);
}

// Where the first match starts in the content, from the index's highlighted
// copy (matches between \x01 and \x02); 0 when the content has such bytes itself.
std::size_t match_start(const std::string& content, const std::string& marked) {
  auto at = marked.find('\x01');
  if (at == std::string::npos || content.find_first_of("\x01\x02") != std::string::npos) return 0;
  return base::character_count(std::string_view(marked).substr(0, at));
}

// At most kQuoteCodePoints around the match, starting a little before it.
std::pair<std::size_t, std::size_t> quote_window(std::size_t length, std::size_t match) {
  if (length <= kQuoteCodePoints) return {0, length};
  auto start = std::min(match > kQuoteLead ? match - kQuoteLead : 0, length - kQuoteCodePoints);
  return {start, start + kQuoteCodePoints};
}

// A search item: the event's text from start to end, with where it comes from.
json item_json(const Event& event, const json& row, std::size_t start, std::size_t end) {
  return json{{"id", event.id},
              {"session_id", row["session_id"]},
              {"event_id", event.id},
              {"version", sha256_hex(event.content)},
              {"start", start},
              {"end", end},
              {"quote", code_points(event.content, start, end)},
              {"at", event.created_at},
              {"session_started_at", row["session_started_at"]},
              {"source", event.kind == "transcript" ? "call_audio" : "candidate_audio"},
              {"title", row["title"]}};
}

std::optional<json> matched_item(const json& row) {
  auto event = event_from_row(row);
  if (!event) return std::nullopt;
  auto [start, end] = quote_window(base::character_count(event->content),
                                   match_start(event->content, row["marked"].get<std::string>()));
  return item_json(*event, row, start, end);
}

std::string placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i ? ", ?" : "?";
  return list;
}

constexpr const char* kSourceColumns = ", s.title, s.created_at AS session_started_at";

// Matching events of the account's sessions (of the given ones only, when named).
Result<json> matching_rows(Store& store, const std::string& account_id, const std::string& query,
                           const std::vector<std::string>& session_ids, const std::string& order, std::int64_t limit,
                           std::int64_t offset) {
  json values{query, account_id};
  for (const auto& id : session_ids) values.push_back(id);
  values.push_back(limit);
  values.push_back(offset);
  return store.rows(std::string("SELECT ") + kRecordColumns + kSourceColumns +
                        ", highlight(spoken_text, 0, char(1), char(2)) AS marked"
                        " FROM spoken_text JOIN session_records r ON r.id = spoken_text.rowid"
                        " JOIN sessions s ON s.id = r.session_id"
                        " WHERE spoken_text MATCH ? AND s.account_id = ?" +
                        (session_ids.empty() ? "" : " AND s.id IN (" + placeholders(session_ids.size()) + ")") +
                        " ORDER BY " + order + " LIMIT ? OFFSET ?",
                    values);
}

Response source_not_found() { return error_response(404, "Source not found", "source_not_found"); }

json ask_answer(const std::string& status, json blocks = json::array(), json citations = json::array()) {
  return json{{"status", status}, {"blocks", std::move(blocks)}, {"citations", std::move(citations)}};
}

}  // namespace

void add_memory_routes(HttpServer& server, ServiceContext& context) {
  const auto memory = context.config.base_path + "/api/memory";

  // Newest meetings first, then in the order things were said.
  server.later_route(
      "POST", memory + "/search",
      later_for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
        auto query = fields.text("query", kMaxQueryCharacters).value_or("");
        auto offset = fields.integer("offset", 0, kMaxOffset).value_or(0);
        if (const auto& problem = fields.problem()) return bad_request(*problem);
        if (query.empty()) return bad_request("query is required");
        json items = json::array();
        auto terms = search_terms(typed_words(query));
        if (terms.empty()) {
          return json_response(200, json{{"items", items}, {"next_offset", nullptr}, {"window_limited", false}});
        }
        const std::string order = "s.created_at DESC, s.rowid DESC, r.id";
        auto fts = index_query(terms, " ");
        auto rows = matching_rows(context.store, account.id, fts, {}, order, kPageSize + 1, offset);
        if (!rows) return internal_error(rows.error());
        for (std::size_t i = 0; i < rows->size() && i < kPageSize; ++i) {
          if (auto item = matched_item((*rows)[i])) items.push_back(std::move(*item));
        }
        bool more = rows->size() > kPageSize;
        auto next = offset + static_cast<std::int64_t>(kPageSize);
        bool window_limited = false;
        if (more) {
          auto beyond = matching_rows(context.store, account.id, fts, {}, order, 1, kWindowEnd);
          if (!beyond) return internal_error(beyond.error());
          window_limited = !beyond->empty();
        }
        return json_response(200, json{{"items", items},
                                       {"next_offset", more && next <= kMaxOffset ? json(next) : json()},
                                       {"window_limited", window_limited}});
      }));

  server.later_route(
      "POST", memory + "/ask",
      later_for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
        auto question = fields.text("question", kMaxQueryCharacters).value_or("");
        auto session_ids = fields.texts("session_ids", kMaxAskedSessions, kMaxIdCharacters);
        auto consent = fields.boolean("consent");
        if (const auto& problem = fields.problem()) return bad_request(*problem);
        if (question.empty()) return bad_request("question is required");
        if (session_ids.empty()) return bad_request("session_ids must name 1 to 5 meetings");
        if (consent != true) return bad_request("consent must be true");

        std::set<std::string> asked(session_ids.begin(), session_ids.end());
        json values = json::array({account.id});
        for (const auto& id : asked) values.push_back(id);
        auto present = context.store.rows(
            "SELECT id FROM sessions WHERE account_id = ? AND id IN (" + placeholders(asked.size()) + ")", values);
        if (!present) return internal_error(present.error());
        if (present->size() != asked.size()) return json_response(200, ask_answer("sources_changed"));

        auto terms = search_terms(key_words(question));
        if (terms.empty()) return json_response(200, ask_answer("insufficient_evidence"));
        auto rows = matching_rows(context.store, account.id, index_query(terms, " OR "),
                                  std::vector<std::string>(asked.begin(), asked.end()), "bm25(spoken_text)",
                                  kAnswerPassages, 0);
        if (!rows) return internal_error(rows.error());
        json blocks = json::array(), citations = json::array();
        for (const auto& row : *rows) {
          auto item = matched_item(row);
          if (!item) continue;
          auto speaker = (*item)["source"] == "call_audio" ? "The interviewer said: \"" : "You said: \"";
          blocks.push_back(json{{"text", speaker + (*item)["quote"].get<std::string>() + "\""},
                                {"citation_ids", json::array({(*item)["id"]})}});
          citations.push_back(std::move(*item));
        }
        if (citations.empty()) return json_response(200, ask_answer("insufficient_evidence"));
        return json_response(200, ask_answer("answered", std::move(blocks), std::move(citations)));
      }));

  server.route("POST", memory + "/source",
               for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
                 auto session_id = fields.text("session_id", kMaxIdCharacters);
                 auto event_id = fields.text("event_id", kMaxIdCharacters);
                 auto version = fields.text("version", kMaxIdCharacters);
                 auto start = fields.integer("start", 0, kMaxTextOffset);
                 auto end = fields.integer("end", 0, kMaxTextOffset);
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (!session_id || !event_id || !version || !start || !end) {
                   return bad_request("session_id, event_id, version, start and end are required");
                 }
                 auto row = context.store.row(std::string("SELECT ") + kRecordColumns + kSourceColumns +
                                                  " FROM session_records r JOIN sessions s ON s.id = r.session_id"
                                                  " WHERE r.event_id = ? AND s.id = ? AND s.account_id = ?",
                                              json{*event_id, *session_id, account.id});
                 if (!row) return internal_error(row.error());
                 auto event = *row ? event_from_row(**row) : std::nullopt;
                 if (!event || (event->kind != "transcript" && event->kind != "candidate")) return source_not_found();
                 if (sha256_hex(event->content) != *version) {
                   return error_response(409, "The source has changed", "source_changed");
                 }
                 auto length = static_cast<std::int64_t>(base::character_count(event->content));
                 if (*start >= *end || *end > length) return source_not_found();
                 return json_response(
                     200, item_json(*event, **row, static_cast<std::size_t>(*start), static_cast<std::size_t>(*end)));
               }));
}

}  // namespace quillora::service
