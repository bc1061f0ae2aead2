#include "http_server.h"

#include <sstream>

namespace quillora::service {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  std::string segment;
  std::istringstream stream(path);
  while (std::getline(stream, segment, '/')) {
    if (!segment.empty()) segments.push_back(segment);
  }
  return segments;
}

void send(SoupServerMessage* message, const Response& response) {
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  auto* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
}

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

std::optional<json> Request::json_body() const {
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

Response json_response(int status, const json& body) { return Response{.status = status, .body = body.dump()}; }

Response error_response(int status, const std::string& error, const std::string& code) {
  return json_response(status, json{{"error", error}, {"code", code}});
}

void run_on_server(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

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

ResponseStream::ResponseStream(SoupServerMessage* message, Fault fault) : message_(message), fault_(fault) {
  g_object_ref(message_);
  finished_handler_ = g_signal_connect(message_, "finished", G_CALLBACK(on_finished), this);
}

ResponseStream::~ResponseStream() {
  if (!message_) return;
  if (!finished_) finish();
  g_signal_handler_disconnect(message_, finished_handler_);
  g_object_unref(message_);
}

void ResponseStream::on_finished(SoupServerMessage*, gpointer self) { static_cast<ResponseStream*>(self)->finished_ = true; }

void ResponseStream::start(int status, const std::string& content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!open()) return;
  soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
  auto* response_headers = soup_server_message_get_response_headers(message_);
  soup_message_headers_set_encoding(response_headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(response_headers, content_type.c_str(), nullptr);
  for (const auto& [name, value] : headers) soup_message_headers_replace(response_headers, name.c_str(), value.c_str());
  soup_server_message_unpause(message_);
}

void ResponseStream::write(const std::string& piece) {
  if (!open()) return;
  if (fault_.cut_after && static_cast<int>(pieces_) >= *fault_.cut_after) {
    cut();
    return;
  }
  ++pieces_;
  soup_message_body_append(soup_server_message_get_response_body(message_), SOUP_MEMORY_COPY, piece.data(),
                           piece.size());
  soup_server_message_unpause(message_);
}

void ResponseStream::finish() {
  if (!open()) return;
  soup_message_body_complete(soup_server_message_get_response_body(message_));
  soup_server_message_unpause(message_);
  finished_ = true;
}

void ResponseStream::cut() {
  finished_ = true;
  drop_connection(message_);
}

HttpServer::HttpServer(ServerSettings settings)
    : settings_(std::move(settings)), server_(soup_server_new("server-header", "quillora-service", nullptr)) {
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  if (settings_.faults_enabled) {
    route("POST", "/__test/faults", [this](Request& request) {
      auto rules = json::parse(request.body, nullptr, false);
      std::optional<std::string> problem = "rules must be JSON";
      if (!rules.is_discarded()) {
        try {
          problem = faults_.set(rules.is_object() ? rules.value("rules", json::array()) : rules);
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

HttpServer::~HttpServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void HttpServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back({method, split_path(pattern), std::move(handler), nullptr});
}

void HttpServer::stream_route(const std::string& method, const std::string& pattern, StreamHandler handler) {
  routes_.push_back({method, split_path(pattern), nullptr, std::move(handler)});
}

void HttpServer::socket_route(const std::string& path, SocketHandler handler) {
  auto& owned = socket_handlers_.emplace_back(std::make_unique<SocketHandler>(std::move(handler)));
  soup_server_add_websocket_handler(
      server_, path.c_str(), nullptr, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* connection, gpointer user) {
        const char* query = g_uri_get_query(soup_server_message_get_uri(message));
        (*static_cast<SocketHandler*>(user))(connection, decode_form(query ? query : ""));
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
  GSList* uris = soup_server_get_uris(server_);
  port_ = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : settings_.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port_;
}

void HttpServer::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self) {
  static_cast<HttpServer*>(self)->handle(message, path, query);
}

std::optional<Response> HttpServer::version_gate(const Request& request) const {
  if (settings_.min_client_version.empty()) return std::nullopt;
  auto version = request.header("X-Client-Version");
  if (version.empty() || !version_below(version, settings_.min_client_version)) return std::nullopt;
  auto response = json_response(426, json{{"error", "client_update_required"},
                                          {"code", "client_update_required"},
                                          {"minVersion", settings_.min_client_version}});
  return response;
}

void HttpServer::handle(SoupServerMessage* message, const char* path, GHashTable* query) {
  auto request = std::make_shared<Request>();
  request->method = soup_server_message_get_method(message);
  request->path = path;
  request->message = message;
  if (const char* host = soup_server_message_get_remote_host(message)) request->remote_host = host;
  if (query) {
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, query);
    while (g_hash_table_iter_next(&iter, &key, &value)) request->query[static_cast<char*>(key)] = static_cast<char*>(value);
  }
  auto* body = soup_server_message_get_request_body(message);
  if (body && body->length > 0) request->body.assign(body->data, static_cast<std::size_t>(body->length));

  Fault fault = faults_.take(request->method, request->path);
  if (fault.delay_ms > 0) {
    // Answer later: keep the message paused until the delay is over.
    soup_server_message_pause(message);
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
          soup_server_message_unpause(later->request->message);
          later->server->dispatch(*later->request, later->fault);
          g_object_unref(later->request->message);
          return G_SOURCE_REMOVE;
        },
        new Later{this, request, fault}, [](gpointer data) { delete static_cast<Later*>(data); });
    return;
  }
  dispatch(*request, fault);
}

void HttpServer::dispatch(Request& request, const Fault& fault) {
  if (fault.drop) {
    drop_connection(request.message);
    return;
  }
  if (fault.status) {
    send(request.message, error_response(*fault.status, "injected fault", "injected"));
    return;
  }
  auto segments = split_path(request.path);
  bool path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const auto& expected = route.segments[i];
      if (expected.size() > 2 && expected.front() == '{' && expected.back() == '}') {
        params[expected.substr(1, expected.size() - 2)] = segments[i];
      } else {
        matches = expected == segments[i];
      }
    }
    if (!matches) continue;
    path_known = true;
    if (route.method != request.method) continue;
    request.params = std::move(params);
    if (auto refused = version_gate(request)) {
      send(request.message, *refused);
      return;
    }
    if (route.handler) {
      send(request.message, route.handler(request));
    } else {
      soup_server_message_pause(request.message);
      route.stream_handler(request, std::make_shared<ResponseStream>(request.message, fault));
    }
    return;
  }
  send(request.message, path_known ? error_response(405, "Method not allowed", "method_not_allowed")
                                   : error_response(404, "Not found", "not_found"));
}

}  // namespace quillora::service
