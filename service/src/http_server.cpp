/*
 * Takes requests from libsoup, checks them and passes them to registered handlers. Signals on a
 * new message enforce the body limit while the body arrives; on_request() then enters handle(),
 * which builds the Request and takes a fault, dispatch() finds the route and run_route() calls it.
 * A handler answers at once, later through a Reply, or in pieces through a ResponseStream; the
 * last two work on a paused message that they keep referenced. Blocking work leaves the loop
 * through reply_off_server() and its answer returns through run_on_server().
 */
#include "http_server.h"

#include "requests.h"

#include <cstdio>
#include <sstream>

namespace quillora::service {
namespace {

// Empty segments are dropped, so "/a/b", "/a//b" and "/a/b/" all give ["a", "b"], and "/" gives an
// empty list. Patterns and request paths both go through here and therefore compare alike.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  std::string segment;
  std::istringstream stream(path);
  while (std::getline(stream, segment, '/')) {
    if (!segment.empty()) segments.push_back(segment);
  }
  return segments;
}

// The body is copied into the message, so the response may be a temporary.
void send(SoupServerMessage* message, const Response& response) {
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  auto* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
}

Response payload_too_large(std::size_t limit) {
  return error_response(413, "The request body is larger than " + std::to_string(limit) + " bytes",
                        "payload_too_large");
}

// More than two characters are needed, so a bare "{}" is an ordinary segment and not a capture
// without a name.
bool is_capture(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Stealing hands the connection's reference to us, hence the unref after closing. Without a
// connection there is nothing to do.
void drop_connection(SoupServerMessage* message) {
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

}  // namespace

std::string Request::header(const char* name) const {
  const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
  return value ? value : "";
}

std::expected<json, Response> Request::object_body() const {
  auto object = decode_object(body);
  if (!object) return std::unexpected(bad_request(object.error()));
  return std::move(*object);
}

std::expected<json, Response> Request::optional_object_body() const {
  if (body.empty()) return json::object();
  return object_body();
}

Response json_response(int status, const json& body) {
  return Response{.status = status, .body = base::to_json_text(body)};
}

Response error_response(int status, const std::string& error, const std::string& code) {
  return json_response(status, json{{"error", error}, {"code", code}});
}

Response bad_request(const std::string& error) { return error_response(400, error, "invalid_request"); }

Response internal_error(const std::string& error) { return error_response(500, error, "internal"); }

WorkerPool& blocking_pool() {
  static auto* pool = new WorkerPool(4);  // never destroyed: its threads may still be busy at exit
  return *pool;
}

// A second copy of the reply is kept because the first moves into the job, which is lost when the
// pool refuses it. The work runs on a pool thread, but the reply itself touches the message and so
// goes back through run_on_server().
void reply_off_server(Reply reply, std::function<Response()> work, WorkerPool& pool) {
  auto busy = reply;
  auto posted = pool.post([reply = std::move(reply), work = std::move(work)]() mutable {
    auto response = std::make_shared<Response>(work());
    run_on_server([reply = std::move(reply), response] { reply(std::move(*response)); });
  });
  if (!posted) busy(error_response(503, "Too many requests like this one are waiting; try again shortly", "busy"));
}

// The null context is GLib's default one. Called from the thread that owns that context, the work
// runs before this function returns; from another thread it is queued. The heap copy lives until
// GLib calls the last lambda, after the work has run.
void run_on_server(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The table owns its strings, so they are copied into the map before it is released.
std::map<std::string, std::string> decode_form(const std::string& text) {
  std::map<std::string, std::string> values;
  GHashTable* table = soup_form_decode(text.c_str());
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) values[static_cast<char*>(key)] = static_cast<char*>(value);
  g_hash_table_unref(table);
  return values;
}

// Parts are compared as numbers from left to right: 1.9.3 becomes {1, 9, 3} and 1.10 becomes {1,
// 10, 0}, so 1.9.3 is below 1.10, where a text comparison would say the opposite.
bool version_below(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& version) {
    std::vector<long> numbers;
    std::istringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.')) numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
    numbers.resize(3, 0);
    return numbers;
  };
  return parts(a) < parts(b);
}

// The reference keeps the message valid for as long as a route holds the stream, even after the
// client has left. The signal then sets finished_, which closes open() to further writes.
ResponseStream::ResponseStream(SoupServerMessage* message, Fault fault) : message_(message), fault_(fault) {
  g_object_ref(message_);
  finished_handler_ = g_signal_connect(message_, "finished", G_CALLBACK(on_finished), this);
}

// Dropping the last holder ends a response that is still open, so the client is not left waiting.
// The signal handler carries a raw pointer to this object and must be disconnected before it goes.
ResponseStream::~ResponseStream() {
  if (!message_) return;
  if (!finished_) finish();
  g_signal_handler_disconnect(message_, finished_handler_);
  g_object_unref(message_);
}

void ResponseStream::on_finished(SoupServerMessage*, gpointer self) {
  static_cast<ResponseStream*>(self)->finished_ = true;
}

// Chunked, because the total length is not known when the headers go out. The message was paused
// by run_route(), and unpausing lets libsoup send the headers before the first piece exists.
void ResponseStream::start(int status, const std::string& content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!open()) return;
  started_ = true;
  soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
  auto* response_headers = soup_server_message_get_response_headers(message_);
  soup_message_headers_set_encoding(response_headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(response_headers, content_type.c_str(), nullptr);
  for (const auto& [name, value] : headers) soup_message_headers_replace(response_headers, name.c_str(), value.c_str());
  soup_server_message_unpause(message_);
}

void ResponseStream::answer(const Response& response) {
  // The status and headers are already set for sending, so the new response can no longer replace
  // them.
  if (started_) {
    finish();
    return;
  }
  start(response.status, response.content_type, response.headers);
  write(response.body);
  finish();
}

void ResponseStream::write(const std::string& piece) {
  if (!open()) return;
  // With a cut after 2, the first two writes go out and the third drops the connection; with 0 the
  // first write does. A stream that ends before that write finishes normally.
  if (fault_.cut_after && static_cast<int>(pieces_) >= *fault_.cut_after) {
    cut();
    return;
  }
  ++pieces_;
  soup_message_body_append(soup_server_message_get_response_body(message_), SOUP_MEMORY_COPY, piece.data(),
                           piece.size());
  // libsoup pauses a chunked response that has run out of data, so every new piece has to wake it.
  soup_server_message_unpause(message_);
}

// Sets finished_ itself rather than waiting for the signal, so a later write, a second finish() or
// the destructor does nothing more to the body.
void ResponseStream::finish() {
  if (!open()) return;
  soup_message_body_complete(soup_server_message_get_response_body(message_));
  soup_server_message_unpause(message_);
  finished_ = true;
}

// Marked finished first, so that nothing writes to the message afterwards. The closing chunk is
// never sent, which lets the client tell this from a normal end.
void ResponseStream::cut() {
  finished_ = true;
  drop_connection(message_);
}

HttpServer::HttpServer(ServerSettings settings)
    : settings_(std::move(settings)), server_(soup_server_new("server-header", "quillora-service", nullptr)) {
  // The null path makes this the handler for every path without a more specific one; matching
  // against routes_ happens in find_route().
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
  if (settings_.faults_enabled) {
    route("POST", "/__test/faults", [this](Request& request) {
      auto rules = base::parse_json(request.body);
      // Starts as a failure, so a body that does not parse falls through to the 400 below.
      std::optional<std::string> problem = "rules must be JSON";
      if (rules) {
        try {
          // Accepts both {"rules": [...]} and a bare list. An object without "rules" counts as an
          // empty list and so removes the current rules.
          problem = faults_.set(rules->is_object() ? rules->value("rules", json::array()) : *rules);
        } catch (const json::exception& error) {
          problem = error.what();
        }
      }
      if (problem) return error_response(400, *problem, "invalid_faults");
      return json_response(200, json{{"ok", true}});
    });
    route("DELETE", "/__test/faults", [this](Request&) {
      faults_.clear();
      return json_response(200, json{{"ok", true}});
    });
  }
}

// Disconnecting stops the server from accepting requests while the routes and socket handlers its
// callbacks point to still exist; members are destroyed after this body.
HttpServer::~HttpServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void HttpServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back({.method = method, .segments = split_path(pattern), .handler = std::move(handler)});
}

