/*
 * Builds a plain-text mail and sends it over SMTP with libcurl, holding the calling thread until
 * the transfer ends. Mailer::send() has mail_message() make the whole message in memory, then
 * libcurl pulls it piece by piece through read_upload(), with an Upload keeping the place between
 * calls. The configured sender serves twice: in full in the From header, and cut to the bare
 * address by address_of() for the envelope.
 */
#include "mailer.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>

#include "base/uuid.h"

namespace quillora::service {
namespace {

// "Name <address>" or a bare address: the address alone, for the envelope.
std::string address_of(const std::string& from) {
  auto open = from.find('<');
  auto close = from.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return from;
  return from.substr(open + 1, close - open - 1);
}

// Drops each CR and puts one before each LF, so "a\nb" and "a\r\nb" both become "a\r\nb", with no
// CR doubled.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Upload {
  std::string data;
  std::size_t sent = 0;
};

// Called by libcurl until it returns 0, which ends the message; `sent` makes each call go on where
// the last one stopped.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  auto length = std::min(size * count, upload->data.size() - upload->sent);
  std::memcpy(buffer, upload->data.data() + upload->sent, length);
  upload->sent += length;
  return length;
}

}  // namespace

std::string mail_message(const MailSettings& settings, const Mail& mail, std::chrono::system_clock::time_point date) {
  auto seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  auto sender = address_of(settings.from);
  // Without an '@', find() gives npos and npos + 1 wraps to 0, so the whole sender stands in as
  // the domain.
  auto domain = sender.substr(sender.find('@') + 1);
  return "Date: " + std::string(stamp) + "\r\nFrom: " + settings.from + "\r\nTo: <" + mail.to +
         ">\r\nSubject: " + mail.subject + "\r\nMessage-ID: <" + base::random_uuid() + "@" + domain +
         ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         crlf_lines(mail.text) + "\r\n";
}

Result<void> Mailer::send(const Mail& mail) const {
  if (!enabled()) return fail("this service sends no mail");
  // libcurl keeps a pointer to this, not a copy, so it must live until curl_easy_perform()
  // returns; the same goes for the recipient list.
  Upload upload{.data = mail_message(settings_, mail, std::chrono::system_clock::now())};
  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start a mail transfer");
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
  auto envelope_from = "<" + address_of(settings_.from) + ">";
  curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!settings_.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
  }
  // A password never crosses the network in the clear: smtp:// must then upgrade with STARTTLS.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, settings_.password.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelope_from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeout.count()));
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return fail(std::string("mail not sent: ") + curl_easy_strerror(code));
  return {};
}

}  // namespace quillora::service
