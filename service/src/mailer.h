// Outgoing email over SMTP (libcurl): plain-text messages such as the link that
// confirms an account's address. Blocking: call it off the server's loop.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace quillora::service {

struct MailSettings {
  std::string url;  // smtp://host:587 (STARTTLS) or smtps://host:465; empty: this service sends no mail
  std::string user;
  std::string password;  // never logged
  std::string from = "Quillora <no-reply@quillora.local>";
  std::chrono::seconds timeout{20};
};

struct Mail {
  std::string to;  // one address, already checked to hold no line breaks
  std::string subject;
  std::string text;
};

// The message as sent: headers and a UTF-8 body, lines ended by CRLF.
std::string mail_message(const MailSettings& settings, const Mail& mail, std::chrono::system_clock::time_point date);

class Mailer {
 public:
  explicit Mailer(MailSettings settings) : settings_(std::move(settings)) {}

  bool enabled() const { return !settings_.url.empty(); }
  // Hands the mail to the server; the error names what went wrong, never the password.
  Result<void> send(const Mail& mail) const;

 private:
  MailSettings settings_;
};

}  // namespace quillora::service