void HttpServer::later_route(const std::string& method, const std::string& pattern, LaterHandler handler,
                             std::size_t max_body_bytes) {
  routes_.push_back({.method = method,
                     .segments = split_path(pattern),
                     .later_handler = std::move(handler),
                     .max_body_bytes = max_body_bytes});
}

void HttpServer::stream_route(const std::string& method, const std::string& pattern, StreamHandler handler,
                              std::size_t max_body_bytes) {
  routes_.push_back({.method = method,
                     .segments = split_path(pattern),
                     .stream_handler = std::move(handler),
                     .max_body_bytes = max_body_bytes});
}

void HttpServer::socket_route(const std::string& path, SocketHandler handler) {
  // libsoup keeps the raw pointer passed as user data below. Each handler sits in its own
  // allocation so that its address stays the same when the vector grows.
  auto& owned = socket_handlers_.emplace_back(std::make_unique<SocketHandler>(std::move(handler)));
  soup_server_add_websocket_handler(
      server_, path.c_str(), nullptr, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* connection, gpointer user) {
        const char* query = g_uri_get_query(soup_server_message_get_uri(message));
        auto values = decode_form(query ? query : "");
        for (const auto& [key, value] : values) {
          if (!valid_utf8(key) || !valid_utf8(value)) {
            // Kept until the close handshake is over.
            g_object_ref(connection);
            g_signal_connect(connection, "closed",
                             G_CALLBACK(+[](SoupWebsocketConnection* closed, gpointer) { g_object_unref(closed); }),
                             nullptr);
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "invalid_request");
            return;
          }
        }
        (*static_cast<SocketHandler*>(user))(connection, std::move(values));
      },
      owned.get(), nullptr);
}

