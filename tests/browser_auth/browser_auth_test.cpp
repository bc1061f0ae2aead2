/*
 * Checks the browser sign-in from its pure parts up to the whole flow. The first tests cover the
 * backend URL rules, the PKCE values, the parsing of the callback request and the reading of the
 * exchange answer, without any network. The fixture then starts real attempts: a start opens a
 * loopback listener, a raw request plays the browser's callback, the code is exchanged with a
 * scripted HTTP service, and the result reaches the dashboard window as an event. Results arrive
 * through the app's loop, so tests must run the loop before they look.
 */
#include "browser_auth/browser_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/uuid.h"
#include "browser_auth/backend_url_policy.h"
#include "browser_auth/callback_request.h"
#include "browser_auth/pkce.h"
#include "loopback_http.h"
#include "session_gate/session_gate.h"
#include "sim_app.h"

namespace quillora::browser_auth {
namespace {

TEST(BackendUrlPolicy, ReleaseBuildsNeedHttpsToAnotherHost) {
  // An empty optional means the URL is acceptable; otherwise it holds the message.
  EXPECT_FALSE(release_backend_url_error("https://api.example.com/api/v2/companion"));
  // Spaces around the URL are tolerated, and so is a port.
  EXPECT_FALSE(release_backend_url_error("  https://api.example.com:8443  "));
  EXPECT_THAT(*release_backend_url_error(std::nullopt),
              ::testing::StartsWith("QUILLORA_BACKEND_URL (or APP_ENDPOINT) is empty: a release build needs the "
                                    "https backend URL, e.g. https://"));
  // A blank value counts as unset and gives the same message.
  EXPECT_EQ(*release_backend_url_error(" "), *release_backend_url_error(std::nullopt));
  EXPECT_EQ(*release_backend_url_error("http://api.example.com"),
            "backend URL must be https in a release build, got: http://api.example.com");
  // The last one has no host at all and is refused with the same message as the local names and
  // addresses.
  for (const char* local :
       {"https://localhost/api", "https://127.0.0.1:8787", "https://[::1]/", "https://0.0.0.0", "https:///path"}) {
    EXPECT_EQ(*release_backend_url_error(local),
              std::string("backend URL must not be a local host in a release build, got: ") + local);
  }
}

TEST(Pkce, MatchesTheRfcExampleAndMakesWellFormedSecrets) {
  // The challenge is the SHA-256 of the verifier in base64url without padding, so both sides must
  // agree to the last character.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto secret = random_secret();
  // 43 characters is what 32 bytes come to in unpadded base64url: 256 bits at 6 per character,
  // rounded up.
  EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_NE(secret, random_secret());
  // The fixed 4 is the UUID version, and the [89ab] position holds the variant bits.
  EXPECT_TRUE(std::regex_match(base::random_uuid(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// The port belongs to the expected Host value; a bare host name or another port does not match.
constexpr const char* kHost = "127.0.0.1:4321";
constexpr const char* kState = "the-state";

// The defaults make a valid request, so a case can spoil one part and leave the rest good. Headers
// bring their own line ends; the blank line that closes the head is added here.
std::string request(const std::string& target = "/quillora-auth/callback?code=abc&state=the-state",
                    const std::string& headers = "Host: 127.0.0.1:4321\r\n", const std::string& line_end = "HTTP/1.1") {
  return "GET " + target + " " + line_end + "\r\n" + headers + "\r\n";
}

TEST(CallbackRequest, AGoodCallbackGivesItsCode) {
  EXPECT_EQ(*check_callback_request(request(), kHost, kState), "abc");
  // Allowed variations: the parameters in another order, an unknown one beside them, a lower-case
  // header name, spaces around its value, and a Content-Length of 0. In the code %2B decodes to a
  // plus and a bare plus to a space, so a%2Bb+c becomes "a+b c".
  EXPECT_EQ(*check_callback_request(request("/quillora-auth/callback?state=the-state&code=a%2Bb+c&x=1",
                                            "host:  127.0.0.1:4321 \r\nContent-Length: 0\r\nAccept: */*\r\n"),
                                    kHost, kState),
            "a+b c");
}

TEST(CallbackRequest, EverythingElseIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The padding alone is 8192 bytes, so the request line and headers take the whole request beyond
  // that.
  std::string big = request("/quillora-auth/callback?code=abc&state=the-state",
                            "Host: 127.0.0.1:4321\r\nX-Pad: " + std::string(8192, 'x') + "\r\n");
  // Each entry departs from a valid request in one respect, so a refusal can be put down to that.
  // The wrong state differs in its last letter only, "body" has bytes after the blank line, and
  // "incomplete" ends before the blank line.
  for (const auto& [what, bytes] : std::vector<Case>{
           {"POST", "POST /quillora-auth/callback?code=abc&state=the-state HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n"},
           {"HTTP/1.0",
            request("/quillora-auth/callback?code=abc&state=the-state", "Host: 127.0.0.1:4321\r\n", "HTTP/1.0")},
           {"two spaces",
            "GET  /quillora-auth/callback?code=abc&state=the-state HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n"},
           {"no Host", request(std::string("/quillora-auth/callback?code=abc&state=the-state"), "Accept: */*\r\n")},
           {"two Hosts", request("/quillora-auth/callback?code=abc&state=the-state",
                                 "Host: 127.0.0.1:4321\r\nHost: 127.0.0.1:4321\r\n")},
           {"localhost", request("/quillora-auth/callback?code=abc&state=the-state", "Host: localhost:4321\r\n")},
           {"header without colon",
            request("/quillora-auth/callback?code=abc&state=the-state", "Host: 127.0.0.1:4321\r\nBroken\r\n")},
           {"two states", request("/quillora-auth/callback?code=abc&state=the-state&state=the-state")},
           {"no code", request("/quillora-auth/callback?state=the-state")},
           {"empty code", request("/quillora-auth/callback?code=&state=the-state")},
           {"wrong state", request("/quillora-auth/callback?code=abc&state=the-statf")},
           {"wrong path", request("/quillora-auth/callback/?code=abc&state=the-state")},
           {"no query", request("/quillora-auth/callback")},
           {"body", request() + "x=1"},
           {"content length", request("/quillora-auth/callback?code=abc&state=the-state",
                                      "Host: 127.0.0.1:4321\r\nContent-Length: 3\r\n")},
           {"chunked", request("/quillora-auth/callback?code=abc&state=the-state",
                               "Host: 127.0.0.1:4321\r\nTransfer-Encoding: chunked\r\n")},
           {"not UTF-8", request("/quillora-auth/callback?code=\xff&state=the-state")},
           {"8,193 bytes", big},
           {"incomplete", "GET /quillora-auth/callback?code=abc&state=the-state HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"},
       }) {
    EXPECT_FALSE(check_callback_request(bytes, kHost, kState)) << what;
  }
  // The refusal has no body and closes the connection. The flow tests compare the listener's
  // replies with this same text.
  EXPECT_EQ(callback_answer(false),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST(ExchangeAnswer, StatusesAndBodiesMapToTheErrorCodes) {
  // Lacks an email, has a field nobody asked for, and lists created_at before id.
  constexpr const char* kGood =
      R"({"license_key":"key","expires_in":3600,"account":{"created_at":"2026-01-01","id":"a1"},"extra":true})";
  auto good = read_exchange_answer(200, kGood);
  ASSERT_TRUE(good);
  // Compared as text, so key order counts: the answer is rebuilt in a fixed order, the missing
  // email becomes null and the unknown field is dropped.
  EXPECT_EQ(good->dump(),
            R"({"account":{"id":"a1","email":null,"created_at":"2026-01-01"},"license_key":"key","expires_in":3600})");
  struct Case {
    long status;
    const char* body;
    const char* error;
  };
  // The status decides first: a 500 fails even with a good body. The 200 cases that parse spoil
  // one field each: a lifetime of zero or below, an empty key, an empty account id, a missing
  // created_at.
  for (auto [status, body, error] : std::vector<Case>{
           {401, "", "invalid_code"},
           {409, "", "account_mismatch"},
           {429, "", "rate_limited"},
           {500, kGood, "exchange"},
           {200, "not json", "exchange"},
           {200, R"({"license_key":"key","expires_in":0,"account":{"id":"a1","created_at":"x"}})", "exchange"},
           {200, R"({"license_key":"","expires_in":5,"account":{"id":"a1","created_at":"x"}})", "exchange"},
           {200, R"({"license_key":"key","expires_in":5,"account":{"id":"","created_at":"x"}})", "exchange"},
           {200, R"({"license_key":"key","expires_in":-5,"account":{"id":"a1","created_at":"x"}})", "exchange"},
           {200, R"({"license_key":"key","expires_in":5,"account":{"id":"a1"}})", "exchange"},
       }) {
    EXPECT_EQ(read_exchange_answer(status, body).error(), error) << status << " " << body;
  }
  // The base URL's trailing slash must not lead to a double slash in the joined path.
  EXPECT_EQ(exchange_url("http://127.0.0.1:8787/api/v2/companion/"),
            "http://127.0.0.1:8787/api/v2/companion/api/auth/browser/exchange");
}

// The whole flow against a real loopback listener and a scripted service.
class BrowserSignIn : public testing::SimApp {
 protected:
  // The service member is declared before auth, so its port is known when auth is initialised.
  // Development mode is what lets a plain http loopback URL through. The 300 ms connection limit
  // is what the slow request in the first flow test runs into.
  BrowserSignIn()
      : auth({.base_url = "http://127.0.0.1:" + std::to_string(service.port()) + "/api/v2/companion",
              .development = true,
              .timings = {.wait = std::chrono::seconds(10), .connection = std::chrono::milliseconds(300)}}) {
    create_overlay();
    // Results are sent to the dashboard window, so it has to exist before an attempt starts.
    EXPECT_TRUE(windows.create_window({.label = "dashboard"}));
  }

  json start() {
    auto attempt = browser_auth_start(app, {"dashboard"}, auth);
    EXPECT_TRUE(attempt) << attempt.error();
    return attempt.value_or(json());
  }
  static int port_of(const json& attempt) {
    auto uri = attempt["redirect_uri"].get<std::string>();
    return std::stoi(uri.substr(17, uri.find('/', 17) - 17));
  }
  // Takes state and port from the attempt itself, since the listener compares both; only the code
  // is free to choose.
  static std::string callback(const json& attempt, const std::string& code = "the-code") {
    return "GET /quillora-auth/callback?code=" + code + "&state=" + attempt["state"].get<std::string>() +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of(attempt)) + "\r\n\r\n";
  }
  // Reads the window's whole record, so results of earlier attempts are still in it unless a test
  // clears them.
  std::vector<testing::Event> results() {
    std::vector<testing::Event> found;
    for (auto& event : events("dashboard")) {
      if (event.name == "browser-auth-result") found.push_back(event);
    }
    return found;
  }
  testing::Event wait_for_result() {
    // Keeps the app's loop running while it waits; a plain sleep would never let the result be
    // delivered.
    EXPECT_TRUE(loop.run_until([&] { return !results().empty(); }, std::chrono::seconds(10)));
    auto found = results();
    // The oldest result, not the newest. With none, an empty event lets the test fail on its
    // expectations instead of reading from an empty vector.
    return found.empty() ? testing::Event{} : found.front();
  }

  testing::HttpTestServer service;
  BrowserAuth auth;
};

constexpr const char* kExchange =
    R"({"account":{"id":"acc-1","email":"u@example.com","created_at":"2026-01-01T00:00:00Z"},"license_key":"key-1","expires_in":3600})";

TEST_F(BrowserSignIn, StrayRequestsGet400AndTheGoodCallbackSignsIn) {
  service.answer(200, kExchange);
  auto attempt = start();
  EXPECT_THAT(attempt["redirect_uri"].get<std::string>(),
              ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/quillora-auth/callback"));
  EXPECT_EQ(attempt["website_origin"], "http://127.0.0.1:" + std::to_string(service.port()));
  // The attempt carries the session's current generation, the number a later cancel is matched
  // against.
  EXPECT_EQ(attempt["generation"], session_gate::SESSION.generation());
  int port = port_of(attempt);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string good = callback(attempt);
  const std::string bad400 = callback_answer(false);
  EXPECT_EQ(testing::send_raw(port, "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"), bad400);
  // Path and state are right here, but the Host is neither the address nor has the port.
  EXPECT_EQ(testing::send_raw(port, "GET /quillora-auth/callback?code=x&state=" + attempt["state"].get<std::string>() +
                                        " HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            bad400);
  EXPECT_EQ(testing::send_raw(port, std::string(9000, 'a')), bad400);
  // The 600 ms delay is twice the 300 ms a connection may take, so even the good callback is
  // refused.
  EXPECT_EQ(testing::send_raw(port, good, 20, std::chrono::milliseconds(600)), bad400);  // too slow
  // Bad requests neither end the attempt nor use it up; the same listener must still take the good
  // one.
  EXPECT_TRUE(results().empty());

  EXPECT_EQ(testing::send_raw(port, good), callback_answer(true));
  auto result = wait_for_result();
  EXPECT_EQ(result.payload["attempt_id"], attempt["attempt_id"]);
  EXPECT_EQ(result.payload["result"]["license_key"], "key-1");
  EXPECT_TRUE(result.payload["error"].is_null());
  // The event holds the license key, so no other window may receive it.
  EXPECT_TRUE(event_names("main").empty() || !std::ranges::count(event_names("main"), "browser-auth-result"));

  // The body starts four characters after the beginning of the blank-line marker.
  auto sent = json::parse(service.last_request().substr(service.last_request().find("\r\n\r\n") + 4));
  EXPECT_EQ(sent["code"], "the-code");
  // Hashing the verifier sent to the service must give the challenge published at the start, which
  // proves the two belong to the same attempt.
  EXPECT_EQ(code_challenge(sent["code_verifier"].get<std::string>()), attempt["code_challenge"]);
  EXPECT_EQ(sent["redirect_uri"], attempt["redirect_uri"]);
  EXPECT_THAT(service.last_request(), ::testing::StartsWith("POST /api/v2/companion/api/auth/browser/exchange "));
}

TEST_F(BrowserSignIn, ServiceRefusalsArriveAsErrorCodes) {
  for (auto [status, body, error] : std::vector<std::tuple<int, std::string, std::string>>{
           {409, "{}", "account_mismatch"},
           {200, R"({"account":{"id":"a","created_at":"x"},"license_key":"k","expires_in":0})", "exchange"}}) {
    service.answer(status, body);
    // wait_for_result returns the first result on record, so the previous round's must go or this
    // round would read it again.
    windows.window("dashboard")->scripts.clear();
    auto attempt = start();
    testing::send_raw(port_of(attempt), callback(attempt));
    auto result = wait_for_result();
    EXPECT_EQ(result.payload["error"], error);
    EXPECT_TRUE(result.payload["result"].is_null());
  }
}

TEST_F(BrowserSignIn, ANewStartOrACancelEndsTheAttemptAndClosesItsListener) {
  service.answer(200, kExchange);
  auto first = start();
  auto second = start();
  // A start moves the generation on by one, which is how the older attempt stops being current.
  EXPECT_EQ(second["generation"], first["generation"].get<std::uint64_t>() + 1);
  // "refused" means nothing listens on the port any more; an open listener would answer this
  // request with a 400.
  auto refused = [](int port) { return testing::send_raw(port, "GET / HTTP/1.1\r\n\r\n") == "refused"; };
  // The old listener is closed in the course of the loop, not inside start, so this has to be
  // polled.
  EXPECT_TRUE(loop.run_until([&] { return refused(port_of(first)); }));

  ASSERT_TRUE(browser_auth_cancel({"dashboard"}, auth, second["generation"].get<std::uint64_t>() - 1));  // not current
  // Cancelling an outdated generation reports success but must leave the current attempt alone.
  EXPECT_FALSE(refused(port_of(second)));
  // Without a generation, whichever attempt is current is cancelled.
  ASSERT_TRUE(browser_auth_cancel({"dashboard"}, auth, std::nullopt));
  EXPECT_TRUE(loop.run_until([&] { return refused(port_of(second)); }));
  // Let anything still queued be delivered first, or the check for no results would prove nothing.
  loop.run_pending();
  EXPECT_TRUE(results().empty());
}

TEST_F(BrowserSignIn, OnlyTheDashboardWithAUsableServiceMayStart) {
  EXPECT_EQ(browser_auth_start(app, {"main"}, auth).error(), "dashboard_only");
  EXPECT_EQ(browser_auth_cancel({"main"}, auth, std::nullopt).error(), "dashboard_only");
  // The same URL without development mode: plain http to a loopback address is then a
  // configuration error.
  BrowserAuth release({.base_url = auth.settings.base_url});
  EXPECT_EQ(browser_auth_start(app, {"dashboard"}, release).error(), "configuration");
  // This URL is https to another host, so the query is what rules it out: the exchange path is
  // appended to the end of the base URL and would land inside the query.
  BrowserAuth with_query({.base_url = "https://api.example.com/?x=1"});
  EXPECT_EQ(browser_auth_start(app, {"dashboard"}, with_query).error(), "configuration");
}

TEST_F(BrowserSignIn, NoCallbackInTimeIsATimeout) {
  // A separate instance with a 200 ms wait, so that the test need not sit through the fixture's 10
  // seconds.
  BrowserAuth hurried(
      {.base_url = auth.settings.base_url, .development = true, .timings = {.wait = std::chrono::milliseconds(200)}});
  auto attempt = browser_auth_start(app, {"dashboard"}, hurried);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(wait_for_result().payload["error"], "timeout");
}

}  // namespace
}  // namespace quillora::browser_auth
