// Browser sign-in: the page on the service origin where a user signs in for the
// desktop app, which then sends the browser back to the app's loopback listener
// with a one-time code; the app trades the code (with its PKCE verifier) for a key.
#include <sodium.h>

#include "base/base64.h"
#include "context.h"
#include "fields.h"
#include "pages.h"
#include "requests.h"

namespace quillora::service {
namespace {

// Seconds, added to unix_now() when the code is stored. A code stored at 1000 gets expires_at
// 1300; the exchange refuses it once expires_at < unix_now(), so 1300 still passes and 1301 does
// not.
constexpr std::int64_t kCodeLifetime_s = 300;
constexpr int kExchangesPerMinute = 10;

// PKCE's S256 transform. It encodes the raw digest bytes, not their hex form, so the result can be
// compared as text with the challenge the app sent; sha256_hex() would never match.
std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base::base64url_encode({reinterpret_cast<const char*>(digest), sizeof digest});
}

// The sign-in link's parameters ride along as hidden inputs, so the POST gets them back and a
// failed attempt can be retried from the same page. Only the four listed names are copied, which
// keeps the typed email and password out of the new page. An empty map gives a form without hidden
// inputs.
Response page(int status, const std::map<std::string, std::string>& fields, const std::string& message) {
  std::string hidden;
  for (const char* name : {"redirect_uri", "state", "code_challenge", "expected_account_id"}) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    // These values come from the request and land inside a quoted attribute, where a bare quote
    // would end the value early.
    hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(it->second) + "\">";
  }
  std::string card = "<p class=\"note\">The desktop app asked to sign in. You will be sent back to it.</p>\n";
  if (!message.empty()) card += "<p class=\"error\" role=\"alert\">" + html_escape(message) + "</p>";
  card += hidden + R"(
<input name="email" type="email" placeholder="Email" autocomplete="username" required>
<input name="password" type="password" placeholder="Password" autocomplete="current-password" required>
<button type="submit">Sign in</button>)";
  return html_page(status, "Sign in to Quillora", card, "/auth/desktop");
}

// Checks the password and sends the browser back to the app with a one-time code.
Response sign_in(ServiceContext& context, std::map<std::string, std::string>& fields) {
  // operator[] adds an empty string for a missing field, so a form without an email is checked as
  // "". That is also why fields is not const.
  auto account = check_password(context, fields["email"], fields["password"]);
  if (!account) return page(401, fields, "Wrong email or password.");

  auto code = random_token();
  // An absent and an empty id both become null, which the exchange takes as "any account will do".
  // A stored id makes it answer 409 when another account signed in.
  auto expected = fields.contains("expected_account_id") && !fields["expected_account_id"].empty()
                      ? json(fields["expected_account_id"])
                      : json(nullptr);
  // Only the hash is stored; the code itself leaves in the redirect. The row has to exist before
  // the browser is sent back, or the app could present a code that the exchange cannot find.
  auto stored = context.store.run(
      "INSERT INTO browser_codes (code_hash, account_id, challenge, redirect_uri, expected_account_id, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      json{sha256_hex(code), account->id, fields["code_challenge"], fields["redirect_uri"], expected,
           unix_now() + kCodeLifetime_s});
  if (!stored) return page(500, fields, "Something went wrong. Try again.");

  auto back = fields["redirect_uri"];
  // A table made without free functions only borrows its strings, so code and fields must stay
  // alive until the query is encoded. The encoded text is a separate allocation, released with
  // g_free() once copied into back.
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("code"), code.data());
  g_hash_table_insert(query, const_cast<char*>("state"), fields["state"].data());
  char* encoded = soup_form_encode_hash(query);
  g_hash_table_unref(query);
  // A redirect URI that already has a query keeps it: "/cb" continues with "?code=...", "/cb?a=1"
  // with "&code=...".
  back += (back.find('?') == std::string::npos ? "?" : "&") + std::string(encoded);
  g_free(encoded);
  Response redirect{.status = 302, .content_type = "text/plain", .body = "Signed in. Returning to the app."};
  redirect.headers.emplace_back("Location", back);
  return redirect;
}

}  // namespace

