/*
 * Turns an email and password into an account with a signed access key, and checks that key on
 * later requests. Register and login pass the rate limiter, then credentials(), and do their
 * password work off the server's loop before key_answer() issues the key. bearer_claims() checks
 * signature and key type, and authenticate() adds expiry and the account lookup. Refresh calls
 * bearer_claims() directly, because it must accept a key that has expired. The routes hold one
 * shared ServiceContext by reference, so it must outlive the server.
 */
#include <sodium.h>

#include <algorithm>

#include "base/uuid.h"
#include "context.h"
#include "fields.h"
#include "profiles.h"

namespace quillora::service {
namespace {

// The verified column holds 0 or 1, as create_account() writes it. Further columns are ignored,
// which lets check_password() pass a row that also carries the hash.
Account account_from_row(const json& row) {
  return Account{
      .id = row["id"], .email = row["email"], .created_at = row["created_at"], .verified = row["verified"] == 1};
}

bool plausible_email(const std::string& email) {
  auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
         email.find_first_of(" \t\r\n") == std::string::npos && email.back() != '.';
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, so bytes above 127 must arrive as unsigned char.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct Credentials {
  std::string email;
  std::string password;
};

constexpr std::size_t kMaxPasswordCharacters = 1024;

std::expected<Credentials, Response> credentials(const Request& request) {
  auto body = request.object_body();
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  auto email = fields.text("email", 254);
  auto password = fields.text("password", kMaxPasswordCharacters);
  if (const auto& problem = fields.problem()) return std::unexpected(bad_request(*problem));
  if (!email || !password) return std::unexpected(bad_request("email and password are required"));
  return Credentials{lower(*email), *password};
}

Response too_many_attempts() { return error_response(429, "Too many attempts, try again in a minute", "rate_limited"); }

}  // namespace

// Counts by clock minute: seconds 120 to 179 all give minute 2, and second 180 starts a new count.
// Refused attempts are counted too.
bool RateLimiter::allow(const std::string& bucket, const std::string& caller, int per_minute) {
  auto minute = unix_now() / 60;
  // Dropping past minutes on each call keeps the map from growing with every caller ever seen.
  std::erase_if(windows_, [minute](const auto& entry) { return entry.second.first < minute; });
  auto& [window, count] = windows_[bucket + "|" + caller];
  if (window != minute) {
    window = minute;
    count = 0;
  }
  // With a limit of 20, the 20th call brings count to 20 and passes; the 21st is refused.
  return ++count <= per_minute;
}

json ServiceContext::key_answer(const Account& account) {
  auto now = unix_now();
  // bearer_claims() demands typ "access", so a token signed with another typ is no access key.
  // With a lifetime of 3600, a key issued at 1000 gets exp 4600.
  auto key =
      signer.issue(json{{"sub", account.id}, {"iat", now}, {"exp", now + config.key_lifetime_s}, {"typ", "access"}});
  return json{{"license_key", key}, {"account", account.to_json()}, {"expires_in", config.key_lifetime_s}};
}

std::optional<Account> ServiceContext::find_account(AccountBy key, const std::string& value) {
  auto found = store.row(key == AccountBy::Id ? "SELECT id, email, created_at, verified FROM accounts WHERE id = ?"
                                              : "SELECT id, email, created_at, verified FROM accounts WHERE email = ?",
                         json{value});
  // A failed query and a missing row both become nullopt, so callers cannot tell them apart.
  if (!found || !*found) return std::nullopt;
  return account_from_row(**found);
}

std::optional<json> ServiceContext::bearer_claims(const Request& request) {
  auto header = request.header("Authorization");
  // Position 0 makes rfind a test of the prefix alone; substr(7) below skips its 7 characters.
  if (header.rfind("Bearer ", 0) != 0) return std::nullopt;
  auto claims = signer.verify(header.substr(7));
  if (!claims || claims->value("typ", "") != "access") return std::nullopt;
  return *claims;
}

std::expected<Account, Response> ServiceContext::authenticate(const Request& request) {
  auto claims = bearer_claims(request);
  if (!claims) return std::unexpected(error_response(401, "Not authenticated", "not_authenticated"));
  // A key is already expired in the second that equals exp. Its own error code sets it apart from
  // the other 401 answers, as such a key may still be refreshed.
  if ((*claims)["exp"].get<std::int64_t>() <= unix_now()) {
    return std::unexpected(error_response(401, "Access key expired", "token_expired"));
  }
  auto account = find_account(ServiceContext::AccountBy::Id, (*claims)["sub"]);
  if (!account) return std::unexpected(error_response(401, "Account not found", "not_authenticated"));
  return *account;
}

// Expects an email already in lower case, because check_password() searches for the lowered form.
std::expected<Account, Response> create_account(ServiceContext& context, const std::string& email,
                                                const std::string& password, bool verified) {
  if (!plausible_email(email))
    return std::unexpected(error_response(400, "Enter a valid email address", "invalid_email"));
  if (password.size() < 8)
    return std::unexpected(error_response(400, "The password needs at least 8 characters", "weak_password"));
  // Looking first spares the slow hash for a taken address; the second look after a failed insert
  // covers the race.
  if (context.find_account(ServiceContext::AccountBy::Email, email)) {
    return std::unexpected(error_response(409, "An account with this email already exists", "email_taken"));
  }
  char hash[crypto_pwhash_STRBYTES];
  // The resulting text carries its own salt and cost settings, so check_password() needs only this
  // one column.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::unexpected(error_response(500, "Out of memory", "internal"));
  }
  Account account{.id = base::random_uuid(), .email = email, .created_at = iso_time(unix_now()), .verified = verified};
  auto stored =
      context.store.run("INSERT INTO accounts (id, email, password_hash, created_at, verified) VALUES (?, ?, ?, ?, ?)",
                        json{account.id, email, hash, account.created_at, verified ? 1 : 0});
  if (!stored) {
    // Two registrations of one address at once: the later one finds it taken.
    if (context.find_account(ServiceContext::AccountBy::Email, email)) {
      return std::unexpected(error_response(409, "An account with this email already exists", "email_taken"));
    }
    return std::unexpected(error_response(500, stored.error(), "internal"));
  }
  return account;
}

std::optional<Account> check_password(ServiceContext& context, const std::string& email, const std::string& password) {
  auto found = context.store.row("SELECT id, email, created_at, verified, password_hash FROM accounts WHERE email = ?",
                                 json{lower(email)});
  if (!found || !*found) return std::nullopt;
  std::string hash = (**found)["password_hash"];
  // Hashes the given password with the salt and settings held in hash; 0 means a match. A wrong
  // password and an unknown email both give nullopt, so login answers them alike.
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) return std::nullopt;
  return account_from_row(**found);
}