Result<unsigned> HttpServer::listen() {
  GError* error = nullptr;
  GInetAddress* address = g_inet_address_new_from_string(settings_.host.c_str());
  if (!address) return fail("invalid listen address " + settings_.host);
  GSocketAddress* socket_address = g_inet_socket_address_new(address, static_cast<guint16>(settings_.port));
  g_object_unref(address);
  gboolean listening = soup_server_listen(server_, socket_address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(socket_address);
  if (!listening) {
    std::string text = error->message;
    g_error_free(error);
    return fail(text);
  }
  // Asked back from the server because port 0 lets the system choose one.
  GSList* uris = soup_server_get_uris(server_);
  port_ = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : settings_.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port_;
}

// A body of undeclared length, collected up to its route's limit; the rest is read and dropped.
struct CappedBody {
  std::string bytes;
  std::size_t limit = 0;
  bool too_large = false;
};

constexpr const char* kCappedBodyKey = "quillora-capped-body";

// With a limit of 10, chunks of 6 and 6 bytes make 12, so the body is marked and emptied. The flag
// has to stay set: a following chunk of 2 bytes would fit the emptied buffer and pass as a whole
// body.
void on_body_chunk(SoupServerMessage* message, GBytes* chunk, gpointer) {
  auto* body = static_cast<CappedBody*>(g_object_get_data(G_OBJECT(message), kCappedBodyKey));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (body->too_large || body->bytes.size() + size > body->limit) {
    body->too_large = true;
    body->bytes.clear();
    return;
  }
  body->bytes.append(data, size);
}

// A declared oversized body is refused from the headers, before it is read;
// a chunked one is collected by us, never beyond the limit.
void HttpServer::on_request_started(SoupServer*, SoupServerMessage* message, gpointer self) {
  // The headers are the earliest point at which the method, path and declared length are known,
  // and the limit depends on all of the route.
  g_signal_connect(message, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer self) {
                     auto* headers = soup_server_message_get_request_headers(message);
                     const char* path = g_uri_get_path(soup_server_message_get_uri(message));
                     auto limit = static_cast<HttpServer*>(self)->body_limit(soup_server_message_get_method(message),
                                                                             path ? path : "/");
                     switch (soup_message_headers_get_encoding(headers)) {
                       case SOUP_ENCODING_CONTENT_LENGTH:
                         if (static_cast<std::size_t>(soup_message_headers_get_content_length(headers)) > limit) {
                           // The 413 set here is what handle() looks for to leave the message
                           // alone.
                           send(message, payload_too_large(limit));
                         }
                         return;
                       case SOUP_ENCODING_NONE:
                         return;
                       default:
                         // Stops libsoup from keeping its own copy of the body, which would grow
                         // without regard to the limit. The CappedBody is tied to the message and
                         // deleted with it.
                         soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
                         g_object_set_data_full(G_OBJECT(message), kCappedBodyKey, new CappedBody{.limit = limit},
                                                [](gpointer body) { delete static_cast<CappedBody*>(body); });
                         g_signal_connect(message, "got-chunk", G_CALLBACK(on_body_chunk), nullptr);
                     }
                   }),
                   self);
}

