#include "browser_auth/browser_auth.h"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <memory>

#include "base/http_client.h"
#include "base/url.h"
#include "base/uuid.h"
#include "browser_auth/backend_url_policy.h"
#include "browser_auth/callback_request.h"
#include "browser_auth/pkce.h"
#include "session_gate/session_gate.h"

namespace quillora::browser_auth {
namespace {

using asio::ip::tcp;
using session_gate::SESSION;

constexpr std::string_view kDashboard = "dashboard";

struct Attempt {
  std::string attempt_id;
  std::string redirect_uri;
  std::string state;
  std::string verifier;
  std::string expected_host;  // "127.0.0.1:{port}"
  std::string base_url;
  std::uint64_t generation = 0;
};

bool usable_base_url(const BrowserAuthSettings& settings) {
  if (!settings.development && release_backend_url_error(settings.base_url)) return false;
  auto url = base::parse_url(settings.base_url);
  return url && !url->host.empty() && !url->has_credentials && !url->query && !url->fragment;
}

// Runs `action` on the object when the timer runs out (and not when it is cancelled).
template <class Target, class Action>
void on_expiry(asio::steady_timer& timer, std::shared_ptr<Target> target, Action action) {
  // The handler owns a reference to the target, so the socket or acceptor outlives the wait even
  // if the coroutine that started it is gone.
  timer.async_wait([target = std::move(target), action](const asio::error_code& error) {
    if (!error) action(*target);
  });
}

void stop_reading(tcp::socket& socket) {
  asio::error_code ignored;
  socket.cancel(ignored);  // the request fails; it is still answered
}

// Used once the answer is being written: nothing is left to send after it, so a client that does
// not read in time loses the connection.
void close_socket(tcp::socket& socket) {
  asio::error_code ignored;
  socket.close(ignored);
}

// Reads one request, answers it, and gives its code if it passed.
shell::Task<std::optional<std::string>> serve_connection(std::shared_ptr<tcp::socket> socket, const Attempt& attempt,
                                                         AttemptTimings timings) {
  asio::steady_timer deadline(socket->get_executor(), timings.connection);
  on_expiry(deadline, socket, stop_reading);
  std::string request;
  std::array<char, 1024> chunk;
  asio::error_code error;
  auto token = asio::redirect_error(asio::use_awaitable, error);
  std::optional<std::string> outcome;  // the code, once a request passed
  for (;;) {
    std::size_t read = co_await socket->async_read_some(asio::buffer(chunk), token);
    if (error) break;
    request.append(chunk.data(), read);
    if (request.size() > kMaxRequestBytes) break;
    // The whole request is searched, not just the new chunk, because the end of the head may be
    // split between two reads. Leaving the loop by any other way keeps outcome empty, which is
    // answered with 400.
    if (request.find(kHeadEnd) != std::string::npos) {
      outcome = check_callback_request(request, attempt.expected_host, attempt.state);
      break;
    }
  }
  if (socket->is_open()) {
    // Setting a new expiry cancels a read deadline that is still pending and gives the answer its
    // own full period. With the default of 2 seconds, a stalled client holds the listener for
    // about 4 seconds at most.
    deadline.expires_after(timings.connection);
    on_expiry(deadline, socket, close_socket);
    std::string answer = callback_answer(outcome.has_value());
    co_await asio::async_write(*socket, asio::buffer(answer), token);
  }
  deadline.cancel();
  socket->close(error);
  co_return outcome;
}

// Serves connections one after another until one brings a valid callback.
shell::Task<Result<std::string>> wait_for_callback(std::shared_ptr<tcp::acceptor> listener, const Attempt& attempt,
                                                   AttemptTimings timings) {
  // Shared rather than local, since the timer's handler may run after this coroutine's frame is
  // gone. It also tells the two failures apart: closing the acceptor makes the pending accept fail
  // just as a real listener error would.
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer limit(listener->get_executor(), timings.wait);
  on_expiry(limit, listener, [expired](tcp::acceptor& acceptor) {
    *expired = true;
    asio::error_code ignored;
    acceptor.close(ignored);
  });
  asio::error_code error;
  auto token = asio::redirect_error(asio::use_awaitable, error);
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(listener->get_executor());
    co_await listener->async_accept(*socket, token);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error) break;
    // The next connection is accepted only after this one is finished. If the limit runs out
    // meanwhile, the acceptor closes but this connection is still served, and a valid code from it
    // still counts.
    auto serve = serve_connection(socket, attempt, timings);  // not inside the co_await (GCC 12)
    auto code = co_await std::move(serve);
    if (code) {
      limit.cancel();
      co_return std::move(*code);
    }
  }
  limit.cancel();
  co_return fail(*expired ? "timeout" : "listener");
}

Result<json> exchange(const Attempt& attempt, const std::string& code, std::chrono::seconds timeout) {
  base::HttpRequest request{
      .method = "POST",
      .url = exchange_url(attempt.base_url),
      .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
      .body = json{{"code", code}, {"code_verifier", attempt.verifier}, {"redirect_uri", attempt.redirect_uri}}.dump(),
      .timeout = timeout,
  };
  auto response = base::fetch_blocking(std::move(request));
  if (!response) return fail("network");
  return read_exchange_answer(response->status, response->body);
}

