// The transcription streams' backend in the app: libsoup's WebSocket client and
// GLib timers, both on the main context (the GTK main loop).
#pragma once

#include <map>
#include <memory>

#include "speaker/transcription_stream.h"

typedef struct _SoupSession SoupSession;

namespace quillora::speaker {

class SoupStreamBackend : public StreamBackend {
 public:
  SoupStreamBackend();
  ~SoupStreamBackend() override;

  std::unique_ptr<StreamSocket> open(const std::string& url, SocketHandlers handlers) override;
  std::chrono::steady_clock::time_point now() override;
  std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(std::uint64_t timer) override;

 private:
  struct Timer;
  static int fire_timer(void* data);

  SoupSession* session_;
  std::map<std::uint64_t, unsigned> sources_;  // our timer id → GLib source id, while pending
  std::uint64_t next_timer_ = 0;
};

}  // namespace quillora::speaker
