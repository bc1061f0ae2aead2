/*
 * Records what the client sends and lets the test play the service and the clock. Each open
 * creates a Peer shared by the backend and the socket, so a test can still read it after the
 * socket is gone. Nothing connects or fires by itself: the test calls the peer's methods and
 * advance().
 */
#include "speaker/stream_backend_sim.h"

#include <algorithm>

namespace quillora::speaker {
namespace {

class SimSocket : public StreamSocket {
 public:
  explicit SimSocket(std::shared_ptr<SimStreamBackend::Peer> peer) : peer_(std::move(peer)) {}
  ~SimSocket() override { peer_->gone = true; }

  void send_binary(std::span<const float> samples) override {
    peer_->frames.emplace_back(samples.begin(), samples.end());
  }
  void send_text(const std::string& text) override { peer_->texts.push_back(text); }

 private:
  std::shared_ptr<SimStreamBackend::Peer> peer_;
};

}  // namespace

std::size_t SimStreamBackend::Peer::samples() const {
  std::size_t total = 0;
  for (const auto& frame : frames) total += frame.size();
  return total;
}

std::unique_ptr<StreamSocket> SimStreamBackend::open(const std::string& url, SocketHandlers handlers) {
  auto peer = std::make_shared<Peer>();
  peer->url = url;
  // A peer that outlives its socket must not reach the stream any more.
  std::weak_ptr<Peer> weak = peer;
  auto while_connected = [weak](auto handler) {
    return [weak, handler = std::move(handler)](auto... args) {
      if (auto alive = weak.lock(); alive && !alive->gone) handler(std::move(args)...);
    };
  };
  peer->handlers = {.on_open = while_connected(std::move(handlers.on_open)),
                    .on_text = while_connected(std::move(handlers.on_text)),
                    .on_closed = while_connected(std::move(handlers.on_closed))};
  peers_.push_back(peer);
  return std::make_unique<SimSocket>(std::move(peer));
}

std::uint64_t SimStreamBackend::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  timers_[++next_timer_] = {now_ + delay, std::move(fire)};
  return next_timer_;
}

void SimStreamBackend::advance(std::chrono::milliseconds duration) {
  auto until = now_ + duration;
  for (;;) {
    // Searched anew each round, since a fired callback may add or cancel timers. Equal due times
    // fire in order of creation, as the map is sorted by id.
    auto next = std::ranges::min_element(timers_, {}, [](const auto& entry) { return entry.second.due; });
    if (next == timers_.end() || next->second.due > until) break;
    // The clock stands at the due time while the callback runs: a 100 ms timer that re-arms itself
    // fires at 100 and 200 during advance(250).
    now_ = std::max(now_, next->second.due);
    auto fire = std::move(next->second.fire);
    timers_.erase(next);
    fire();
  }
  now_ = until;
}

}  // namespace quillora::speaker