void add_account_routes(HttpServer& server, ServiceContext& context) {
  const auto& base = context.config.base_path;

  server.later_route("POST", base + "/api/auth/register", [&context](Request& request, Reply reply) {
    // The limit is applied before the body is parsed, so malformed requests use up attempts too.
    // Register and login count in separate buckets.
    if (!context.limits.allow("register", request.remote_host, kLoginsPerMinute)) return reply(too_many_attempts());
    auto given = credentials(request);
    if (!given) return reply(given.error());
    // Hashing is slow by design and would hold up the server's loop; given is copied because the
    // local ends with this handler.
    reply_off_server(std::move(reply), [&context, given = *given] {
      auto account = create_account(context, given.email, given.password, false);
      if (!account) return account.error();
      // The account stands even when the link could not leave: the app offers to send it again.
      if (context.mailer.enabled()) (void)send_confirmation(context, *account);
      return json_response(201, context.key_answer(*account));
    });
  });

  server.later_route("POST", base + "/api/auth/login", [&context](Request& request, Reply reply) {
    if (!context.limits.allow("login", request.remote_host, kLoginsPerMinute)) return reply(too_many_attempts());
    auto given = credentials(request);
    if (!given) return reply(given.error());
    reply_off_server(std::move(reply), [&context, given = *given] {
      auto account = check_password(context, given.email, given.password);
      return account ? json_response(200, context.key_answer(*account))
                     : error_response(401, "Wrong email or password", "invalid_credentials");
    });
  });

  // An expired key may be refreshed within the refresh window; the new key keeps its account.
  server.route("POST", base + "/api/auth/refresh", [&context](Request& request) {
    auto claims = context.bearer_claims(request);
    // With the default window of 2,592,000 seconds, a key with exp 4600 can be refreshed until
    // just before 2,596,600.
    if (!claims || (*claims)["exp"].get<std::int64_t>() + context.config.refresh_window_s <= unix_now()) {
      return error_response(401, "Sign in again", "not_authenticated");
    }
    auto account = context.find_account(ServiceContext::AccountBy::Id, (*claims)["sub"]);
    if (!account) return error_response(401, "Account not found", "not_authenticated");
    return json_response(200, context.key_answer(*account));
  });

  server.route("GET", base + "/api/me", [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    // verified is not the stored flag alone: it is also true for everyone while the service sends
    // no mail.
    return json_response(200, json{{"account", account->to_json()}, {"verified", context.email_confirmed(*account)}});
  });

  server.route("POST", base + "/api/account/delete-data", [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    // All three deletes run before a result is looked at, so one failure does not keep the others
    // from being tried. The account row stays, and with it the caller's key.
    auto sessions = context.store.run("DELETE FROM sessions WHERE account_id = ?", json{account->id});
    auto sources = context.store.run("DELETE FROM live_sources WHERE account_id = ?", json{account->id});
    auto profiles = delete_profiles(context.store, account->id);
    if (!sessions || !sources || !profiles) return error_response(500, "Could not delete the data", "internal");
    return json_response(200, json{{"deleted", true}, {"sessions", sessions->rows_affected}});
  });
}

}  // namespace quillora::service
