/*
 * Drives the service's browser sign-in from outside: a form post to the desktop page is answered
 * with a redirect carrying a code, and the exchange endpoint trades that code for the account's
 * key. The page is given the hash of the verifier and the exchange the verifier itself, which ties
 * the two steps together. Service, verifier and redirect live in the fixture, so a test can change
 * one value while the others still match.
 */
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include "service_process.h"

namespace quillora::service::testing {
namespace {

std::string challenge_of(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The 32-byte digest becomes 43 characters without padding, plus the closing zero, so 44 of the
  // 64 bytes are used.
  char text[64];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// Escapes the values but not the names, so a name must already be fit for a URL. The value "a&b"
// goes out as "a%26b" and cannot start a field of its own.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += "&";
    char* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    body += name + "=" + escaped;
    g_free(escaped);
  }
  return body;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  // Signs in on the page; answers the code the browser is sent back with.
  std::string sign_in(const std::string& expected_account = "") {
    auto page = form({{"redirect_uri", redirect},
                      {"state", "st4te"},
                      {"code_challenge", challenge_of(verifier)},
                      {"expected_account_id", expected_account},
                      {"email", "demo@quillora.local"},
                      {"password", "quillora-demo"}});
    auto answer = soup_post(service.origin() + "/auth/desktop", "application/x-www-form-urlencoded", page);
    EXPECT_EQ(answer.status, 302u);
    auto location = answer.headers["Location"];

    // Searching backwards from position 0 is a prefix test. The added "?" makes the match end
    // where the redirect does, so a longer path fails.
    EXPECT_EQ(location.rfind(redirect + "?", 0), 0u) << location;
    auto query = location.substr(location.find('?') + 1);
    GHashTable* fields = soup_form_decode(query.c_str());
    const char* code = static_cast<const char*>(g_hash_table_lookup(fields, "code"));
    // The table owns the text code points to, so it is copied before the unref. A missing code
    // becomes an empty string.
    std::string found = code ? code : "";
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(fields, "state")), "st4te");
    g_hash_table_unref(fields);
    return found;
  }

  ServiceProcess::Answer exchange(const std::string& code, const std::string& with_verifier, const std::string& to) {
    return service.call("POST", service.base() + "/api/auth/browser/exchange",
                        json{{"code", code}, {"code_verifier", with_verifier}, {"redirect_uri", to}});
  }

  ServiceProcess service;
  std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  std::string redirect = "http://127.0.0.1:40123/quillora-auth/callback";
};

TEST_F(BrowserSignIn, TheCodeTradesOnceForTheAccountsKey) {
  auto code = sign_in();
  auto traded = exchange(code, verifier, redirect);
  ASSERT_EQ(traded.status, 200) << traded.body;
  auto answer = traded.json_body();
  EXPECT_EQ(answer["account"]["email"], "demo@quillora.local");
  EXPECT_FALSE(answer["license_key"].get<std::string>().empty());
  EXPECT_GT(answer["expires_in"].get<int>(), 0);
  // The same three values as before, so the earlier trade is the one thing that can cause the
  // refusal.
  EXPECT_EQ(exchange(code, verifier, redirect).status, 401);  // used
}

TEST_F(BrowserSignIn, AWrongVerifierRedirectOrCodeIsRefused) {
  auto code = sign_in();
  EXPECT_EQ(exchange(code, "another-verifier-that-does-not-match-at-all-x", redirect).status, 401);
  // A new code, so that the failed attempt on the first one cannot be what gets this one refused.
  auto second = sign_in();
  EXPECT_EQ(exchange(second, verifier, "http://127.0.0.1:40124/quillora-auth/callback").status, 401);
  EXPECT_EQ(exchange("made-up", verifier, redirect).json_body()["code"], "invalid_code");
}

TEST_F(BrowserSignIn, AnotherAccountThanExpectedIsAConflict) {
  // The sign-in still gives a code here; the conflict shows at the exchange.
  auto code = sign_in("00000000-0000-4000-8000-000000000000");
  auto traded = exchange(code, verifier, redirect);
  EXPECT_EQ(traded.status, 409);
  EXPECT_EQ(traded.json_body()["code"], "account_mismatch");
}

TEST_F(BrowserSignIn, ThePageSendsCodesOnlyToTheLoopbackAndEscapesWhatItShows) {
  auto get = [&](const std::string& query) { return service.call("GET", service.origin() + "/auth/desktop?" + query); };
  auto challenge = challenge_of(verifier);
  auto good =
      get(form({{"redirect_uri", redirect}, {"state", "\"><script>alert(1)</script>"}, {"code_challenge", challenge}}));
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(good.body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
  for (const auto& target : {"https://127.0.0.1:40123/cb", "http://evil.example:80/cb", "http://127.0.0.1/cb",
                             "http://user@127.0.0.1:1/cb"}) {
    EXPECT_EQ(get(form({{"redirect_uri", target}, {"state", "s"}, {"code_challenge", challenge}})).status, 400)
        << target;
  }
}

TEST_F(BrowserSignIn, ExchangesAreRateLimited) {
  long last = 0;
  // Keeps the last status, so the limit must be reached within eleven calls, and calls with a
  // wrong code must count towards it.
  for (int i = 0; i < 11; ++i) last = exchange("made-up", verifier, redirect).status;
  EXPECT_EQ(last, 429);
}

}  // namespace
}  // namespace quillora::service::testing
