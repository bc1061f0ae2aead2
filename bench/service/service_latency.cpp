// Other users' latency while the service is busy: a bystander asks GET /api/me
// over and over, first on an idle service, then while transcription sockets
// open and drop four at a time and users sign in and register (password
// hashing). Prints both side by side; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "../../service/tests/service_process.h"
#include "../../service/tests/socket_client.h"

namespace quillora::bench {
namespace {

using service::testing::ServiceProcess;
using service::testing::SocketClient;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0, p95_ms = 0, max_ms = 0;
  std::size_t count = 0;
};

// Requests /api/me until the time is up; the spread of their round trips.
Figures bystander(const ServiceProcess& service, const std::string& key, std::chrono::seconds length) {
  std::vector<double> times;
  auto end = Clock::now() + length;
  while (Clock::now() < end) {
    auto start = Clock::now();
    service.call("GET", service.base() + "/api/me", nullptr, key);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ranges::sort(times);
  return {times[times.size() / 2], times[times.size() * 95 / 100], times.back(), times.size()};
}

void print(const char* label, const Figures& f) {
  std::printf("%-34s %6zu requests   median %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", label, f.count, f.median_ms,
              f.p95_ms, f.max_ms);
}

int run() {
  ServiceProcess service;
  auto key = service.login();
  std::string session = service.call("POST", service.base() + "/api/sessions", json::object(), key).json_body()["id"];
  constexpr auto kLength = std::chrono::seconds(10);

  auto idle = bystander(service, key, kLength);

  std::atomic<bool> busy = true;
  std::atomic<int> sockets = 0, sign_ins = 0;
  std::thread churn([&] {
    while (busy) {
      std::vector<std::unique_ptr<SocketClient>> open;
      for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<SocketClient>(service.socket_url(
            "channel=interviewer&token=" + service.transcribe_token(key, session) + "&sessionId=" + session)));
        open.back()->send_samples(std::vector<float>(16000, 0.1f));
        ++sockets;
      }
      while (!open.empty()) open.pop_back();
    }
  });
  std::thread passwords([&] {
    // Within the per-minute limits of one caller.
    for (int i = 0; busy && i < 18; ++i) {
      service.call("POST", service.base() + "/api/auth/login",
                   json{{"email", "demo@quillora.local"}, {"password", "quillora-demo"}});
      service.call("POST", service.base() + "/api/auth/register",
                   json{{"email", "bench" + std::to_string(i) + "@example.org"}, {"password", "long enough"}});
      sign_ins += 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  auto loaded = bystander(service, key, kLength);
  busy = false;
  churn.join();
  passwords.join();

  print("idle service", idle);
  print("sockets churning, users signing in", loaded);
  std::printf("meanwhile: %d sockets opened and dropped, %d sign-ins and registrations\n", sockets.load(),
              sign_ins.load());
  return 0;
}

}  // namespace
}  // namespace quillora::bench

int main() { return quillora::bench::run(); }
