// The real quillora-service, started on a free loopback port with a fresh data
// directory and chosen settings, and stopped at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "temp_dir.h"

extern char** environ;

namespace quillora::service::testing {

// Owns one child process and its data directory. The constructor returns once the service has
// printed its port or closed its output; kill_now() followed by restart() then runs a second
// process on the same directory.
class ServiceProcess {
 public:
  using Settings = std::map<std::string, std::string>;  // environment of the service

  // binary: another build of the service, to compare with.
  explicit ServiceProcess(Settings settings = {}, std::string binary = QUILLORA_SERVICE_BINARY)
      : settings_(std::move(settings)), binary_(std::move(binary)) {
    start();
  }

  // Starts the service again on the same data, after kill_now().
  void restart() { start(); }

  // After kill_now() pid_ is -1, and kill(-1, ...) would signal every process this user may
  // signal, hence the early return. Otherwise the wait matters: dir_ is destroyed only after this
  // body, when the service has already exited.
  ~ServiceProcess() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The port is chosen anew at each start, so a URL built before restart() must not be used after
  // it.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return origin() + "/api/v2/companion"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The access key of a sign-in (the demo account's by default).
  std::string login(const std::string& email = "demo@quillora.local",
                    const std::string& password = "quillora-demo") const {
    // EXPECT lets the test go on after a failed sign-in; the key is "" when the answer holds no
    // string, and call() then sends no Authorization header.
    auto answer = call("POST", base() + "/api/auth/login", json{{"email", email}, {"password", password}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto key = answer.json_body()["license_key"];
    return key.is_string() ? key.get<std::string>() : "";
  }

  // A transcription token for the session and channel.
  std::string transcribe_token(const std::string& key, const std::string& session,
                               const std::string& channel = "interviewer") const {
    auto answer = call("GET", base() + "/api/response?sessionId=" + session + "&channel=" + channel, nullptr, key);
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto token = answer.json_body()["user_token"];
    return token.is_string() ? token.get<std::string>() : "";
  }

  std::string socket_url(const std::string& query) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/api/v2/companion/api/transcribe/stream?" + query;
  }

  pid_t pid() const { return pid_; }

  // Ends the process at once, as a crash or a power cut would.
  void kill_now() {
    // SIGKILL cannot be caught, so the service gets no chance to finish its writes. The wait makes
    // sure it is gone before a test opens its database or starts it again, and -1 tells the
    // destructor that nothing is left to stop.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  struct Answer {
    // Stays 0 when no response came at all; body then holds the error text.
    long status = 0;
    std::string body;
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing.
    json json_body() const { return json::parse(body, nullptr, false); }
  };

  // One request to the service; a path starting with "/api/v2" or "/" is taken as given.
  Answer call(const std::string& method, const std::string& url, const json& body = nullptr,
              const std::string& key = "", base::HeaderList headers = {}) const {
    base::HttpRequest request{
        .method = method, .url = url, .headers = std::move(headers), .timeout = std::chrono::seconds(30)};
    // A null body means none is sent, and no Content-Type either. To post an empty object, pass
    // json::object(), which goes out as "{}".
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.emplace_back("Content-Type", "application/json");
    }
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
    auto response = base::fetch_blocking(std::move(request));
    if (!response) return Answer{0, response.error()};
    return Answer{response->status, response->body};
  }

 private:
  // Sets pid_ and port_ for the constructor and for restart(). It blocks on the first line the
  // service writes to its standard output, which doubles as the sign that the service is ready to
  // be called.
  void start() {
    std::vector<std::string> environment;
    // A setting replaces the inherited variable of its name (PATH, say).
    for (char** entry = environ; *entry; ++entry) {
      // An entry reads NAME=value, so the name ends at the first "="; later ones belong to the
      // value.
      std::string_view inherited = *entry;
      if (!settings_.contains(std::string(inherited.substr(0, inherited.find('='))))) {
        environment.emplace_back(inherited);
      }
    }
    for (const auto& [name, value] : settings_) environment.push_back(name + "=" + value);
    // Port 0 lets the system pick a free port, so tests can run side by side. The data path is the
    // same at each start, which is what lets a restarted service find its earlier records.
    std::vector<std::string> argv{binary_, "--data", (dir_.path() / "data").string(), "--port", "0"};

    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child, in the order added: standard output becomes the pipe's write end,
    // then the read end, which only the parent needs, is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The lists point into the strings themselves, so argv and environment must stay alive and
    // unchanged until posix_spawn returns. The null pointer marks the end of each list.
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> list;
      for (auto& text : texts) list.push_back(text.data());
      list.push_back(nullptr);
      return list;
    };
    auto argv_list = pointers(argv);
    auto env_list = pointers(environment);
    EXPECT_EQ(posix_spawn(&pid_, argv_list[0], &actions, nullptr, argv_list.data(), env_list.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write end open, fgets would never see the end of the output,
    // and a service that died before printing would hang the test.
    close(out[1]);
    // The stream takes over the descriptor, so fclose below closes the pipe's read end too.
    FILE* output = fdopen(out[0], "r");
    char line[256] = {};
    port_ = 0;
    if (std::fgets(line, sizeof line, output)) {
      std::string text = line;
      // The port is whatever follows the last colon, and stoi stops at the line break: a line
      // ending in ":43127" gives 43127.
      port_ = std::stoi(text.substr(text.rfind(':') + 1));
    }
    std::fclose(output);
    EXPECT_GT(port_, 0) << "the service did not start";
  }

  Settings settings_;
  std::string binary_;
  quillora::testing::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A POST through libsoup, which shows the answer's headers and follows no redirect.
struct SoupAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Blocks until the whole reply is read. It never fails the test itself: without a reply the body
// stays empty, and the caller judges by the status.
inline SoupAnswer soup_post(const std::string& url, const std::string& content_type, const std::string& body,
                            const std::string& key = "") {
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("POST", url.c_str());
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (!key.empty()) {
    soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization", ("Bearer " + key).c_str());
  }
  // The message keeps its own reference to these bytes, so the one held here is released
  // separately at the end.
  GBytes* request = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(message, content_type.c_str(), request);
  GBytes* reply = soup_session_send_and_read(session, message, nullptr, nullptr);
  SoupAnswer answer{.status = soup_message_get_status(message)};
  SoupMessageHeadersIter iter;
  const char *name, *value;
  // A header sent more than once keeps only its last value, and looking a name up in the map is
  // case-sensitive.
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
  while (soup_message_headers_iter_next(&iter, &name, &value)) answer.headers[name] = value;
  if (reply) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    answer.body.assign(data, size);
    g_bytes_unref(reply);
  }
  g_bytes_unref(request);
  g_object_unref(message);
  g_object_unref(session);
  return answer;
}

inline SoupAnswer soup_call(const std::string& url, const json& body, const std::string& key = "") {
  return soup_post(url, "application/json", body.dump(), key);
}

}  // namespace quillora::service::testing
