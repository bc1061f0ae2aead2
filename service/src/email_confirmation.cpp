// Confirming that an account's address reaches its owner: a link mailed at
// registration, and again on request, that marks the account confirmed when
// opened in a browser. Links are kept hashed and work for a day.
#include <cstdio>

#include "context.h"
#include "pages.h"

namespace quillora::service {
namespace {

// 86400 seconds, added to the Unix time of sending to give expires_at. The mail says "24 hours" in
// words, so the two must be changed together.
constexpr std::int64_t kLinkLifetime_s = std::int64_t{24} * 3600;
// Compared with a strict "less than": a request 59 seconds after the last email is refused, one at
// 60 seconds goes through.
constexpr std::int64_t kResendInterval_s = 60;
// The longest query value that confirm() is given to hash and look up; a longer one is answered as
// an incomplete link.
constexpr std::size_t kMaxTokenBytes = 128;

Mail confirmation_mail(const std::string& to, const std::string& link) {
  return Mail{.to = to,
              .subject = "Confirm your email for Quillora",
              .text = "Hello,\n\nOpen this link to confirm that " + to + " is your address for Quillora:\n\n" + link +
                      "\n\nThe link works for 24 hours. If you did not make a Quillora account, ignore this email.\n"};
}

Response confirmation_page(int status, const std::string& title, const std::string& note) {
  return html_page(status, title, "<p class=\"note\">" + html_escape(note) + "</p>");
}

// Answers with a page for each outcome: 500 when the store fails, so the same link can be tried
// again, 410 when the link is unknown or expired, and 200 once the account is marked.
Response confirm(ServiceContext& context, const std::string& token) {
  // The table holds only hashes, so the token from the link is hashed the same way as in
  // send_confirmation() before the lookup.
  auto found = context.store.row("SELECT account_id, expires_at FROM email_confirmations WHERE token_hash = ?",
                                 json{sha256_hex(token)});
  if (!found) return confirmation_page(500, "Something went wrong", "Open the link again in a minute.");
  // No row means the link was used or never existed. Expiry is a strict comparison, so a link
  // still works during the very second of expires_at.
  if (!*found || (**found)["expires_at"].get<std::int64_t>() < unix_now()) {
    return confirmation_page(410, "This link no longer works",
                             "It has expired or was already used. Send a new email from the account page of the "
                             "Quillora app.");
  }
  const std::string account_id = (**found)["account_id"];
  // The account is marked before its links are deleted. If the update fails, the row is still
  // there and opening the link again can succeed.
  auto marked = context.store.run("UPDATE accounts SET verified = 1 WHERE id = ?", json{account_id});
  if (!marked) return confirmation_page(500, "Something went wrong", "Open the link again in a minute.");
  // Removes every link of the account, not just this one, so links from earlier emails stop
  // working too.
  context.store.run("DELETE FROM email_confirmations WHERE account_id = ?", json{account_id});
  return confirmation_page(200, "Email confirmed", "You can go back to the Quillora app.");
}

// Seconds since the account's last confirmation email, or nothing when none was sent.
std::optional<std::int64_t> since_last_email(ServiceContext& context, const std::string& account_id) {
  // MAX over no rows still gives one row, holding null, which is why null is checked besides a
  // missing row.
  auto last = context.store.row("SELECT MAX(sent_at) AS sent_at FROM email_confirmations WHERE account_id = ?",
                                json{account_id});
  if (!last || !*last || (**last)["sent_at"].is_null()) return std::nullopt;
  return unix_now() - (**last)["sent_at"].get<std::int64_t>();
}

// The limit rests on the sent_at that send_confirmation() stores, so a registration email counts
// as well: asking again 45 seconds after it gives 429.
Response resend(ServiceContext& context, const Account& account) {
  if (auto since = since_last_email(context, account.id); since && *since < kResendInterval_s) {
    return error_response(429, "The email was just sent, try again later", "rate_limited");
  }
  if (!send_confirmation(context, account)) {
    return error_response(502, "The email could not be sent", "mail_failed");
  }
  return json_response(200, json{{"sent", true}, {"verified", false}});
}

}  // namespace

Result<void> send_confirmation(ServiceContext& context, const Account& account) {
  auto token = random_token();
  auto hash = sha256_hex(token);
  auto now = unix_now();
  // Stored before the mail goes out, so a link cannot reach its reader ahead of the row that makes
  // it valid. The plain token goes only into the mail.
  QUILLORA_TRY(context.store.run(
      "INSERT INTO email_confirmations (token_hash, account_id, sent_at, expires_at) VALUES (?, ?, ?, ?)",
      json{hash, account.id, now, now + kLinkLifetime_s}));
  auto sent = context.mailer.send(
      confirmation_mail(account.email, context.public_origin + "/auth/confirm-email?token=" + token));
  if (!sent) {
    std::fprintf(stderr, "quillora-service: confirmation email for account %s: %s\n", account.id.c_str(),
                 sent.error().c_str());
    // A link that never left does not hold back the next try.
    context.store.run("DELETE FROM email_confirmations WHERE token_hash = ?", json{hash});
  }
  return sent;
}

void add_email_confirmation_routes(HttpServer& server, ServiceContext& context) {
  server.later_route(
      "POST", context.config.base_path + "/api/auth/resend-verification", [&context](Request& request, Reply reply) {
        auto account = context.authenticate(request);
        if (!account) return reply(account.error());
        if (context.email_confirmed(*account)) {
          return reply(json_response(200, json{{"sent", false}, {"verified", true}}));
        }
        // The account is copied into the work because the handler's local one may be gone by the
        // time the work runs.
        reply_off_server(std::move(reply), [&context, account = *account] { return resend(context, account); });
      });

  // This path has no base_path in front, and send_confirmation() builds its link from the same
  // literal path; change both together.
  server.route("GET", "/auth/confirm-email", [&context](Request& request) {
    auto token = request.query.find("token");
    if (token == request.query.end() || token->second.empty() || token->second.size() > kMaxTokenBytes) {
      return confirmation_page(400, "This link is incomplete", "Open it from the email again.");
    }
    return confirm(context, token->second);
  });
}

}  // namespace quillora::service
