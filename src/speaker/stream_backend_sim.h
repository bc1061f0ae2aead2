// The transcription streams' backend for tests: a clock that moves only when
// told, and a simulated service whose sockets the test opens, talks on and
// closes. Single-threaded, like the main context it stands in for.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "speaker/transcription_stream.h"

namespace quillora::speaker {

class SimStreamBackend : public StreamBackend {
 public:
  // One connection as the service sees it.
  struct Peer {
    std::string url;
    SocketHandlers handlers;
    std::vector<std::vector<float>> frames;
    std::vector<std::string> texts;
    bool gone = false;  // the client destroyed its socket

    void accept() { handlers.on_open(); }
    void say(const std::string& text) { handlers.on_text(text); }
    void hang_up() { handlers.on_closed(); }
    std::size_t samples() const;
  };

  std::unique_ptr<StreamSocket> open(const std::string& url, SocketHandlers handlers) override;
  std::chrono::steady_clock::time_point now() override { return now_; }
  std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(std::uint64_t timer) override { timers_.erase(timer); }

  // Moves the clock on, firing the timers that fall due in order.
  void advance(std::chrono::milliseconds duration);
  const std::vector<std::shared_ptr<Peer>>& peers() const { return peers_; }
  Peer& last_peer() { return *peers_.back(); }

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fire;
  };

  std::chrono::steady_clock::time_point now_{};
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t next_timer_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;
};

}  // namespace quillora::speaker
