/*
 * Serves the HTTP API for an account's profiles and their documents, and builds the text that the
 * active profile adds to an answer's instructions. Handlers authenticate and check the request,
 * then work on the store; a helper that must stop a request hands back the finished Response
 * instead of its value. Edits and document changes carry the revision the caller last saw, and
 * bump raises it in one conditional update, so a stale caller gets 409. An upload is checked
 * first, read off the server by document_readers, and checked against the profile again when it is
 * saved.
 */
#include "profiles.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "base/uuid.h"
#include "documents.h"
#include "facts.h"

namespace quillora::service {
namespace {

constexpr std::size_t kMaxName = 80, kMaxBrief = 4000, kMaxAbout = 30000, kMaxThem = 20000;
// Both are bound into the INSERT statements that enforce them and printed in the refusals, so a
// change here moves the limit and its message together.
constexpr std::int64_t kMaxProfiles = 10, kMaxDocuments = 5;
// 20 MiB, or 20971520 bytes. The whole request body may be 65536 bytes longer, so a file slightly
// over the limit can still arrive and is refused by check_upload.
constexpr std::size_t kMaxFileBytes = std::size_t{20} * 1024 * 1024;
// The file and the form around it.
constexpr std::size_t kMaxUploadBodyBytes = kMaxFileBytes + 64 * 1024;
// Compared with std::string::size, so it counts bytes: 255 bytes hold only 85 characters of three
// bytes.
constexpr std::size_t kMaxFilename = 255;
// A profile's share of what an answer's instructions may hold.
constexpr double kPromptBudgetCharacters = 60000;
const std::vector<std::string> kModes{"coding", "behavioral", "general", "sales", "meeting"};
const std::vector<std::string> kRoles{"about_me", "about_them", "material"};
const std::vector<std::string> kExtensions{".pdf", ".txt", ".md"};
// Profile's methods look these columns up by name in the row, so a column removed or renamed here
// must change there too.
constexpr const char* kProfileColumns =
    "id, edit_revision, name, mode, brief, about, them, active, updated_at, last_used_at";

Response not_found() { return error_response(404, "Profile not found", "not_found"); }
Response conflict() { return error_response(409, "The profile was changed elsewhere", "profile_conflict"); }
Response limit(const std::string& what) { return error_response(409, what, "profile_limit"); }
// A missing revision is 428 and a stale one 409, so a client can tell "send the revision" from
// "reload the profile".
Response revision_required() { return error_response(428, "expectedRevision is required", "profile_upgrade_required"); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes outside ASCII have where char is signed.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The dot is part of the result, as in kExtensions: "Notes.PDF" gives ".pdf" and "a.tar.gz" gives
// ".gz". A name without a dot gives an empty string, which is not in that list.
std::string extension_of(const std::string& filename) {
  auto dot = filename.rfind('.');
  return dot == std::string::npos ? "" : lower(filename.substr(dot));
}

// A profile as the store keeps it.
struct Profile {
  // One row of kProfileColumns, keyed by the database column names; summary and full translate
  // them to the API's names.
  json row;
  json documents = json::array();  // {id, filename, role, status, pages, chars, createdAt}

  std::int64_t revision() const { return row["edit_revision"]; }

  // Documents count through their stored chars value, so their text need not be loaded to know the
  // size.
  std::size_t characters() const {
    std::size_t total = 0;
    for (const char* field : {"brief", "about", "them"}) total += base::character_count(row[field].get<std::string>());
    for (const auto& document : documents) total += document["chars"].get<std::size_t>();
    return total;
  }

  // Capped at one: 15000 characters give 0.25, while 90000 give 1.0 and not 1.5.
  double prompt_share() const { return std::min(1.0, static_cast<double>(characters()) / kPromptBudgetCharacters); }

  // documents is only a count here, and active turns from the stored integer into a JSON boolean.
  json summary() const {
    return json{{"id", row["id"]},
                {"editRevision", row["edit_revision"]},
                {"name", row["name"]},
                {"mode", row["mode"]},
                {"updatedAt", row["updated_at"]},
                {"lastUsedAt", row["last_used_at"]},
                {"documents", documents.size()},
                {"active", row["active"].get<std::int64_t>() == 1}};
  }

  // Starts from the summary and replaces its document count with the list itself, so the same key
  // has a different type in the two forms.
  json full() const {
    auto shown = summary();
    shown["brief"] = row["brief"];
    shown["about"] = row["about"];
    shown["them"] = row["them"];
    shown["documents"] = documents;
    shown["promptShare"] = prompt_share();
    return shown;
  }

  // Characters the active profile hands an answer: the user's side, the other side, the rest.
  json context_sizes() const {
    std::size_t cv = base::character_count(row["about"].get<std::string>());
    std::size_t jd = base::character_count(row["them"].get<std::string>());
    std::size_t knowledge = base::character_count(row["brief"].get<std::string>());
    for (const auto& document : documents) {
      auto chars = document["chars"].get<std::size_t>();
      // The nested conditional yields one of the three counters itself, so the addition changes it
      // in place. A role other than the two named falls to knowledge. With 1000 characters in
      // about and an about_me file of 4000, cv ends at 5000.
      const auto& role = document["role"];
      (role == "about_me" ? cv : role == "about_them" ? jd : knowledge) += chars;
    }
    return json{{"cv", cv}, {"jd", jd}, {"knowledge", knowledge}};
  }
};

// The status is a constant because a row is inserted only after the file's text has been read; a
// failed reading leaves no row behind.
json document_of(const json& row) {
  return json{
      {"id", row["id"]},       {"filename", row["filename"]}, {"role", row["role"]},           {"status", "ready"},
      {"pages", row["pages"]}, {"chars", row["chars"]},       {"createdAt", row["created_at"]}};
}

// An empty only loads the whole account, otherwise just that profile. An unknown id, or one of
// another account, gives an empty list and not an error; owned_profile turns that into 404.
Result<std::vector<Profile>> load_profiles(Store& store, const std::string& account_id, const std::string& only = "") {
  QUILLORA_TRY_ASSIGN(rows, store.rows(std::string("SELECT ") + kProfileColumns +
                                           " FROM profiles WHERE account_id = ?1 AND (?2 = '' OR id = ?2)"
                                           " ORDER BY created_at, id",
                                       json{account_id, only}));
  // One query fetches the documents of every selected profile, under the same account and id
  // filter as above, and the loop below deals them out. The text column is left out. The order by
  // creation time carries over into each profile's list, on which keep_document relies.
  QUILLORA_TRY_ASSIGN(documents,
                      store.rows("SELECT d.id, d.profile_id, d.filename, d.role, d.pages, d.chars, d.created_at"
                                 " FROM profile_documents d JOIN profiles p ON p.id = d.profile_id"
                                 " WHERE p.account_id = ?1 AND (?2 = '' OR p.id = ?2) ORDER BY d.created_at, d.id",
                                 json{account_id, only}));
  std::vector<Profile> profiles;
  for (const auto& row : rows) profiles.push_back(Profile{row});
  for (const auto& document : documents) {
    auto owner =
        std::ranges::find_if(profiles, [&](const Profile& p) { return p.row["id"] == document["profile_id"]; });
    // The two queries run one after the other, so a profile created in between may have documents
    // here but no row above; those are skipped.
    if (owner != profiles.end()) owner->documents.push_back(document_of(document));
  }
  return profiles;
}

// The caller's profile named by the path, or the answer why not.
std::expected<Profile, Response> owned_profile(Store& store, const std::string& account_id, const std::string& id) {
  // The account is part of the query, so somebody else's profile and one that does not exist get
  // the same 404.
  auto loaded = load_profiles(store, account_id, id);
  if (!loaded) return std::unexpected(internal_error(loaded.error()));
  if (loaded->empty()) return std::unexpected(not_found());
  return std::move(loaded->front());
}

// Reads the profile again, so the answer carries the revision and times now stored. If the profile
// was deleted right after a successful write, the caller gets 404.
Response profile_answer(Store& store, const std::string& account_id, const std::string& id, int status = 200) {
  auto profile = owned_profile(store, account_id, id);
  if (!profile) return profile.error();
  return json_response(status, json{{"profile", profile->full()}});
}

// The edit fields of a create or an update: each one present is checked against its limit.
struct Edits {
  // The column names are spliced into SQL text by bump and create_profile, so they must come from
  // the fixed names in read_edits and not from the request. The values are bound as parameters.
  std::vector<std::pair<std::string, std::string>> columns;  // column → value
};

// A field the request leaves out adds no column, so an update keeps its stored value. Only a
// create insists on a name.
std::expected<Edits, Response> read_edits(const Fields& fields, bool creating) {
  if (fields.boolean("consent") != true) return std::unexpected(bad_request("Consent is required to save the profile"));
  const std::pair<const char*, std::size_t> texts[] = {
      {"name", kMaxName}, {"brief", kMaxBrief}, {"about", kMaxAbout}, {"them", kMaxThem}};
  Edits edits;
  // A field that yields no value is simply passed over here; whether it was absent or wrong is
  // settled by the problem() check, which therefore has to come after the reads.
  for (const auto& [name, max] : texts) {
    if (auto value = fields.text(name, max)) edits.columns.emplace_back(name, *value);
  }
  if (auto mode = fields.text("mode", 32)) {
    if (!contains(kModes, *mode)) return std::unexpected(bad_request("mode must be one of the conversation modes"));
    edits.columns.emplace_back("mode", *mode);
  }
  if (const auto& problem = fields.problem()) return std::unexpected(bad_request(*problem));
  // The projection compares only the first half of each pair, the column name.
  auto name = std::ranges::find(edits.columns, std::string("name"), &std::pair<std::string, std::string>::first);
  if (creating && name == edits.columns.end()) return std::unexpected(bad_request("name is required"));
  // A name made only of spaces, tabs or line breaks counts as empty. Otherwise it is stored as
  // given, with any outer spaces.
  if (name != edits.columns.end() && name->second.find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::unexpected(bad_request("name must not be empty"));
  }
  return edits;
}

// The revision the caller last saw: required for every change of an existing profile.
std::expected<std::int64_t, Response> expected_revision(std::optional<std::int64_t> given) {
  if (!given) return std::unexpected(revision_required());
  return *given;
}

// expectedRevision as a query or form value: a whole number, else absent.
std::optional<std::int64_t> revision_in(const std::map<std::string, std::string>& values) {
  auto found = values.find("expectedRevision");
  if (found == values.end()) return std::nullopt;
  try {
    std::size_t used = 0;
    auto value = std::stoll(found->second, &used);
    // stoll stops at the first character it cannot use, so the count must reach the end: "12" is
    // 12, while "12abc" is refused. Text without a number, or one too large, throws and ends as
    // absent too, which the callers answer with 428. Leading spaces and a sign do pass.
    if (used == found->second.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Bumps the profile's revision from the one the caller saw, with the extra assignments; answers
// 404 / 409 when the profile is gone or moved on.
std::optional<Response> bump(Store& store, const std::string& account_id, const std::string& id, std::int64_t expected,
                             const Edits& edits = {}) {
  // The question marks are filled by position, so values must be pushed in the order the statement
  // names them: the time, the edits, then id, account and expected revision. An edit of the name
  // alone gives "updated_at = ?, name = ?" and five values in total.
  std::string assignments = "edit_revision = edit_revision + 1, updated_at = ?";
  json values = json::array({iso_now()});
  for (const auto& [column, value] : edits.columns) {
    assignments += ", " + column + " = ?";
    values.push_back(value);
  }
  values.push_back(id);
  values.push_back(account_id);
  values.push_back(expected);
  // Comparing and raising the revision in one statement lets only one of two editors through: if
  // both saw 7, the first makes it 8 and the second matches no row.
  auto updated = store.run(
      "UPDATE profiles SET " + assignments + " WHERE id = ? AND account_id = ? AND edit_revision = ?", values);
  if (!updated) return internal_error(updated.error());
  if (updated->rows_affected == 1) return std::nullopt;
  // No row changed, which does not say why. A second look without the revision tells a profile
  // that is gone, or not the caller's, from one that has moved on.
  auto exists = store.rows("SELECT 1 FROM profiles WHERE id = ? AND account_id = ?", json{id, account_id});
  if (!exists) return internal_error(exists.error());
  return exists->empty() ? not_found() : conflict();
}

Response create_profile(Store& store, const Account& account, const Fields& fields) {
  auto edits = read_edits(fields, true);
  if (!edits) return edits.error();
  // The id is made here and not by the database, so the new profile can be read back for the
  // answer.
  auto id = base::random_uuid();
  auto now = iso_now();
  // Columns, marks and values grow in step; a value without its mark would shift the ones after
  // it.
  std::string columns = "id, account_id, created_at, updated_at", marks = "?, ?, ?, ?";
  json values{id, account.id, now, now};
  for (const auto& [column, value] : edits->columns) {
    columns += ", " + column;
    marks += ", ?";
    values.push_back(value);
  }
  // These two fill the count condition at the end of the statement, so they must follow the column
  // values.
  values.push_back(account.id);
  values.push_back(kMaxProfiles);
  // One statement, so two creates at once cannot pass the limit together.
  auto made = store.run("INSERT INTO profiles (" + columns + ") SELECT " + marks +
                            " WHERE (SELECT COUNT(*) FROM profiles WHERE account_id = ?) < ?",
                        values);
  if (!made) return internal_error(made.error());
  // With 10 profiles stored, 10 < 10 is false, the SELECT yields no row and nothing is inserted.
  if (made->rows_affected == 0) return limit("At most " + std::to_string(kMaxProfiles) + " profiles");
  return profile_answer(store, account.id, id, 201);
}

// The update covers all of the account's rows: active becomes 1 for the chosen id and 0 for the
// others, so switching one on and the previous one off is a single step. Only the chosen profile
// gets a new last_used_at.
Response activate_profile(Store& store, const Account& account, const std::string& id, const Fields& fields) {
  auto expected = expected_revision(fields.integer("expectedRevision", 0, INT64_MAX));
  // Asked before the missing revision is reported, so a malformed expectedRevision is a bad
  // request and only an absent one is 428.
  if (const auto& problem = fields.problem()) return bad_request(*problem);
  if (!expected) return expected.error();
  // Loaded before the switch, and also the source of the sizes and mode in the answer, which the
  // switch does not change.
  auto profile = owned_profile(store, account.id, id);
  if (!profile) return profile.error();
  if (profile->revision() != *expected) return conflict();
  // Activation is not an edit: the revision stays, so open editors stay current.
  auto switched = store.run(
      "UPDATE profiles SET active = (id = ?1), last_used_at = CASE WHEN id = ?1 THEN ?2 ELSE last_used_at END"
      " WHERE account_id = ?3",
      json{id, iso_now(), account.id});
  if (!switched) return internal_error(switched.error());
  return json_response(200, json{{"activeId", id},
                                 {"context", profile->context_sizes()},
                                 {"promptShare", profile->prompt_share()},
                                 {"mode", profile->row["mode"]}});
}

// A multipart upload: the file with its name, and the form fields beside it.
struct Upload {
  // The name as the client sent it, or empty if it sent none; check_upload decides whether it will
  // do.
  std::string filename;
  std::string bytes;
  std::map<std::string, std::string> fields;
};

std::expected<Upload, Response> read_upload(const Request& request) {
  auto* headers = soup_server_message_get_request_headers(request.message);
  // g_bytes_new copies the body. Our reference is dropped straight after parsing, before the null
  // check, so both outcomes release it.
  GBytes* body = g_bytes_new(request.body.data(), request.body.size());
  SoupMultipart* multipart = soup_multipart_new_from_message(headers, body);
  g_bytes_unref(body);
  if (!multipart) return std::unexpected(bad_request("The upload must be multipart/form-data"));
  Upload upload;
  bool has_file = false;
  for (int i = 0; i < soup_multipart_get_length(multipart); ++i) {
    SoupMessageHeaders* part_headers = nullptr;
    GBytes* part_body = nullptr;
    if (!soup_multipart_get_part(multipart, i, &part_headers, &part_body)) continue;
    char* disposition = nullptr;
    GHashTable* params = nullptr;
    if (!soup_message_headers_get_content_disposition(part_headers, &disposition, &params) || !params) continue;
    auto* name = static_cast<const char*>(g_hash_table_lookup(params, "name"));
    auto* filename = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(part_body, &size));
    // g_bytes_get_data may return null for an empty part, so an empty string takes its place.
    std::string value(data ? data : "", size);
    // has_file is kept apart from the bytes, so an empty file still counts as sent. When a name
    // comes twice, the later part replaces the earlier one.
    if (name && std::string_view(name) == "file") {
      upload.filename = filename ? filename : "";
      upload.bytes = std::move(value);
      has_file = true;
    } else if (name) {
      upload.fields[name] = std::move(value);
    }
    g_free(disposition);
    // name and filename point into this table, so it is destroyed only after both have been
    // copied.
    g_hash_table_destroy(params);
  }
  soup_multipart_free(multipart);
  if (!has_file) return std::unexpected(bad_request("file is required"));
  return upload;
}

// The upload's own checks, before its text is read.
std::optional<Response> check_upload(const Upload& upload) {
  // Form values are text, so consent must be exactly "true"; "True" and "1" are refused.
  auto consent = upload.fields.find("consent");
  if (consent == upload.fields.end() || consent->second != "true") {
    return bad_request("Consent is required to save the profile");
  }
  if (upload.bytes.size() > kMaxFileBytes) return error_response(413, "File too large", "too_large");
  const auto& name = upload.filename;
  // A separator of either kind is refused, so what is stored is a bare file name and not a path.
  // The name must also be valid UTF-8.
  if (name.empty() || name.size() > kMaxFilename || !g_utf8_validate_len(name.data(), gssize(name.size()), nullptr) ||
      name.find_first_of("/\\") != std::string::npos) {
    return bad_request("The file needs a plain name");
  }
  // Only the name is judged here; whether the content can be read shows later, in document_text.
  if (!contains(kExtensions, extension_of(name))) return bad_request("Only .pdf, .txt and .md files are accepted");
  auto role = upload.fields.find("role");
  // The role may be left out, and keep_document then files the document as material.
  if (role != upload.fields.end() && !contains(kRoles, role->second)) {
    return bad_request("role must be about_me, about_them or material");
  }
  return std::nullopt;
}

// The too_large code has two sources: 413 for a file with too many bytes, 422 here for one whose
// text is too long. Unreadable leaves the switch for the general answer, which also catches a
// value without a case.
Response document_refused(DocumentProblem problem) {
  switch (problem) {
    case DocumentProblem::NoText:
      return error_response(422, "The document has no text", "no_text");
    case DocumentProblem::TooLarge:
      return error_response(422, "The document has more text than a profile can use", "too_large");
    case DocumentProblem::TooSlow:
      return error_response(422, "Reading the document took too long", "too_slow");
    case DocumentProblem::Unreadable:
      break;
  }
  return error_response(422, "The document could not be read", "unreadable");
}

Response too_many_documents() { return limit("At most " + std::to_string(kMaxDocuments) + " files per profile"); }

// Whether the caller's profile, at the revision the caller saw, can take one
// more file: asked before the file is read, so that nobody else's profile and
// no full one costs a reading.
std::optional<Response> check_room(Store& store, const std::string& account_id, const std::string& id,
                                   std::int64_t expected) {
  // This only spares a useless reading. Both the count and the revision can change while the file
  // is read, so keep_document tests them again. A full profile is reported before a stale
  // revision.
  auto profile = owned_profile(store, account_id, id);
  if (!profile) return profile.error();
  if (profile->documents.size() >= kMaxDocuments) return too_many_documents();
  if (profile->revision() != expected) return conflict();
  return std::nullopt;
}

// Keeps the read text with the profile, unless the profile moved on while it was read.
Response keep_document(Store& store, const std::string& account_id, const std::string& id, std::int64_t expected,
                       const Upload& upload, const DocumentText& text) {
  // Raising the revision comes first: of two uploads begun at the same revision, the later one to
  // finish is stopped here with 409 and adds no row.
  if (auto refused = bump(store, account_id, id, expected)) return std::move(*refused);
  auto role = upload.fields.contains("role") ? upload.fields.at("role") : "material";
  // The count is tested inside the INSERT, as for new profiles: with 5 files kept, no row is
  // selected. The first eight values fill the columns, the last two the condition. chars is what
  // later sizes are summed from, and pages is null when the reader gave no page count.
  auto added = store.run(
      "INSERT INTO profile_documents (id, profile_id, filename, role, pages, chars, text, created_at)"
      " SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE (SELECT COUNT(*) FROM profile_documents WHERE profile_id = ?) < ?",
      json{base::random_uuid(), id, upload.filename, role, text.pages ? json(*text.pages) : json(nullptr),
           base::character_count(text.text), text.text, iso_now(), id, kMaxDocuments});
  if (!added) return internal_error(added.error());
  if (added->rows_affected == 0) return too_many_documents();
  auto profile = owned_profile(store, account_id, id);
  if (!profile) return profile.error();
  // back() stands for the new document because load_profiles sorts by creation time; another order
  // there would put the wrong one in the answer.
  return json_response(201, json{{"document", profile->documents.back()}, {"profile", profile->full()}});
}

}  // namespace

// Gives an empty string both when no profile is active and when the store fails, and the account's
// facts are then left out as well. Documents are not part of this text.
std::string active_profile_context(Store& store, const std::string& account_id) {
  auto rows = store.rows("SELECT id, name, brief, about, them FROM profiles WHERE account_id = ? AND active = 1",
                         json{account_id});
  if (!rows || rows->empty()) return "";
  const auto& row = rows->front();
  std::string context = "The user's profile \"" + row["name"].get<std::string>() + "\".";
  const std::pair<const char*, const char*> parts[] = {
      {"brief", "What the call is about"}, {"about", "About the user"}, {"them", "About the other side"}};
  for (const auto& [field, title] : parts) {
    const auto& text = row[field].get_ref<const std::string&>();
    // An empty field gets no heading. A profile "Work" with only the brief "Team sync" gives its
    // opening line, a blank line, "What the call is about:" and "Team sync".
    if (!text.empty()) context += std::string("\n\n") + title + ":\n" + text;
  }
  if (auto facts = fact_lines(store, account_id); !facts.empty()) context += "\n\nFacts about the user:\n" + facts;
  return context;
}

Result<void> delete_profiles(Store& store, const std::string& account_id) {
  QUILLORA_TRY(store.run("DELETE FROM profiles WHERE account_id = ?", json{account_id}));
  // Facts are keyed by account and not by profile, so they need a delete of their own.
  QUILLORA_TRY(store.run("DELETE FROM profile_facts WHERE account_id = ?", json{account_id}));
  return {};
}

// The handlers keep references to context and its store, so both must outlive the server's use of
// these routes.
void add_profile_routes(HttpServer& server, ServiceContext& context) {
  const auto profiles = context.config.base_path + "/api/profiles";
  auto& store = context.store;

  server.route("GET", profiles, [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto loaded = load_profiles(store, account->id);
    if (!loaded) return internal_error(loaded.error());
    json list = json::array();
    // Stays null in the answer when no profile is active.
    json active = nullptr;
    for (const auto& profile : *loaded) {
      list.push_back(profile.summary());
      if (profile.row["active"].get<std::int64_t>() == 1) active = profile.row["id"];
    }
    return json_response(200, json{{"profiles", list}, {"activeId", active}});
  });

  server.route("POST", profiles, for_account(context, [&store](const Account& account, const Fields& fields) {
                 return create_profile(store, account, fields);
               }));

  server.route("GET", profiles + "/{id}", [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    return profile_answer(store, account->id, request.params.at("id"));
  });

  server.route("PUT", profiles + "/{id}", [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto body = request.object_body();
    if (!body) return body.error();
    Fields fields(*body);
    // Read before read_edits, whose problem() check then covers the revision too: a malformed one
    // is a bad request, a missing one 428 further down.
    auto expected = fields.integer("expectedRevision", 0, INT64_MAX);
    auto edits = read_edits(fields, false);
    if (!edits) return edits.error();
    auto revision = expected_revision(expected);
    if (!revision) return revision.error();
    const auto& id = request.params.at("id");
    // The edits and the new revision go in with one UPDATE, so a refused edit leaves the profile
    // untouched.
    if (auto refused = bump(store, account->id, id, *revision, *edits)) return std::move(*refused);
    return profile_answer(store, account->id, id);
  });

  server.route("DELETE", profiles + "/{id}", [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto expected = expected_revision(revision_in(request.query));
    if (!expected) return expected.error();
    const auto& id = request.params.at("id");
    // The revision is a condition of the delete itself, so an edit that landed first saves the
    // profile from a caller who has not seen it.
    auto gone = store.run("DELETE FROM profiles WHERE id = ? AND account_id = ? AND edit_revision = ?",
                          json{id, account->id, *expected});
    if (!gone) return internal_error(gone.error());
    if (gone->rows_affected == 1) return json_response(200, json{{"deleted", true}});
    // Nothing was deleted: if the profile is still there, the revision was stale, otherwise the
    // lookup's own error is the answer.
    auto profile = owned_profile(store, account->id, id);
    return profile ? conflict() : profile.error();
  });

  server.route("POST", profiles + "/{id}/activate", [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto body = request.optional_object_body();
    if (!body) return body.error();
    return activate_profile(store, *account, request.params.at("id"), Fields(*body));
  });

  server.later_route(
      "POST", profiles + "/{id}/documents",
      [&context, &store](Request& request, Reply reply) {
        auto account = context.authenticate(request);
        if (!account) return reply(account.error());
        auto upload = read_upload(request);
        if (!upload) return reply(upload.error());
        if (auto refused = check_upload(*upload)) return reply(std::move(*refused));
        auto expected = expected_revision(revision_in(upload->fields));
        if (!expected) return reply(expected.error());
        const auto& id = request.params.at("id");
        if (auto refused = check_room(store, account->id, id, *expected)) return reply(std::move(*refused));
        // The work runs apart from this handler, so it takes the upload, ids and revision by value
        // and holds nothing of the request. Only the store is a reference and has to live until
        // the reading is done.
        reply_off_server(
            std::move(reply),
            [&store, account_id = account->id, id, expected = *expected, upload = std::move(*upload),
             wall_clock = context.config.documents.wall_clock] {
              auto text = document_text(extension_of(upload.filename), upload.bytes, wall_clock);
              if (!text) return document_refused(text.error());
              return keep_document(store, account_id, id, expected, upload, *text);
            },
            context.document_readers);
      },
      kMaxUploadBodyBytes);

  server.route("DELETE", profiles + "/{id}/documents/{document}", [&context, &store](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto expected = expected_revision(revision_in(request.query));
    if (!expected) return expected.error();
    const auto& id = request.params.at("id");
    auto profile = owned_profile(store, account->id, id);
    if (!profile) return profile.error();
    // Checked before the revision is raised, so a wrong document id does not make other open
    // editors stale.
    if (std::ranges::none_of(profile->documents,
                             [&](const json& kept) { return kept["id"] == request.params.at("document"); })) {
      return error_response(404, "Document not found", "not_found");
    }
    // The DELETE below filters by document and profile only; the account and the revision are
    // enforced here, so this must stay ahead of it.
    if (auto refused = bump(store, account->id, id, *expected)) return std::move(*refused);
    auto gone = store.run("DELETE FROM profile_documents WHERE id = ? AND profile_id = ?",
                          json{request.params.at("document"), id});
    if (!gone) return internal_error(gone.error());
    return profile_answer(store, account->id, id);
  });

  add_fact_routes(server, context);
}

}  // namespace quillora::service
