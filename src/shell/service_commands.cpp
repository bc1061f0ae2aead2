/*
 * Binds the interface's "plugin:..." command names to functions over the shell's services. Short
 * calls answer directly, while SQL and machine id work goes through the blocking pool so that a
 * slow call does not hold a runtime worker. The HTTP fetch has two paths: its head is the
 * command's answer, and its body follows as events to the calling window, marked with the channel
 * the caller chose. service_commands() at the end is the table that ties each name to its function
 * and argument names.
 */
#include "shell/service_commands.h"

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/sql.h"
#include "shell/http_client.h"
#include "shell/services.h"

namespace quillora::shell {
namespace {

constexpr std::string_view kShellVersion = "1.0.0";

// --- application ---
std::string app_name(AppInfo& info) { return info.name; }
std::string app_version(AppInfo& info) { return info.version; }
std::string app_identifier(AppInfo& info) { return info.identifier; }
std::string app_shell_version() { return std::string(kShellVersion); }
// A constant, not detected: a build packaged in another format would still answer "deb".
std::string app_bundle_type() { return "deb"; }

// --- autostart (file work: tasks) ---
Result<void> autostart_enable(Autostart& autostart) { return autostart.enable(); }
Result<void> autostart_disable(Autostart& autostart) { return autostart.disable(); }
Result<bool> autostart_is_enabled(Autostart& autostart) { return autostart.is_enabled(); }

// --- events ---
bool valid_event_name(std::string_view name) {
  // Letters, digits and - / : _ pass, so "app:ready" is valid, while "app ready", "app.ready" and
  // an empty name are refused. Taking each character as unsigned char keeps isalnum defined for
  // bytes above 127.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

Result<void> event_emit(App& app, std::string event, json payload) {
  if (!valid_event_name(event)) return fail("invalid event name " + event);
  app.events().emit(event, payload);
  return {};
}

Result<void> event_emit_to(App& app, std::string target, std::string event, json payload) {
  if (!valid_event_name(event)) return fail("invalid event name " + event);
  app.events().emit_to(target, event, payload);
  return {};
}

// --- HTTP client ---
Result<base::HttpRequest> http_request(std::string method, std::string url,
                                       std::vector<std::vector<std::string>> headers,
                                       std::optional<std::string> body_base64) {
  base::HttpRequest request{.method = std::move(method), .url = std::move(url)};
  for (auto& header : headers) {
    // One entry that is not a pair refuses the whole request, instead of sending it without that
    // header.
    if (header.size() != 2) return fail("invalid header: expected [name, value]");
    request.headers.emplace_back(std::move(header[0]), std::move(header[1]));
  }
  if (body_base64) {
    auto body = base::base64_decode(*body_base64);
    if (!body) return fail("invalid body: expected base64 text");
    request.body = std::move(*body);
  }
  return request;
}

json head_json(std::uint64_t rid, const base::HttpResponseHead& head) {
  // Headers become an array of [name, value] pairs rather than an object, so a name that occurs
  // several times keeps all its values in order. Starting from json::array() also makes a response
  // without headers answer [] and not null.
  json headers = json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  return {
      {"rid", rid}, {"status", head.status}, {"statusText", head.status_text}, {"headers", headers}, {"url", head.url}};
}

Task<Result<json>> http_fetch(App& app, CallingWindow window, HttpClient& client, std::string method, std::string url,
                              std::vector<std::vector<std::string>> headers, std::optional<std::string> body,
                              std::uint32_t channel) {
  auto request = http_request(std::move(method), std::move(url), std::move(headers), std::move(body));
  // A malformed header or body ends the fetch here, before the client has given it an id and with
  // no body event sent.
  if (!request) co_return fail(request.error());

  // Each body chunk ends with a marker byte: 0 = data follows the rules of a chunk, 1 = end of body.
  auto send_body = [&app, label = window.label, channel](std::string_view data, char marker) {
    // The marker goes in before encoding, so the receiver must decode the base64 and take off the
    // last byte. "Hi" as data becomes the bytes 48 69 00 and travels as "SGkA"; the end of the
    // body is the single byte 01, "AQ==". Base64 is needed because a chunk may hold bytes that are
    // not valid UTF-8, which JSON text cannot carry.
    std::string chunk(data);
    chunk.push_back(marker);
    app.events().emit_to(label, kHttpBodyEvent, {{"channel", channel}, {"chunk", base::base64_encode(chunk)}});
  };
  // Both senders copy the label and channel because they outlive this coroutine: it returns once
  // the head is in, while chunks and the end still arrive on the transfer's thread. The App is
  // held by reference and must outlive the transfer.
  auto send_error = [&app, label = window.label, channel](const std::string& error) {
    app.events().emit_to(label, kHttpBodyEvent, {{"channel", channel}, {"error", error}});
  };

  // Shared because the head callback is built before start() has given the id, and both sides need
  // the same slot.
  auto rid = std::make_shared<std::uint64_t>(0);
  auto head =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<base::HttpResponseHead>, std::uint64_t)>(
          [&](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            // Two places can complete the await, the head callback and the refused start below, so
            // they share the handler. Only one of them uses it: when start() refuses a request, it
            // has submitted nothing and the callbacks never run.
            auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
            base::HttpCallbacks callbacks{
                .head =
                    [shared_handler, ex, rid](Result<base::HttpResponseHead> head) {
                      // The head may arrive on the pool thread before start() has returned and the
                      // id is stored. Reading *rid inside the posted closure, not in the callback
                      // itself, avoids that race: on a task's strand the closure waits until this
                      // initiation has ended.
                      asio::post(ex, [shared_handler, head = std::move(head), rid]() mutable {
                        std::move (*shared_handler)(std::move(head), *rid);
                      });
                    },
                .chunk = [send_body](std::string_view data) { send_body(data, 0); },
                .end =
                    [send_body, send_error](std::optional<std::string> error) {
                      // A failed transfer sends an error event in place of the end marker, so a
                      // receiver has to treat either one as the end of the channel.
                      if (error) {
                        send_error(*error);
                      } else {
                        send_body({}, 1);
                      }
                    },
            };
            auto started = client.start(std::move(*request), std::move(callbacks));
            if (!started) {
              // Posted rather than called, since Asio does not allow a handler to run inside its
              // own initiating function. The 0 is only a filler: real ids start at 1, and the
              // error path below never reads it.
              asio::post(ex, [shared_handler, error = started.error()]() mutable {
                std::move (*shared_handler)(fail(error), 0);
              });
              return;
            }
            *rid = *started;
          },
          asio::use_awaitable);
  auto& [response, request_id] = head;
  if (!response) co_return fail(response.error());
  co_return head_json(request_id, *response);
}

// Takes the rid that head_json put into the fetch's answer.
void http_fetch_cancel(HttpClient& client, std::uint64_t rid) { client.cancel(rid); }

// --- opener and shell open (they wait for xdg-open: tasks) ---
Result<void> opener_open_url(Opener& opener, std::string url) { return opener.open_url(url); }
Result<void> opener_reveal(Opener& opener, std::string path) { return opener.reveal(path); }
// Goes through the same open_url as opener_open_url, so both commands accept the same targets.
Result<void> shell_open(Opener& opener, std::string path) { return opener.open_url(path); }

// --- SQL (blocking pool) ---
Task<Result<std::string>> sql_load(App& app, base::SqlService& sql, std::string db) {
  // The job copies its strings but holds the service by reference, so the service must outlive it.
  // spawn_blocking counts the job among those Runtime::stop() waits for, up to the finish limit.
  // The other SQL commands follow the same pattern.
  auto job = [&sql, db] { return sql.load(db); };
  auto awaited = co_await app.runtime().spawn_blocking(std::move(job));
  co_return awaited;
}

Task<Result<json>> sql_execute(App& app, base::SqlService& sql, std::string db, std::string query,
                               std::optional<json> values) {
  // A call without values runs with an empty array, so the service gets a JSON array in that case
  // too.
  auto job = [&sql, db, query, values] { return sql.execute(db, query, values.value_or(json::array())); };
  auto result = co_await app.runtime().spawn_blocking(std::move(job));
  if (!result) co_return fail(result.error());
  // The answer is positional: 3 affected rows and last id 17 give [3, 17].
  co_return json::array({result->rows_affected, result->last_insert_id});
}

Task<Result<json>> sql_select(App& app, base::SqlService& sql, std::string db, std::string query,
                              std::optional<json> values) {
  auto job = [&sql, db, query, values] { return sql.select(db, query, values.value_or(json::array())); };
  auto awaited = co_await app.runtime().spawn_blocking(std::move(job));
  co_return awaited;
}

Task<Result<bool>> sql_close(App& app, base::SqlService& sql, std::optional<std::string> db) {
  auto job = [&sql, db] { return sql.close(db); };
  auto awaited = co_await app.runtime().spawn_blocking(std::move(job));
  co_return awaited;
}

// --- analytics: with no project key events are accepted and dropped ---
void analytics_capture(Analytics&, std::string, std::optional<json>) {}
void analytics_identify(Analytics&, std::string, std::optional<json>) {}
void analytics_alias(Analytics&, std::string) {}
void analytics_reset(Analytics&) {}
// The double braces make an object with one member; a single pair would give the array ["enabled",
// true].
json analytics_get_config(Analytics& analytics) { return {{"enabled", analytics.enabled()}}; }
std::string analytics_get_distinct_id(Analytics& analytics) { return analytics.distinct_id(); }

// --- machine id (not granted to the interface) ---
Task<Result<std::string>> machine_id_get(App& app, MachineId& id) {
  auto job = [&id] { return id.get(); };
  auto awaited = co_await app.runtime().spawn_blocking(std::move(job));
  co_return awaited;
}

// --- windows: reading state only ---
std::vector<std::string> window_get_all(App& app) { return app.windows().window_labels(); }
Result<std::string> window_title(App& app, std::string label) { return app.windows().title(label); }
Result<bool> window_is_visible(App& app, std::string label) { return app.windows().is_visible(label); }

json monitor_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", {{"x", monitor.x}, {"y", monitor.y}}},
          {"size", {{"width", monitor.width}, {"height", monitor.height}}},
          {"scaleFactor", monitor.scale_factor}};
}

