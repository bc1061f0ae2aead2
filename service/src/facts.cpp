/*
 * Keeps one list of facts per account as JSON in a single row, together with the time and the
 * profile revision of the last extraction, and serves, replaces and renders it. An extraction
 * joins the texts of the active profile, draws facts from them through a chat model or by simple
 * sentence rules, and merges these into the stored list. Facts the user has ruled on survive that
 * merge, while merely extracted ones are replaced. The stored revision is compared with the
 * current one to tell the client when the facts are out of date.
 */
#include "facts.h"

#include <algorithm>
#include <regex>

#include "base/uuid.h"
#include "chat.h"
#include "words.h"

namespace quillora::service {
namespace {

constexpr std::size_t kMaxFacts = 100;
// The most facts taken from one extraction. The model's instructions also say 30 in words, so
// change both together.
constexpr std::size_t kMaxExtracted = 30;
constexpr std::size_t kMaxFactLines = 40;
constexpr std::size_t kMaxExtractionText = 60000;
// The values a client may send. "extracted" also decides what merged() may replace, and "rejected"
// is what fact_lines() leaves out.
const std::vector<std::string> kStatuses{"extracted", "confirmed", "edited", "rejected"};
// Words that make a sentence be about the writer.
const std::vector<std::string> kFirstPerson{"i",    "i'm",     "i've",     "my",        "me",        "я",
                                            "мой",  "моя",     "моё",      "мои",       "меня",      "мне",
                                            "мной", "работал", "работала", "руководил", "руководила"};

// The stored facts of the account, and which revision of which profile they were drawn from.
struct Stored {
  json facts = json::array();
  // Null until the first extraction, even when the user has already saved facts by hand.
  json extracted_at = nullptr;
  std::string source;
};

Result<Stored> load(Store& store, const std::string& account_id) {
  QUILLORA_TRY_ASSIGN(
      rows, store.rows("SELECT facts, extracted_at, source FROM profile_facts WHERE account_id = ?", json{account_id}));
  // An account without a row is not an error: it gets an empty list that was never extracted.
  if (rows.empty()) return Stored{};
  const auto& row = rows.front();
  // With these arguments a parse error gives a discarded value instead of throwing. That is no
  // array, so unreadable JSON is taken as an empty list below.
  auto facts = json::parse(row["facts"].get<std::string>(), nullptr, false);
  return Stored{facts.is_array() ? facts : json::array(), row["extracted_at"], row["source"].get<std::string>()};
}

Result<void> save(Store& store, const std::string& account_id, const Stored& stored) {
  // One statement both creates and replaces the account's row. The conflict clause needs
  // account_id to be unique in the table.
  QUILLORA_TRY(
      store.run("INSERT INTO profile_facts (account_id, facts, extracted_at, source) VALUES (?, ?, ?, ?)"
                " ON CONFLICT (account_id) DO UPDATE SET facts = excluded.facts, extracted_at = excluded.extracted_at,"
                " source = excluded.source",
                json{account_id, stored.facts.dump(), stored.extracted_at, stored.source}));
  return {};
}

// The active profile as "id:revision" (what facts are drawn from), or empty without one.
std::string active_source(Store& store, const std::string& account_id) {
  // For profile "p1" at revision 7 the answer is "p1:7". Switching to another profile or a change
  // of edit_revision gives a different string, and that is what marks facts as stale.
  auto rows =
      store.rows("SELECT id, edit_revision FROM profiles WHERE account_id = ? AND active = 1", json{account_id});
  if (!rows || rows->empty()) return "";
  const auto& row = rows->front();
  return row["id"].get<std::string>() + ":" + std::to_string(row["edit_revision"].get<std::int64_t>());
}

Response facts_answer(Store& store, const std::string& account_id, const Stored& stored) {
  // Facts drawn from "p1:7" are stale once the active profile reads "p1:8". Without an extraction
  // there is nothing to compare, so a list entered only by hand is never stale.
  bool stale = !stored.extracted_at.is_null() && stored.source != active_source(store, account_id);
  return json_response(200, json{{"facts", stored.facts}, {"extractedAt", stored.extracted_at}, {"stale", stale}});
}

// Each call makes a new id, so a fact that is extracted again and replaced does not keep its old
// one. Role and project start as null and are filled in by model_facts().
json fact(std::string statement, json value, json period, std::string quote) {
  return json{{"id", base::random_uuid()},
              {"statement", std::move(statement)},
              {"value", std::move(value)},
              {"role", nullptr},
              {"project", nullptr},
              {"period", std::move(period)},
              {"source_quote", std::move(quote)},
              {"status", "extracted"}};
}

// Without a model: each sentence in which the writer speaks of themselves, or that holds a number, is a fact.
json local_facts(const std::string& text) {
  static const std::regex kSentenceEnd(R"([.!?;\n]+)");
  static const std::regex kPeriod(R"((19|20)\d\d(\s*[-–—]\s*((19|20)\d\d|now|present|сейчас|н\.\s?в\.))?)",
                                  std::regex::icase);
  json facts = json::array();
  // The -1 asks for the pieces between the matches, so each turn gives a sentence without its
  // closing marks.
  for (std::sregex_token_iterator it(text.begin(), text.end(), kSentenceEnd, -1), end; it != end; ++it) {
    std::string sentence = *it;
    auto first = sentence.find_first_not_of(" \t\r-•*");
    if (first == std::string::npos) continue;
    // The search from the end cannot fail here, as the character at first is itself neither a
    // space, a tab nor a carriage return.
    sentence = sentence.substr(first, sentence.find_last_not_of(" \t\r") - first + 1);
    auto words = words_of(sentence);
    // Pieces of fewer than 3 words, such as short headings, and runs of more than 60 are passed
    // over.
    if (words.size() < 3 || words.size() > 60) continue;
    // The comparison is exact and the list is in lower case, so this relies on words_of() giving
    // lower-case words.
    bool about_writer = std::ranges::any_of(
        words, [](const std::string& word) { return std::ranges::find(kFirstPerson, word) != kFirstPerson.end(); });
    // Taken as unsigned char because isdigit() is undefined for negative values, which the bytes
    // of Cyrillic letters can be where char is signed.
    bool has_number = std::ranges::any_of(sentence, [](unsigned char c) { return std::isdigit(c); });
    if (!about_writer && !has_number) continue;
    std::smatch period;
    json when = std::regex_search(sentence, period, kPeriod) ? json(period.str()) : json(nullptr);
    facts.push_back(fact(sentence, nullptr, when, sentence));
    // The text is read in order, so when it holds more than 30 facts the earliest ones win.
    if (facts.size() == kMaxExtracted) break;
  }
  return facts;
}

// With a model: its JSON list, each fact checked; nothing usable falls back to the local reading.
json model_facts(const ChatUpstream& chat, const std::string& text) {
  static const std::string kInstructions =
      "Extract facts about the person who wrote the text: their roles, projects, skills, results and periods. "
      "Answer with JSON only: a list of {\"statement\", \"value\", \"role\", \"project\", \"period\", "
      "\"source_quote\"}, where statement is one short sentence, source_quote the words of the text it rests on, "
      "and the other members are short texts or null. At most 30 facts.";
  auto answer = chat_answer(chat, kInstructions, text);
  if (!answer) return local_facts(text);
  // Cutting from the first "[" to the last "]" drops whatever the model wrote around the list,
  // such as a greeting or a code fence.
  auto start = answer->find('['), end = answer->rfind(']');
  // Without brackets this is null, and with broken JSON it is a discarded value. Neither is an
  // array, so both lead to the local reading.
  auto list = start == std::string::npos || end == std::string::npos
                  ? json()
                  : json::parse(answer->substr(start, end - start + 1), nullptr, false);
  if (!list.is_array()) return local_facts(text);
  auto text_or_null = [](const json& item, const char* key) {
    // The key is checked first because looking up a missing one in a const object is undefined. A
    // value of another type, such as the number 5, becomes null.
    return item.contains(key) && item[key].is_string() ? item[key] : json(nullptr);
  };
  json facts = json::array();
  for (const auto& item : list) {
    // An item without a statement is skipped on its own and the rest of the list is still used.
    if (!item.is_object() || !item.contains("statement") || !item["statement"].is_string()) continue;
    auto made = fact(item["statement"], text_or_null(item, "value"), text_or_null(item, "period"),
                     item.value("source_quote", ""));
    made["role"] = text_or_null(item, "role");
    made["project"] = text_or_null(item, "project");
    facts.push_back(std::move(made));
    if (facts.size() == kMaxExtracted) break;
  }
  // Reached with no facts when the list was empty or no item had a statement; the sentence rules
  // then have their turn.
  return facts.empty() ? local_facts(text) : facts;
}

// What the active profile says of the user: their own text and the documents about them.
std::optional<std::string> extraction_text(Store& store, const std::string& account_id) {
  // The account id is bound once and used by both halves through ?1.
  auto rows = store.rows(
      "SELECT p.about AS text FROM profiles p WHERE p.account_id = ?1 AND p.active = 1"
      " UNION ALL SELECT d.text FROM profile_documents d JOIN profiles p ON p.id = d.profile_id"
      " WHERE p.account_id = ?1 AND p.active = 1 AND d.role = 'about_me'",
      json{account_id});
  // The profile gives a row of its own even when it has no documents, so no rows means that no
  // profile is active.
  if (!rows || rows->empty()) return std::nullopt;
  std::string text;
  // The newline ends a sentence for local_facts(), so the last words of one text do not run into
  // the first of the next.
  for (const auto& row : *rows) text += row["text"].get<std::string>() + "\n";
  return text.substr(0, kMaxExtractionText);
}

// New facts replace the ones only extracted before; what the user confirmed, edited or rejected stays.
json merged(const json& kept, const json& extracted) {
  // With a confirmed A and an extracted B stored, drawing A and C gives A and C: A keeps its id
  // and status, B goes.
  json facts = json::array();
  for (const auto& item : kept) {
    // A stored fact without a status counts as extracted and is therefore replaced.
    if (item.value("status", "extracted") != "extracted") facts.push_back(item);
  }
  for (const auto& item : extracted) {
    // Compares with the list as it grows, so repeats among the new facts are dropped too. A
    // rejected fact is also in that list, which keeps the same wording from coming back. Both
    // sides must have a "statement" key; fact() and read_facts() set it on everything they build.
    bool known = std::ranges::any_of(facts, [&](const json& k) { return k["statement"] == item["statement"]; });
    if (!known) facts.push_back(item);
  }
  return facts;
}

// All or nothing: the first bad fact refuses the whole request, so a list is never saved in part.
std::expected<json, Response> read_facts(const Fields& fields) {
  json facts = json::array();
  for (const auto& item : fields.objects("facts", kMaxFacts)) {
    auto id = item.text("id", 64);
    auto statement = item.text("statement", 1000);
    auto status = item.text("status", 16).value_or("extracted");
    auto optional_text = [&item](const char* key, std::size_t max) {
      auto value = item.text(key, max);
      return value ? json(*value) : json(nullptr);
    };
    // An id the client sends is kept, so a fact stays the same one across edits; a fact without an
    // id gets a new one.
    json kept{{"id", id.value_or(base::random_uuid())},
              {"statement", statement.value_or("")},
              {"value", optional_text("value", 500)},
              {"role", optional_text("role", 200)},
              {"project", optional_text("project", 200)},
              {"period", optional_text("period", 200)},
              {"source_quote", item.text("source_quote", 2000).value_or("")},
              {"status", status}};
    // When a problem is already noted, this message is held back so that the more exact one can be
    // given after the loop.
    if (!fields.problem() && (!statement || statement->empty()))
      return std::unexpected(bad_request("statement is required"));
    if (std::ranges::find(kStatuses, status) == kStatuses.end()) {
      return std::unexpected(bad_request("status must be extracted, confirmed, edited or rejected"));
    }
    facts.push_back(std::move(kept));
  }
  if (const auto& problem = fields.problem()) return std::unexpected(bad_request(*problem));
  return facts;
}

}  // namespace

// Writes a line such as "- Led a team — 5 people", or only the statement when there is no text
// value. If the facts cannot be loaded the result is empty, just as for an account without any.
std::string fact_lines(Store& store, const std::string& account_id) {
  auto stored = load(store, account_id);
  if (!stored) return "";
  std::string lines;
  std::size_t count = 0;
  for (const auto& item : stored->facts) {
    if (item.value("status", "extracted") == "rejected" || count++ == kMaxFactLines) continue;
    lines += "- " + item.value("statement", "");
    if (item.contains("value") && item["value"].is_string()) lines += " — " + item["value"].get<std::string>();
    lines += "\n";
  }
  return lines;
}

// The handlers keep references to the context and its store, so both must live as long as the
// server may call them.
void add_fact_routes(HttpServer& server, ServiceContext& context) {
  const auto facts = context.config.base_path + "/api/context/facts";
  auto& store = context.store;

  server.route("GET", facts, [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto stored = load(store, account->id);
    if (!stored) return internal_error(stored.error());
    return facts_answer(store, account->id, *stored);
  });

  server.route("PUT", facts, for_account(context, [&store](const Account& account, const Fields& fields) {
                 auto given = read_facts(fields);
                 if (!given) return given.error();
                 // The row is loaded first so that the time and source of the last extraction are
                 // kept. Only the list is replaced, and editing facts does not make them count as
                 // fresh.
                 auto stored = load(store, account.id);
                 if (!stored) return internal_error(stored.error());
                 stored->facts = std::move(*given);
                 if (auto saved = save(store, account.id, *stored); !saved) return internal_error(saved.error());
                 return facts_answer(store, account.id, *stored);
               }));

  server.later_route("POST", facts + "/extract", [&context, &store](Request& request, Reply reply) {
    auto account = context.authenticate(request);
    if (!account) return reply(account.error());
    // Only the account id goes along, as a copy, because the request and the local account may be
    // gone when the work runs.
    reply_off_server(std::move(reply), [&context, &store, account_id = account->id] {
      auto text = extraction_text(store, account_id);
      if (!text) return bad_request("Activate a profile first");
      auto drawn = context.config.chat.url.empty() ? local_facts(*text) : model_facts(context.config.chat, *text);
      // Loaded after the facts are drawn, since a model may take long to answer: a fact the user
      // confirms meanwhile is then seen by merged() and kept.
      auto stored = load(store, account_id);
      if (!stored) return internal_error(stored.error());
      stored->facts = merged(stored->facts, drawn);
      stored->extracted_at = iso_now();
      stored->source = active_source(store, account_id);
      if (auto saved = save(store, account_id, *stored); !saved) return internal_error(saved.error());
      return facts_answer(store, account_id, *stored);
    });
  });
}

}  // namespace quillora::service
