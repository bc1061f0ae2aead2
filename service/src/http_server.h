// The HTTP side of the service on libsoup 3: one handler for every path that
// parses the request, applies test faults and the client-version gate, and
// hands it to the route whose method and pattern match ("{name}" captures one
// path segment). Routes answer at once, later (after work off the loop) or
// stream (server-sent events).
//
// Nothing a client sends may end the process: bodies are capped per route
// (413 "payload_too_large", refused from the headers when the length is
// declared), text in the path and query must be UTF-8, JSON bodies are read
// with a nesting limit, and a route that throws answers 500 alone.
//
// Thread: everything here runs on the GLib main context of the server. Work
// that blocks (password hashing) goes to reply_off_server(), which posts the
// answer back with run_on_server().
#pragma once

#include <libsoup/soup.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "faults.h"
#include "worker_pool.h"

namespace quillora::service {

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> params;  // captured path segments
  std::string body;
  std::string remote_host;
  SoupServerMessage* message = nullptr;

  std::string header(const char* name) const;
  // The body as a JSON object, or the 400 answer.
  std::expected<json, Response> object_body() const;
  // The same, where an empty body reads as {}.
  std::expected<json, Response> optional_object_body() const;
};

Response json_response(int status, const json& body);
// The service's error form: {"error": text, "code": code}.
Response error_response(int status, const std::string& error, const std::string& code);
// 400 with code "invalid_request".
Response bad_request(const std::string& error);
// 500 with code "internal".
Response internal_error(const std::string& error);

// A response written piece by piece. Writes after the client left are dropped.
class ResponseStream {
 public:
  ResponseStream(SoupServerMessage* message, Fault fault);
  ~ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  void start(int status, const std::string& content_type,
             const std::vector<std::pair<std::string, std::string>>& headers);
  void write(const std::string& piece);
  void finish();
  // The whole answer when nothing was started yet (a refusal); otherwise just the end.
  void answer(const Response& response);
  bool open() const { return message_ != nullptr && !finished_; }

 private:
  static void on_finished(SoupServerMessage* message, gpointer self);
  void cut();

  SoupServerMessage* message_;
  Fault fault_;
  std::size_t pieces_ = 0;
  bool started_ = false;
  bool finished_ = false;
  gulong finished_handler_ = 0;
};

using Handler = std::function<Response(Request&)>;
using StreamHandler = std::function<void(Request&, std::shared_ptr<ResponseStream>)>;
// Answers a request once, on the server's thread, whenever the route is done.
using Reply = std::function<void(Response)>;
using LaterHandler = std::function<void(Request&, Reply)>;

// Bodies larger than this are refused unless a route allows more.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1024} * 1024;

struct ServerSettings {
  std::string host = "127.0.0.1";
  unsigned port = 0;               // 0: any free port
  std::string min_client_version;  // empty: every client
  bool faults_enabled = false;     // the test-fault endpoint exists only then
};

class HttpServer {
 public:
  explicit HttpServer(ServerSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(const std::string& method, const std::string& pattern, Handler handler);
  void later_route(const std::string& method, const std::string& pattern, LaterHandler handler,
                   std::size_t max_body_bytes = kMaxBodyBytes);
  void stream_route(const std::string& method, const std::string& pattern, StreamHandler handler,
                    std::size_t max_body_bytes = kMaxBodyBytes);
  // A WebSocket endpoint; the callback gets the connection and the decoded query.
  using SocketHandler = std::function<void(SoupWebsocketConnection*, std::map<std::string, std::string>)>;
  void socket_route(const std::string& path, SocketHandler handler);

  // Starts listening; answers the port or an error text.
  Result<unsigned> listen();
  unsigned port() const { return port_; }
  Faults& faults() { return faults_; }

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    LaterHandler later_handler;
    StreamHandler stream_handler;
    std::size_t max_body_bytes = kMaxBodyBytes;
  };
  // The route for a method and path (its captures in params), or nothing; path_known tells 404 from 405.
  const Route* find_route(const std::string& method, const std::string& path,
                          std::map<std::string, std::string>& params, bool& path_known) const;
  std::size_t body_limit(const std::string& method, const std::string& path) const;
  static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  void handle(SoupServerMessage* message, const char* path, GHashTable* query);
  void dispatch(Request& request, const Fault& fault);
  void run_route(const Route& route, Request& request, const Fault& fault);
  std::optional<Response> version_gate(const Request& request) const;

  ServerSettings settings_;
  SoupServer* server_;
  std::vector<Route> routes_;
  std::vector<std::unique_ptr<SocketHandler>> socket_handlers_;
  Faults faults_;
  unsigned port_ = 0;
};

// Runs work on the server's main context (from any thread).
void run_on_server(std::function<void()> work);
// The few threads that blocking work shares by default.
WorkerPool& blocking_pool();
// Computes the answer on one of the pool's threads and sends it from the loop;
// a pool with no room left answers 503 "busy" at once.
void reply_off_server(Reply reply, std::function<Response()> work, WorkerPool& pool = blocking_pool());

// Decodes "a=1&b=2" form data (also a query string).
std::map<std::string, std::string> decode_form(const std::string& text);
// Whether version a is below version b (dotted numbers; missing parts are 0).
bool version_below(const std::string& a, const std::string& b);

}  // namespace quillora::service
