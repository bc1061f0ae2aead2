/*
 * Connects transcription streams to the service through libsoup and runs their timers on GLib's
 * main loop. A socket starts connecting in its constructor; connected() then stores the
 * connection, attaches the signals and reports it open, or reports it closed on failure. Callbacks
 * can come due after their owner is gone, so a pending connect holds a weak reference, while
 * signals, idle sources and timers are removed on destruction.
 */
#include "speaker/stream_backend_soup.h"

#include <libsoup/soup.h>

#include "base/log.h"
#include "shell/url.h"

namespace quillora::speaker {
namespace {

constexpr std::string_view kModule = "transcription";

class SoupSocket : public StreamSocket {
 public:
  SoupSocket(SoupSession* session, const std::string& url, SocketHandlers handlers)
      : handlers_(std::move(handlers)), cancellable_(g_cancellable_new()) {
    SoupMessage* message = soup_message_new("GET", shell::websocket_http_url(url).c_str());
    if (!message) {
      base::log::error(kModule, "Transcription URL could not be read");
      fail_soon();
      return;
    }
    // The callback may come after this socket is gone: it holds only a weak reference.
    auto* self = new std::weak_ptr<SoupSocket*>(alive_);
    soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable_,
                                         connected, self);
    g_object_unref(message);
  }

  ~SoupSocket() override {
    // Dropped first: cancelling does not suppress the connect callback, which must find the
    // reference expired.
    alive_.reset();
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (failure_source_) g_source_remove(failure_source_);
    if (!connection_) return;
    // Disconnected before the close, so a socket being destroyed does not report on_closed to its
    // owner.
    g_signal_handlers_disconnect_by_data(connection_, this);
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(connection_);
  }

  void send_binary(std::span<const float> samples) override {
    // Data sent before the connection opens or after it closes is dropped, not queued.
    if (!is_open()) return;
    soup_websocket_connection_send_binary(connection_, samples.data(), samples.size_bytes());
  }

  void send_text(const std::string& text) override {
    // Passed as a C string, so the text ends at its first zero byte.
    if (is_open()) soup_websocket_connection_send_text(connection_, text.c_str());
  }

 private:
  bool is_open() const {
    return connection_ && soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN;
  }

  static void connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<SoupSocket*>*>(data);
    GError* error = nullptr;
    SoupWebsocketConnection* connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    auto alive = weak->lock();
    // The connect callback runs once, so it frees the weak reference the constructor allocated.
    delete weak;
    if (!alive) {
      // A connect may have succeeded just before the socket went away; the connection belongs to
      // this callback and is released here.
      if (connection) g_object_unref(connection);
      if (error) g_error_free(error);
      return;
    }
    SoupSocket* self = *alive;
    if (!connection) {
      base::log::warning(kModule, std::string("Transcription socket failed to connect: ") + error->message);
      g_error_free(error);
      self->handlers_.on_closed();
      return;
    }
    // Takes over the reference that the finish call returned; the destructor releases it. The
    // signals are attached before on_open runs, so a reply to whatever it sends is not missed.
    self->connection_ = connection;
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    self->handlers_.on_open();
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    // Binary messages are ignored. The text is built from the reported size rather than from a
    // terminator.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    static_cast<SoupSocket*>(data)->handlers_.on_text(std::string(bytes, size));
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    static_cast<SoupSocket*>(data)->handlers_.on_closed();
  }

  // An unreadable URL fails like a connection that could not be made, after the caller has its socket.
  void fail_soon() {
    failure_source_ = g_idle_add(
        [](gpointer data) {
          auto* self = static_cast<SoupSocket*>(data);
          // The source ends when this returns, so its id is cleared first to keep the destructor
          // from removing it again.
          self->failure_source_ = 0;
          self->handlers_.on_closed();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  SocketHandlers handlers_;
  GCancellable* cancellable_;
  SoupWebsocketConnection* connection_ = nullptr;
  unsigned failure_source_ = 0;
  // The only lasting strong reference, so it expires with the socket. As a member initializer it
  // is set before the constructor body copies it.
  std::shared_ptr<SoupSocket*> alive_ = std::make_shared<SoupSocket*>(this);
};

}  // namespace

// What a pending timeout needs, allocated per timer. The GLib source owns it and deletes it
// through its destroy notify, whether the timer fires or is removed.
struct SoupStreamBackend::Timer {
  SoupStreamBackend* backend;
  std::uint64_t id;
  std::function<void()> fire;
};

SoupStreamBackend::SoupStreamBackend() : session_(soup_session_new()) {}

SoupStreamBackend::~SoupStreamBackend() {
  // Removing a source deletes its Timer without running it or touching the map, so the loop's
  // iteration stays valid.
  for (const auto& [id, source] : sources_) g_source_remove(source);
  g_object_unref(session_);
}

std::unique_ptr<StreamSocket> SoupStreamBackend::open(const std::string& url, SocketHandlers handlers) {
  return std::make_unique<SoupSocket>(session_, url, std::move(handlers));
}

std::chrono::steady_clock::time_point SoupStreamBackend::now() { return std::chrono::steady_clock::now(); }

int SoupStreamBackend::fire_timer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  // Forgotten before the callback runs, so a cancel() of this id from inside it finds nothing and
  // leaves the running source alone.
  timer->backend->sources_.erase(timer->id);
  timer->fire();
  return G_SOURCE_REMOVE;
}

std::uint64_t SoupStreamBackend::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  // Ids start at 1 and are separate from GLib's source ids, which stay inside the map.
  auto id = ++next_timer_;
  auto* timer = new Timer{this, id, std::move(fire)};
  sources_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), fire_timer, timer,
                                    [](gpointer data) { delete static_cast<Timer*>(data); });
  return id;
}

void SoupStreamBackend::cancel(std::uint64_t timer) {
  // A timer that has fired or was cancelled is no longer in the map, so cancelling it again does
  // nothing.
  auto found = sources_.find(timer);
  if (found == sources_.end()) return;
  g_source_remove(found->second);
  sources_.erase(found);
}

}  // namespace quillora::speaker
