// An OpenAI-compatible transcription endpoint on loopback, on libsoup's own
// multipart reader: it answers from a script (status, body, delay) and keeps
// what each request carried, part by part.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::service::testing {

// The server lives on a thread of its own with its own context and loop. The test thread reaches
// it through script() and received(), both under the mutex, and through the port handed over at
// the start.
class StandInTranscriber {
 public:
  struct Answer {
    int status = 200;
    // The text has a space before it and a newline after it, so a comparison with the plain
    // sentence holds only once both are trimmed.
    std::string body = "{\"text\":\" What is a hash map?\\n\"}";
    int delay_ms = 0;
  };
  struct Part {
    std::string filename;
    std::string content_type;
    std::string body;
  };
  struct Received {
    std::string path;
    std::string authorization;
    std::string content_type;
    // A repeated field name keeps the last part sent under it.
    std::map<std::string, Part> parts;  // by form field name
  };

  // Blocks until the server listens, so base_url() is usable at once. loop_ is set before the
  // promise is, so the destructor can read it from the test thread.
  StandInTranscriber() : context_(g_main_context_new()) {
    std::promise<unsigned> listening;
    auto port = listening.get_future();
    thread_ = std::thread([this, &listening] { serve(listening); });
    port_ = port.get();
  }

  ~StandInTranscriber() {
    // The quit is queued on the server's context and so runs inside the loop. Called directly, it
    // would be lost if the loop had not started yet, and the join would never return.
    g_main_context_invoke(
        context_, [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; },
        loop_);
    thread_.join();
    g_main_context_unref(context_);
  }

  // The API base of the endpoint.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // The answers to the next requests, in order; the default one after them.
  void script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // Replaces whatever is left of an earlier script instead of adding to it.
    script_.assign(answers.begin(), answers.end());
  }

  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can read it while more requests come in.
    return received_;
  }

 private:
  void serve(std::promise<unsigned>& listening) {
    // The server attaches to its thread's default context when it starts listening, so the push
    // has to come first and on this thread.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, on_request, this, nullptr);
    GError* error = nullptr;
    unsigned port = 0;
    // Port 0 lets the system choose a free one, which is then read back from the server's address.
    if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      GSList* uris = soup_server_get_uris(server);
      port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    // Reached after a failed listen too, with port 0; otherwise the constructor would wait
    // forever.
    listening.set_value(port);
    g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    static_cast<StandInTranscriber*>(self)->take(message, path);
  }

  void take(SoupServerMessage* message, const char* path) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    Received request{.path = path};
    if (const char* authorization = soup_message_headers_get_one(headers, "Authorization")) {
      request.authorization = authorization;
    }
    if (const char* content_type = soup_message_headers_get_one(headers, "Content-Type")) {
      request.content_type = content_type;
    }
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    // Null when the body is not multipart; the request is then still recorded, with no parts.
    if (SoupMultipart* multipart = soup_multipart_new_from_message(headers, body)) {
      for (int i = 0; i < soup_multipart_get_length(multipart); ++i) {
        SoupMessageHeaders* part_headers = nullptr;
        GBytes* part_body = nullptr;
        soup_multipart_get_part(multipart, i, &part_headers, &part_body);
        GHashTable* params = nullptr;
        if (!soup_message_headers_get_content_disposition(part_headers, nullptr, &params)) continue;
        auto param = [&](const char* key) {
          const char* value = static_cast<const char*>(g_hash_table_lookup(params, key));
          return std::string(value ? value : "");
        };
        const char* type = soup_message_headers_get_content_type(part_headers, nullptr);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(part_body, &size));
        request.parts[param("name")] = Part{param("filename"), type ? type : "", std::string(data, size)};
        g_hash_table_destroy(params);
      }
      soup_multipart_free(multipart);
    }
    g_bytes_unref(body);

    Answer answer;
    {
      // Recording the request and taking its answer share one lock, which keeps the two in step:
      // with two answers scripted, the third request gets the default.
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(request));
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
    }
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, answer.body.data(),
                                     answer.body.size());
    soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
    if (answer.delay_ms > 0) {
      // Held back: the client gives up first, or takes it late.
      soup_server_message_pause(message);
      GSource* later = g_timeout_source_new(static_cast<guint>(answer.delay_ms));
      g_source_set_callback(
          later,
          [](gpointer held) {
            soup_server_message_unpause(static_cast<SoupServerMessage*>(held));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(message), g_object_unref);
      // On context_, so the unpause happens on the server's thread.
      g_source_attach(later, context_);
      g_source_unref(later);
    }
  }

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  unsigned port_ = 0;
  std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<Received> received_;
};

}  // namespace quillora::service::testing
