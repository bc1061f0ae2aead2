// The stream backend's real sockets and timers, against a libsoup WebSocket
// server on the loopback interface, both on this thread's main context.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "speaker/stream_backend_soup.h"

namespace quillora::speaker {
namespace {

using std::chrono::milliseconds;

// Runs the main context until `done` holds, for at most 5 s.
bool run_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block when no event is pending; a blocking call could sleep past the deadline with
    // nothing to wake it.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The service's end of the connection. Its callbacks run only while the main context is iterated,
// so a test sees their results after run_until(). It keeps a single connection, which must exist
// before say() or hang_up() is called; tests wait for connected() first.
class LoopbackService {
 public:
  LoopbackService() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_websocket_handler(server_, "/stream", nullptr, nullptr, on_connection, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The chosen
    // number is read back from the server's address below.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns both the list and the addresses in it, so both are released.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  ~LoopbackService() {
    if (connection_) g_object_unref(connection_);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/stream"; }
  void say(const char* text) { soup_websocket_connection_send_text(connection_, text); }
  void hang_up() { soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr); }
  bool connected() const { return connection_ != nullptr; }

  std::vector<std::size_t> binary_sizes;
  std::vector<std::string> texts;

 private:
  static void on_connection(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                            gpointer data) {
    auto* self = static_cast<LoopbackService*>(data);
    // Takes a reference of its own, so that the connection outlives this callback; the destructor
    // gives it back.
    self->connection_ = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<LoopbackService*>(data);
    gsize size = 0;
    // The bytes carry their own length and need not end in a zero, so the text below is built from
    // pointer and size.
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    if (type == SOUP_WEBSOCKET_DATA_BINARY)
      self->binary_sizes.push_back(size);
    else
      self->texts.emplace_back(bytes, size);
  }

  SoupServer* server_;
  SoupWebsocketConnection* connection_ = nullptr;
  unsigned port_ = 0;
};

// Records what the socket reports. The handlers hold a pointer to this object, so it must stay in
// place for as long as the socket can call them; the tests declare it before the socket, which is
// therefore destroyed first.
struct Heard {
  bool opened = false;
  bool closed = false;
  std::vector<std::string> texts;

  SocketHandlers handlers() {
    return {.on_open = [this] { opened = true; },
            .on_text = [this](std::string text) { texts.push_back(std::move(text)); },
            .on_closed = [this] { closed = true; }};
  }
};

TEST(SoupStreamBackend, SendsFramesAndTextAndHearsTheServiceUntilItHangsUp) {
  LoopbackService service;
  SoupStreamBackend backend;
  Heard heard;
  auto socket = backend.open(service.url(), heard.handlers());
  // Both ends must be up: the client may hear of the opening before or after the server's callback
  // has stored its connection.
  ASSERT_TRUE(run_until([&] { return heard.opened && service.connected(); }));

  std::vector<float> frame(341, 0.25f);
  socket->send_binary(frame);
  socket->send_text(R"({"type":"end"})");
  service.say(R"({"ready":true})");
  ASSERT_TRUE(run_until([&] { return !service.texts.empty() && !heard.texts.empty(); }));
  // One message of 341 * 4 = 1364 bytes with a four-byte float: the frame arrives whole and as raw
  // samples.
  EXPECT_EQ(service.binary_sizes, std::vector<std::size_t>{341 * sizeof(float)});
  EXPECT_EQ(service.texts, std::vector<std::string>{R"({"type":"end"})"});
  EXPECT_EQ(heard.texts, std::vector<std::string>{R"({"ready":true})"});

  service.hang_up();
  EXPECT_TRUE(run_until([&] { return heard.closed; }));
}

TEST(SoupStreamBackend, ReportsAConnectionThatCannotBeMadeAsClosed) {
  SoupStreamBackend backend;
  std::string closed_port_url;
  {
    // Lives just long enough to get a port number; after this block nothing listens there.
    LoopbackService gone;
    closed_port_url = gone.url();
  }
  // One address fails while connecting, the other cannot even be parsed. Both have to end in
  // on_closed, without on_open before it.
  for (const auto& url : {closed_port_url, std::string("not a url")}) {
    Heard heard;
    auto socket = backend.open(url, heard.handlers());
    EXPECT_TRUE(run_until([&] { return heard.closed; })) << url;
    EXPECT_FALSE(heard.opened);
  }
}

TEST(SoupStreamBackend, ASocketDestroyedWhileConnectingReportsNothing) {
  LoopbackService service;
  SoupStreamBackend backend;
  Heard heard;
  // The socket is gone before the main context has run once, so the connection attempt is still
  // under way.
  backend.open(service.url(), heard.handlers()).reset();
  bool waited = false;
  // Keeps the context running for 200 ms, time enough for a late callback to show up if one were
  // still attached.
  backend.after(milliseconds(200), [&] { waited = true; });
  ASSERT_TRUE(run_until([&] { return waited; }));
  EXPECT_FALSE(heard.opened || heard.closed);
}

TEST(SoupStreamBackend, TimersFireOnceInOrderUnlessCancelled) {
  SoupStreamBackend backend;
  std::vector<int> fired;
  // Created first but due last: the expected order follows the delays, 10 ms before 30 ms, and not
  // the order of the calls.
  backend.after(milliseconds(30), [&] { fired.push_back(2); });
  auto cancelled = backend.after(milliseconds(10), [&] { fired.push_back(0); });
  backend.after(milliseconds(10), [&] { fired.push_back(1); });
  backend.cancel(cancelled);
  ASSERT_TRUE(run_until([&] { return fired.size() == 2; }));
  backend.cancel(cancelled);  // long gone: nothing happens
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quillora::speaker
