// Plain sockets on the loopback address for tests: a client that sends raw
// bytes and reads the whole answer, and a one-route HTTP server with a scripted answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quillora::testing {

// Gives a connected descriptor that the caller must close, or -1 when the connection fails.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes (the first `pause_after` of them, a pause, then the rest) and
// answers everything the server wrote before closing; "refused" when nobody listens.
inline std::string send_raw(int port, const std::string& bytes, std::size_t pause_after = std::string::npos,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  int fd = connect_loopback(port);
  if (fd < 0) return "refused";
  // With the default npos this is the whole size, so there is one send and no pause. With 30 bytes
  // and a pause after 10, it sends 10, waits, then sends 20.
  std::size_t first = std::min(pause_after, bytes.size());
  (void)!send(fd, bytes.data(), first, MSG_NOSIGNAL);
  if (first < bytes.size()) {
    std::this_thread::sleep_for(pause);
    (void)!send(fd, bytes.data() + first, bytes.size() - first, MSG_NOSIGNAL);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes or an error occurs, so a server that keeps the connection open
  // would block the caller here.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

// Answers every request with the scripted status and body; remembers the last request.
class HttpTestServer {
 public:
  HttpTestServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which makes the system pick a free one; getsockname then reads
    // it back.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Listening starts before the constructor returns, so a client that connects at once waits in
    // the backlog even if the thread is not yet in accept.
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    // The flag comes first: shutdown wakes a blocked accept, and a thread busy with a request sees
    // the flag when it returns to the loop.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Handles one connection at a time, with one request on each, and closes it after the answer.
  void serve() {
    while (!stopping_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      // Stays at npos, meaning "read on", until the end of the headers has been seen and the full
      // size is known.
      std::size_t wanted = std::string::npos;
      while (request.size() < wanted) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        auto head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos && wanted == std::string::npos) {
          auto length_at = request.find("Content-Length: ");
          // The header name with its colon and space is 16 characters long and is matched
          // case-sensitively. A missing header gives npos, which is not below head_end, so the
          // length is 0; a match inside the body is ignored the same way.
          std::size_t length = length_at < head_end ? std::stoul(request.substr(length_at + 16)) : 0;
          // With head_end at 76 and a length of 10, the request is complete at 90 bytes.
          wanted = head_end + 4 + length;
        }
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        // Stored before the answer is sent, so a client that has its answer finds its own request
        // in last_request().
        request_ = request;
        answer = "HTTP/1.1 " + std::to_string(status_) +
                 " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                 "\r\nConnection: close\r\n\r\n" + body_;
      }
      (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string request_;
  std::thread thread_;
};

}  // namespace quillora::testing