json window_available_monitors(App& app) {
  // Starts as an array so that a desktop without monitors answers [] rather than null.
  json list = json::array();
  for (const auto& monitor : app.desktop().monitors()) list.push_back(monitor_json(monitor));
  return list;
}

json window_primary_monitor(App& app) {
  for (const auto& monitor : app.desktop().monitors()) {
    if (monitor.primary) return monitor_json(monitor);
  }
  // When no monitor is marked primary the answer is JSON null, not an error.
  return nullptr;
}

}  // namespace

std::vector<Command> service_commands() {
  // The strings after a command name are its argument names, in the order of the function's
  // parameters once the services and the calling window are left out: http_fetch skips app, window
  // and client and starts at "method". Reordering parameters means reordering these too, and two
  // swapped strings of the same type would still compile.
  return {
      now<&app_name>("plugin:app|name"),
      now<&app_version>("plugin:app|version"),
      now<&app_identifier>("plugin:app|identifier"),
      now<&app_shell_version>("plugin:app|shell_version"),
      now<&app_bundle_type>("plugin:app|bundle_type"),
      task<&autostart_enable>("plugin:autostart|enable"),
      task<&autostart_disable>("plugin:autostart|disable"),
      task<&autostart_is_enabled>("plugin:autostart|is_enabled"),
      now<&event_emit>("plugin:event|emit", "event", "payload"),
      now<&event_emit_to>("plugin:event|emit_to", "target", "event", "payload"),
      task<&http_fetch>("plugin:http|fetch", "method", "url", "headers", "body", "channel"),
      now<&http_fetch_cancel>("plugin:http|fetch_cancel", "rid"),
      task<&opener_open_url>("plugin:opener|open_url", "url"),
      task<&opener_reveal>("plugin:opener|reveal_item_in_dir", "path"),
      task<&shell_open>("plugin:shell|open", "path"),
      task<&sql_load>("plugin:sql|load", "db"),
      task<&sql_execute>("plugin:sql|execute", "db", "query", "values"),
      task<&sql_select>("plugin:sql|select", "db", "query", "values"),
      task<&sql_close>("plugin:sql|close", "db"),
      now<&analytics_capture>("plugin:analytics|capture", "event", "properties"),
      now<&analytics_identify>("plugin:analytics|identify", "distinctId", "properties"),
      now<&analytics_alias>("plugin:analytics|alias", "alias"),
      now<&analytics_reset>("plugin:analytics|reset"),
      now<&analytics_get_config>("plugin:analytics|get_config"),
      now<&analytics_get_distinct_id>("plugin:analytics|get_distinct_id"),
      task<&machine_id_get>("plugin:machine-uid|get_machine_uid"),
      now<&window_get_all>("plugin:window|get_all_windows"),
      now<&window_title>("plugin:window|title", "label"),
      now<&window_is_visible>("plugin:window|is_visible", "label"),
      now<&window_available_monitors>("plugin:window|available_monitors"),
      now<&window_primary_monitor>("plugin:window|primary_monitor"),
  };
}

}  // namespace quillora::shell
