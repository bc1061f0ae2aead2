#include <gtest/gtest.h>

#include "mail_stand_in.h"
#include "service_process.h"

namespace quillora::service::testing {
namespace {

struct Registered {
  std::string key;
  std::string email;
};

// EXPECT_EQ rather than ASSERT_EQ, since a fatal assertion cannot be used in a function that
// returns a value. If the answer has no license_key, the key comes back empty and later calls fail
// instead.
Registered register_account(const ServiceProcess& service, const std::string& email) {
  auto answer = service.call("POST", service.base() + "/api/auth/register",
                             json{{"email", email}, {"password", "correct horse"}});
  EXPECT_EQ(answer.status, 201) << answer.body;
  return {answer.json_body().value("license_key", ""), email};
}

bool confirmed(const ServiceProcess& service, const std::string& key) {
  return service.call("GET", service.base() + "/api/me", nullptr, key).json_body()["verified"] == true;
}

// The address and path of the link in a confirmation email.
std::string link_in(const std::string& message) {
  // Takes the text up to the first CR or LF. If no line end follows, the count runs past the end
  // and substr stops at the last character.
  auto start = message.find("http://");
  if (start == std::string::npos) return "";
  return message.substr(start, message.find_first_of("\r\n", start) - start);
}

TEST(EmailConfirmation, RegisteringMailsALinkThatConfirmsTheAddressOnce) {
  MailStandIn mail;
  ServiceProcess service({{"QUILLORA_SMTP_URL", mail.url()}, {"QUILLORA_MAIL_FROM", "Quillora <hello@quillora.test>"}});
  auto ada = register_account(service, "ada@example.org");
  EXPECT_FALSE(confirmed(service, ada.key));

  auto sent = mail.next();
  ASSERT_TRUE(sent);
  // The configured sender has a display name, but the envelope carries only the address in angle
  // brackets.
  EXPECT_EQ(sent->from, "<hello@quillora.test>");
  EXPECT_EQ(sent->recipient, "<ada@example.org>");
  EXPECT_NE(sent->message.find("To: <ada@example.org>\r\n"), std::string::npos) << sent->message;
  EXPECT_NE(sent->message.find("Subject: Confirm your email for Quillora\r\n"), std::string::npos);
  auto link = link_in(sent->message);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(link.rfind(service.origin() + "/auth/confirm-email?token=", 0), 0u) << sent->message;

  auto page = service.call("GET", link);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Email confirmed"), std::string::npos);
  EXPECT_TRUE(confirmed(service, ada.key));

  // A link works once: the second visit answers 410, and the account stays verified, as the resend
  // answer below shows.
  EXPECT_EQ(service.call("GET", link).status, 410);
  auto again = service.call("POST", service.base() + "/api/auth/resend-verification", json::object(), ada.key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json_body(), (json{{"sent", false}, {"verified", true}}));
  // Still one message in total, so the resend to a verified address mailed nothing.
  EXPECT_EQ(mail.count(), 1u);
}

TEST(EmailConfirmation, ResendingSendsANewLinkAtMostOnceAMinuteAndSaysWhenTheMailFailed) {
  MailStandIn mail;
  ServiceProcess service({{"QUILLORA_SMTP_URL", mail.url()}});
  auto ada = register_account(service, "ada@example.org");
  ASSERT_TRUE(mail.next());
  auto resend = [&] {
    return service.call("POST", service.base() + "/api/auth/resend-verification", json::object(), ada.key);
  };
  // The message sent at registration already counts towards the limit, so even the first resend is
  // refused.
  auto soon = resend();
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(soon.json_body()["code"], "rate_limited");

  // A refused address: the account is made all the same, and each try to resend says it failed.
  mail.refuse_recipients(true);
  auto bob = register_account(service, "bob@example.org");
  EXPECT_FALSE(confirmed(service, bob.key));
  // Both tries must give 502. A 429 on the second would mean that a failed sending had used up the
  // limit.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = service.call("POST", service.base() + "/api/auth/resend-verification", json::object(), bob.key);
    EXPECT_EQ(failed.status, 502) << failed.body;
    EXPECT_EQ(failed.json_body()["code"], "mail_failed");
  }
  mail.refuse_recipients(false);
  auto sent = service.call("POST", service.base() + "/api/auth/resend-verification", json::object(), bob.key);
  EXPECT_EQ(sent.json_body(), (json{{"sent", true}, {"verified", false}}));
  auto received = mail.next();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->recipient, "<bob@example.org>");
  EXPECT_EQ(service.call("GET", link_in(received->message)).status, 200);
  EXPECT_TRUE(confirmed(service, bob.key));
  // Ada never opened her link, so confirming Bob must leave her unconfirmed.
  EXPECT_FALSE(confirmed(service, ada.key));
}

TEST(EmailConfirmation, LinksThatCannotConfirmAnythingSaySo) {
  MailStandIn mail;
  ServiceProcess service({{"QUILLORA_SMTP_URL", mail.url()}});
  // A missing, empty or 200-character token is malformed and gets 400; a plausible but unknown one
  // gets 410, the same status as a used link.
  for (const auto& [query, status] : std::vector<std::pair<std::string, long>>{
           {"", 400}, {"?token=", 400}, {"?token=" + std::string(200, 'a'), 400}, {"?token=unknown", 410}}) {
    auto page = service.call("GET", service.origin() + "/auth/confirm-email" + query);
    EXPECT_EQ(page.status, status) << query;
    EXPECT_NE(page.body.find("<h1>"), std::string::npos) << query;
  }
}

// Without an SMTP URL no link could ever arrive, so the account must be verified right after
// registration.
TEST(EmailConfirmation, AServiceThatSendsNoMailAsksNoOneToConfirm) {
  ServiceProcess service;
  auto ada = register_account(service, "ada@example.org");
  EXPECT_TRUE(confirmed(service, ada.key));
  auto resend = service.call("POST", service.base() + "/api/auth/resend-verification", json::object(), ada.key);
  EXPECT_EQ(resend.json_body(), (json{{"sent", false}, {"verified", true}}));
}

}  // namespace
}  // namespace quillora::service::testing
