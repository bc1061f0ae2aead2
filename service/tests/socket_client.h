// A WebSocket client of the service's transcription socket, on its own main
// context, driven by the test thread.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace quillora::service::testing {

// Clients alive at once must end in the reverse order of their making (each
// is its thread's default main context while it lives).
class SocketClient {
 public:
  // Returns once the connect has succeeded or failed. On failure connection_ stays null and the
  // test is marked as failed, but the object still exists.
  explicit SocketClient(const std::string& url) : context_(g_main_context_new()) {
    // Asynchronous calls report to the context that is the thread's default when they start, so
    // this comes before the session and the connect.
    g_main_context_push_thread_default(context_);
    session_ = soup_session_new();
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(
        session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          auto* client = static_cast<SocketClient*>(self);
          client->connection_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          // Cleared before the null check, so a failed connect also ends the constructor's wait.
          client->connecting_ = false;
          if (!client->connection_) return;
          // Connected in the callback that delivers the connection, before the context runs again,
          // so the first message is not missed.
          g_signal_connect(client->connection_, "message", G_CALLBACK(on_message), self);
          g_signal_connect(client->connection_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                             static_cast<SocketClient*>(self)->closed_ = true;
                           }),
                           self);
        },
        this);
    g_object_unref(message);
    wait_until([&] { return !connecting_; });
    EXPECT_NE(connection_, nullptr) << "cannot connect to " << url;
  }

  ~SocketClient() {
    if (connection_) {
      // Another holder could keep the connection alive past the unref; without this its signals
      // would reach a destroyed client.
      g_signal_handlers_disconnect_by_data(connection_, this);
      g_object_unref(connection_);
    }
    g_object_unref(session_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Sends the floats as raw bytes in the machine's own order: 341 samples make one message of 1364
  // bytes.
  void send_samples(const std::vector<float>& samples) {
    soup_websocket_connection_send_binary(connection_, samples.data(), samples.size() * sizeof(float));
  }
  void send_text(const json& message) { soup_websocket_connection_send_text(connection_, message.dump().c_str()); }

  // Messages and the close arrive only while this runs the context. The condition is tested before
  // the deadline, and a timeout gives false, so callers must check the result.
  template <class Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  SoupWebsocketConnection* connection() const { return connection_; }
  // Later waits append to this same vector and may move it, so iterators into it hold only until
  // the next wait.
  const std::vector<json>& messages() const { return messages_; }
  bool closed() const { return closed_; }
  bool has(const std::function<bool(const json&)>& match) const { return std::ranges::any_of(messages_, match); }

 private:
  static void on_message(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Parsing without exceptions keeps a throw out of GLib's C frames; text that is not JSON is
    // stored as a discarded value.
    static_cast<SocketClient*>(self)->messages_.push_back(json::parse(std::string(data, size), nullptr, false));
  }

  GMainContext* context_;
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* connection_ = nullptr;
  bool connecting_ = true;
  bool closed_ = false;
  std::vector<json> messages_;
};

}  // namespace quillora::service::testing