void HttpServer::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                            gpointer self) {
  static_cast<HttpServer*>(self)->handle(message, path, query);
}

// Clients that send no version header pass, as does everyone when no minimum is set. With a
// minimum of 1.4.0, a client reporting 1.3.9 gets 426 along with the version it needs.
std::optional<Response> HttpServer::version_gate(const Request& request) const {
  if (settings_.min_client_version.empty()) return std::nullopt;
  auto version = request.header("X-Client-Version");
  if (version.empty() || !version_below(version, settings_.min_client_version)) return std::nullopt;
  auto response = json_response(426, json{{"error", "client_update_required"},
                                          {"code", "client_update_required"},
                                          {"minVersion", settings_.min_client_version}});
  return response;
}

// Size and UTF-8 checks come before the fault is taken, so a request refused by them does not use
// up a counted rule.
void HttpServer::handle(SoupServerMessage* message, const char* path, GHashTable* query) {
  // Already answered from the headers.
  if (soup_server_message_get_status(message) == 413) return;
  // Shared, because a delayed request outlives this call and is held by the timer's data.
  auto request = std::make_shared<Request>();
  request->method = soup_server_message_get_method(message);
  request->path = path;
  request->message = message;
  if (const char* host = soup_server_message_get_remote_host(message)) request->remote_host = host;
  if (query) {
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, query);
    while (g_hash_table_iter_next(&iter, &key, &value))
      request->query[static_cast<char*>(key)] = static_cast<char*>(value);
  }
  auto limit = body_limit(request->method, request->path);
  // Present only when on_request_started() chose to collect the body itself; otherwise libsoup has
  // gathered it.
  if (auto* capped = static_cast<CappedBody*>(g_object_get_data(G_OBJECT(message), kCappedBodyKey))) {
    if (capped->too_large) {
      send(message, payload_too_large(limit));
      return;
    }
    request->body = std::move(capped->bytes);
  } else if (auto* body = soup_server_message_get_request_body(message); body && body->length > 0) {
    if (static_cast<std::size_t>(body->length) > limit) {
      send(message, payload_too_large(limit));
      return;
    }
    request->body.assign(body->data, static_cast<std::size_t>(body->length));
  }
  bool readable = valid_utf8(request->path);
  for (const auto& [key, value] : request->query) readable = readable && valid_utf8(key) && valid_utf8(value);
  if (!readable) {
    send(message, bad_request("The path and query must be UTF-8"));
    return;
  }

  Fault fault = faults_.take(request->method, request->path);
  if (fault.delay_ms > 0) {
    // Answer later: keep the message paused until the delay is over.
    soup_server_message_pause(message);
    // Request holds a bare message pointer, so this reference keeps the message alive until the
    // timer has fired.
    g_object_ref(message);
    struct Later {
      HttpServer* server;
      std::shared_ptr<Request> request;
      Fault fault;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(fault.delay_ms),
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          // Must come before dispatch(): a later or stream route pauses the message again, and
          // unpausing after that would release it without an answer.
          soup_server_message_unpause(later->request->message);
          // The rest of the fault still applies, so a delay of 200 with status 503 waits 200 ms
          // and then answers 503.
          later->server->dispatch(*later->request, later->fault);
          g_object_unref(later->request->message);
          return G_SOURCE_REMOVE;
        },
        new Later{this, request, fault}, [](gpointer data) { delete static_cast<Later*>(data); });
    return;
  }
  dispatch(*request, fault);
}