shell::Task<void> run_attempt(shell::App& app, Attempt attempt, std::shared_ptr<tcp::acceptor> listener,
                              AttemptTimings timings) {
  auto wait = wait_for_callback(listener, attempt, timings);  // not inside the co_await (GCC 12)
  auto code = co_await std::move(wait);
  asio::error_code ignored;
  // One valid callback is enough, so the port is given up before the exchange, which may take much
  // longer.
  listener->close(ignored);
  Result<json> result = fail("cancelled");
  if (!code) {
    result = fail(code.error());
  } else if (SESSION.generation() == attempt.generation) {
    auto trade = [&attempt, code = *code, timeout = timings.exchange] { return exchange(attempt, code, timeout); };
    auto traded = co_await app.runtime().spawn_blocking(std::move(trade));
    result = std::move(traded);
  }
  if (SESSION.generation() != attempt.generation) co_return;  // a newer sign-in or a sign-out took over
  // One of result and error is null in each event: a wait that ran out sends a null result and the
  // error "timeout".
  app.events().emit_to(kDashboard, kBrowserAuthResultEvent,
                       json{{"attempt_id", attempt.attempt_id},
                            {"generation", attempt.generation},
                            {"result", result ? *result : json(nullptr)},
                            {"error", result ? json(nullptr) : json(result.error())}});
}

// The returned function holds auth by reference, so auth must outlive every use SESSION makes of
// it.
std::function<void(std::uint64_t)> stopper(BrowserAuth& auth) {
  return [&auth](std::uint64_t generation) { auth.stop_older(generation); };
}

}  // namespace

// The comparison is strict, so a task of generation 5 is aborted by stop_older(6) but survives
// stop_older(5).
void BrowserAuth::stop_older(std::uint64_t newer) {
  std::lock_guard lock(mutex);
  if (task && generation < newer) {
    task->abort();
    task.reset();
  }
}

std::string exchange_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/api/auth/browser/exchange";
}

Result<json> read_exchange_answer(long status, const std::string& body) {
  if (status == 401) return fail("invalid_code");
  if (status == 409) return fail("account_mismatch");
  if (status == 429) return fail("rate_limited");
  if (status != 200) return fail("exchange");
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so ends as "exchange" like any other unusable answer.
  auto answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return fail("exchange");
  auto account = answer.find("account");
  auto license = answer.find("license_key");
  auto expires = answer.find("expires_in");
  if (account == answer.end() || !account->is_object() || license == answer.end() || !license->is_string() ||
      expires == answer.end() || !expires->is_number_unsigned()) {
    return fail("exchange");
  }
  auto id = account->find("id");
  auto created = account->find("created_at");
  auto email = account->find("email");
  if (id == account->end() || !id->is_string() || created == account->end() || !created->is_string()) {
    return fail("exchange");
  }
  // A missing email and a null one are treated alike and come out as null; an email of another
  // type fails the whole answer.
  bool has_email = email != account->end() && !email->is_null();
  if (has_email && !email->is_string()) return fail("exchange");
  if (id->get<std::string>().empty() || license->get<std::string>().empty() || expires->get<std::uint64_t>() == 0) {
    return fail("exchange");
  }
  // Built from the checked fields alone, so anything else the service sends does not reach the
  // interface.
  return json{{"account", {{"id", *id}, {"email", has_email ? *email : json(nullptr)}, {"created_at", *created}}},
              {"license_key", *license},
              {"expires_in", *expires}};
}

Result<json> browser_auth_start(shell::App& app, shell::CallingWindow window, BrowserAuth& auth) {
  if (window.label != kDashboard) return fail("dashboard_only");
  if (!usable_base_url(auth.settings)) return fail("configuration");
  auto listener = std::make_shared<tcp::acceptor>(app.runtime().executor());
  asio::error_code error;
  listener->open(tcp::v4(), error);
  // Port 0 lets the system pick a free port, which is read back below for the redirect address.
  // Each step runs only if the one before it succeeded.
  if (!error) listener->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), error);
  if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
  auto port = error ? 0 : listener->local_endpoint(error).port();
  if (error) return fail("listener");

  // Begun only once the listener works, so a configuration or listener failure does not end an
  // earlier attempt.
  std::uint64_t generation = SESSION.begin(stopper(auth));
  Attempt attempt{
      .attempt_id = base::random_uuid(),
      .redirect_uri = "http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath),
      .state = random_secret(),
      .verifier = random_secret(),
      .expected_host = "127.0.0.1:" + std::to_string(port),
      .base_url = auth.settings.base_url,
      .generation = generation,
  };
  // Must be built before attempt is moved into the task. It carries the code challenge but not the
  // verifier, which is sent only in the exchange request. The URL is dereferenced unchecked
  // because usable_base_url has already parsed the same const string.
  json answer{{"attempt_id", attempt.attempt_id},
              {"redirect_uri", attempt.redirect_uri},
              {"state", attempt.state},
              {"code_challenge", code_challenge(attempt.verifier)},
              {"generation", generation},
              {"website_origin", base::origin_of(*base::parse_url(auth.settings.base_url))}};
  auto task = app.runtime().spawn(run_attempt(app, std::move(attempt), listener, auth.settings.timings));
  bool installed = false;
  // Another sign-in may have begun since SESSION.begin above, and registering this task then would
  // displace the newer one. The generation is therefore compared and the task stored within one
  // callback; on a mismatch the task is aborted below. auth.mutex is taken inside that callback,
  // so code holding it must not call into SESSION.
  SESSION.with_generation_locked([&](std::uint64_t current) {
    if (current != generation) return;
    std::lock_guard lock(auth.mutex);
    if (auth.task) auth.task->abort();
    auth.generation = generation;
    auth.task = task;
    installed = true;
  });
  if (!installed) {
    task.abort();
    return fail("cancelled");
  }
  return answer;
}

Result<void> browser_auth_cancel(shell::CallingWindow window, BrowserAuth& auth,
                                 std::optional<std::uint64_t> generation) {
  if (window.label != kDashboard) return fail("dashboard_only");
  SESSION.cancel(generation, stopper(auth));
  return {};
}

Result<std::uint64_t> secure_session_begin(BrowserAuth& auth) { return SESSION.begin(stopper(auth)); }

}  // namespace quillora::browser_auth