// The handlers hold context by reference, so it must outlive the server's routes. Nothing is
// stored when the page is shown; the link's parameters live in the form until it is posted.
void add_signin_routes(HttpServer& server, ServiceContext& context) {
  server.route("GET", "/auth/desktop", [](Request& request) {
    if (auto problem = sign_in_link_problem(request.query)) return page(400, {}, *problem);
    return page(200, request.query, "");
  });

  server.later_route("POST", "/auth/desktop", [&context](Request& request, Reply reply) {
    auto fields = decode_form(request.body);
    // Checked again because the hidden inputs come back from the browser and need not be what the
    // GET route checked. The error page gets an empty map, so rejected values are not carried on.
    if (auto problem = sign_in_link_problem(fields)) return reply(page(400, {}, *problem));
    if (!context.limits.allow("login", request.remote_host, kLoginsPerMinute)) {
      return reply(page(429, fields, "Too many attempts, wait a minute."));
    }
    // The lambda owns a copy of fields, so the work does not depend on this handler's locals;
    // mutable lets sign_in() use operator[] on that copy.
    reply_off_server(std::move(reply), [&context, fields]() mutable { return sign_in(context, fields); });
  });

  server.route("POST", context.config.base_path + "/api/auth/browser/exchange", [&context](Request& request) {
    if (!context.limits.allow("exchange", request.remote_host, kExchangesPerMinute)) {
      return error_response(429, "Too many attempts", "rate_limited");
    }
    auto body = request.object_body();
    if (!body) return body.error();
    Fields fields(*body);
    auto given_code = fields.text("code", kMaxSignInFieldBytes);
    auto verifier = fields.text("code_verifier", kMaxSignInFieldBytes);
    auto redirect_uri = fields.text("redirect_uri", kMaxSignInFieldBytes);
    if (const auto& problem = fields.problem()) return bad_request(*problem);
    if (!given_code || !verifier || !redirect_uri)
      return bad_request("code, code_verifier and redirect_uri are required");
    auto code_hash = sha256_hex(*given_code);
    auto found = context.store.row(
        "SELECT account_id, challenge, redirect_uri, expected_account_id, expires_at, used FROM browser_codes "
        "WHERE code_hash = ?",
        json{code_hash});
    if (!found) return error_response(500, found.error(), "internal");
    // One answer for an unknown, used, expired or mismatched code, so the caller cannot tell which
    // it was.
    auto invalid = error_response(401, "The sign-in code is invalid or was used", "invalid_code");
    if (!*found) return invalid;
    const auto& code = **found;
    // A code works once, whatever the outcome.
    auto used =
        context.store.run("UPDATE browser_codes SET used = 1 WHERE code_hash = ? AND used = 0", json{code_hash});
    // The update decides who gets the code: of two requests that both read the row, one changes
    // used from 0 to 1 and sees rows_affected 1, the other sees 0 and is refused. As it runs
    // before the other checks, a wrong verifier also spends the code.
    if (!used || used->rows_affected != 1 || code["expires_at"].get<std::int64_t>() < unix_now() ||
        code["redirect_uri"] != *redirect_uri || code["challenge"] != s256(*verifier)) {
      return invalid;
    }
    // Comes after the verifier check, so only the app that started the sign-in learns of the
    // mismatch. The code is spent by now, and another try needs a new sign-in.
    if (!code["expected_account_id"].is_null() && code["expected_account_id"] != code["account_id"]) {
      return error_response(409, "Signed in with another account", "account_mismatch");
    }
    auto account = context.find_account(ServiceContext::AccountBy::Id, code["account_id"]);
    if (!account) return invalid;
    return json_response(200, context.key_answer(*account));
  });
}

}  // namespace quillora::service
