// A loopback mail server for tests: speaks just enough SMTP for libcurl to
// hand over a message, keeps what it received, and can refuse recipients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora::service::testing {

// One background thread serves connections one after another, while the test thread takes the
// results through next() and count(). The two sides share received_, taken_ and refusing_, which
// are touched only under mutex_.
class MailStandIn {
 public:
  struct Received {
    std::string from;       // envelope sender
    std::string recipient;  // envelope recipient
    std::string message;    // headers and body, as sent
  };

  MailStandIn() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and tests can run
    // side by side; getsockname then reads back which port it was.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is listening and the mutex and condition variable already
    // exist for the thread to use.
    thread_ = std::thread([this] { serve(); });
  }

  ~MailStandIn() {
    // Wakes the thread blocked in accept, which then fails and ends serve(); without that the join
    // below would wait forever.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

  // Recipients are refused with 550 while this is set.
  void refuse_recipients(bool refuse) {
    std::lock_guard lock(mutex_);
    refusing_ = refuse;
  }

  // The next message not taken yet, waiting up to ten seconds for it.
  std::optional<Received> next() {
    std::unique_lock lock(mutex_);
    // The predicate covers a message that came before the wait began as well as a spurious
    // wake-up.
    if (!arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return taken_ < received_.size(); })) {
      return std::nullopt;
    }
    // Taking only moves the index, so count() still includes messages already taken.
    return received_[taken_++];
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  void serve() {
    for (;;) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      converse(connection);
      close(connection);
    }
  }

  static void say(int connection, const std::string& line) {
    auto text = line + "\r\n";
    (void)!write(connection, text.data(), text.size());
  }

  void converse(int connection) {
    say(connection, "220 stand-in ready");
    // TCP keeps no line boundaries, so bytes gather here until a whole line or message is present.
    std::string pending;
    Received mail;
    bool in_data = false;
    char buffer[4096];
    for (;;) {
      auto size = read(connection, buffer, sizeof buffer);
      if (size <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(size));
      if (in_data) {
        auto end = pending.find("\r\n.\r\n");
        if (end == std::string::npos) continue;
        // Keeps the line end before the closing dot and drops the rest of the marker: for
        // "Hi\r\n.\r\n", end is 2, the message is "Hi\r\n" and 7 bytes are erased.
        mail.message = pending.substr(0, end + 2);
        pending.erase(0, end + 5);
        in_data = false;
        {
          // The message is stored before "250 kept" goes out, so a client told of success can
          // count on finding it.
          std::lock_guard lock(mutex_);
          received_.push_back(mail);
        }
        arrived_.notify_all();
        say(connection, "250 kept");
      }
      // Stops at DATA, so that what follows is left in pending as message text and not read as
      // commands.
      for (auto end = pending.find("\r\n"); !in_data && end != std::string::npos; end = pending.find("\r\n")) {
        auto line = pending.substr(0, end);
        pending.erase(0, end + 2);
        auto verb = line.substr(0, 4);
        if (verb == "EHLO" || verb == "HELO") {
          say(connection, "250 stand-in");
        } else if (line.starts_with("MAIL FROM:")) {
          // A fresh value also clears the recipient and text of an earlier message on the same
          // connection.
          mail = Received{.from = line.substr(10)};
          say(connection, "250 ok");
        } else if (line.starts_with("RCPT TO:")) {
          // The lock is for refusing_, which the test thread may change meanwhile.
          std::lock_guard lock(mutex_);
          mail.recipient = line.substr(8);
          say(connection, refusing_ ? "550 no such mailbox" : "250 ok");
        } else if (verb == "DATA") {
          in_data = true;
          say(connection, "354 go ahead");
        } else if (verb == "QUIT") {
          say(connection, "221 bye");
          return;
        } else {
          say(connection, "250 ok");
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
  std::size_t taken_ = 0;
  bool refusing_ = false;
};

}  // namespace quillora::service::testing