// The first registered route that fits wins, so a literal path has to be registered before a
// capture that would also match it. For "/items/{id}", a request for "/items/7" gives params
// {"id": "7"}; params stays untouched when nothing matches.
const HttpServer::Route* HttpServer::find_route(const std::string& method, const std::string& path,
                                                std::map<std::string, std::string>& params, bool& path_known) const {
  auto segments = split_path(path);
  path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> captured;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const auto& expected = route.segments[i];
      if (is_capture(expected)) {
        captured[expected.substr(1, expected.size() - 2)] = segments[i];
      } else {
        matches = expected == segments[i];
      }
    }
    if (!matches) continue;
    path_known = true;
    // The search goes on, since the same path may be registered again with another method. If none
    // fits, path_known stays true and dispatch() answers 405.
    if (route.method != method) continue;
    params = std::move(captured);
    return &route;
  }
  return nullptr;
}

// Used both when the headers arrive and in handle(), so the two apply the same limit. Unknown
// paths get the default, which bounds their bodies too.
std::size_t HttpServer::body_limit(const std::string& method, const std::string& path) const {
  std::map<std::string, std::string> params;
  bool path_known = false;
  const Route* route = find_route(method, path, params, path_known);
  return route ? route->max_body_bytes : kMaxBodyBytes;
}

// Faults act before routing, so they work on paths without a route as well. The version gate comes
// after it, so an outdated client still gets 404 or 405 for a wrong path or method.
void HttpServer::dispatch(Request& request, const Fault& fault) {
  if (fault.drop) {
    drop_connection(request.message);
    return;
  }
  if (fault.status) {
    send(request.message, error_response(*fault.status, "injected fault", "injected"));
    return;
  }
  bool path_known = false;
  const Route* route = find_route(request.method, request.path, request.params, path_known);
  if (!route) {
    send(request.message, path_known ? error_response(405, "Method not allowed", "method_not_allowed")
                                     : error_response(404, "Not found", "not_found"));
    return;
  }
  if (auto refused = version_gate(request)) {
    send(request.message, *refused);
    return;
  }
  try {
    run_route(*route, request, fault);
  } catch (const std::exception& error) {
    // One request failed; everyone else's go on.
    std::fprintf(stderr, "quillora-service: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(),
                 error.what());
    // Zero means no answer was set yet. Later and stream routes deal with their own failure in
    // run_route() before rethrowing, so this mainly serves handlers that answer at once.
    if (soup_server_message_get_status(request.message) == 0) {
      send(request.message, error_response(500, "Internal error", "internal"));
    }
  }
}

// The three registration methods each fill exactly one handler, so the last branch can take the
// stream handler as given.
void HttpServer::run_route(const Route& route, Request& request, const Fault& fault) {
  if (route.handler) {
    send(request.message, route.handler(request));
  } else if (route.later_handler) {
    auto* message = request.message;
    soup_server_message_pause(message);
    // Paired with the unref in the reply, which may run long after this function has returned. A
    // later route therefore has to call its reply eventually, or the message stays paused and
    // referenced.
    g_object_ref(message);
    // Shared by all copies of the reply, such as the two in reply_off_server(). Only the first
    // call counts; a second would release the reference twice.
    auto answered = std::make_shared<bool>(false);
    Reply reply = [message, answered](Response response) {
      if (std::exchange(*answered, true)) return;
      send(message, response);
      soup_server_message_unpause(message);
      g_object_unref(message);
    };
    try {
      route.later_handler(request, reply);
    } catch (...) {
      // Does nothing if the handler had already replied before it threw. The exception then goes
      // on to dispatch(), which logs it.
      reply(error_response(500, "Internal error", "internal"));
      throw;
    }
  } else {
    soup_server_message_pause(request.message);
    // The handler may keep its copy to write after returning; when the last copy goes, the
    // destructor ends the response.
    auto stream = std::make_shared<ResponseStream>(request.message, fault);
    try {
      route.stream_handler(request, stream);
    } catch (...) {
      stream->answer(error_response(500, "Internal error", "internal"));
      throw;
    }
  }
}

}  // namespace quillora::service
