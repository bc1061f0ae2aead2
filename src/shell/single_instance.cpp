/*
 * Makes the first launch in a directory the primary and lets later launches hand it their
 * arguments. An advisory lock alone decides who is primary; the socket only carries a launch, as
 * one JSON object ended by closing the connection. The primary owns the lock, the listening socket
 * and a wake pipe, plus a thread that turns connections into handler calls until the destructor
 * writes to the pipe.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include "base/json.h"

namespace quillora::shell {
namespace {

constexpr std::size_t kMaxMessageBytes = 1 << 20;

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strcpy also writes the terminating NUL, so a path exactly as long as sun_path is refused: with
  // Linux's 108 bytes, 107 is the longest that fits.
  if (path.string().size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path.string());
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

Result<void> send_launch(const std::filesystem::path& socket_path, const SecondLaunch& launch) {
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot create socket");
  std::string message = base::to_json_text(json{{"args", launch.args}, {"cwd", launch.cwd}});
  bool sent = false;
  // The primary may have taken the lock a moment before it listens: retry briefly.
  for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
    // Fifty attempts 20 ms apart wait about one second. Once connected there is no second try, and
    // the close after the loop gives the reader its end of input.
    if (connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) == 0) {
      sent = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
      break;
    }
    usleep(20'000);
  }
  close(fd);
  if (!sent) return fail("cannot reach the running instance");
  return {};
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& directory,
                                                                const SecondLaunch& this_launch, Handler handler) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
  auto lock_path = directory / "instance.lock";
  auto socket_path = directory / "instance.sock";

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  // The kernel drops the lock when its holder dies, so a leftover lock file by itself does not
  // block a launch. LOCK_NB makes a later launch fail here at once instead of waiting.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    QUILLORA_TRY(send_launch(socket_path, this_launch));
    return std::unique_ptr<SingleInstance>();
  }

  auto address = socket_address(socket_path);
  if (!address) {
    close(lock_fd);
    return fail(address.error());
  }
  unlink(socket_path.c_str());  // left by a crashed instance; we hold the lock now
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0 ||
      listen(listen_fd, 8) != 0) {
    // Saved before close, which may overwrite errno.
    std::string reason = std::strerror(errno);
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return fail("cannot listen on " + socket_path.string() + ": " + reason);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path, std::move(handler)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Handler handler)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {
  if (pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
  // Started last, because listen_loop reads the descriptors and the handler.
  thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  if (wake_fd_[1] >= 0) [[maybe_unused]]
    auto written = write(wake_fd_[1], "x", 1);
  thread_.join();
  // Removed while the lock is still held: once it is released, a new primary may have bound its
  // own socket at this path, and the unlink would delete that one.
  unlink(socket_path_.c_str());
  close(listen_fd_);
  close(lock_fd_);
  close(wake_fd_[0]);
  close(wake_fd_[1]);
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accept, so shutdown wins over a waiting client.
    if (fds[1].revents) return;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string message;
    char buffer[4096];
    ssize_t n;
    // A slow or silent peer must not hold the listener.
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Ends at the peer's close, an error, the timeout or the size limit. A JSON object cut short
    // fails to parse below and is dropped.
    while ((n = read(client, buffer, sizeof buffer)) > 0 && message.size() < kMaxMessageBytes)
      message.append(buffer, n);
    close(client);
    auto value = base::parse_json(message);
    if (!value || !value->is_object()) continue;
    const json& parsed = *value;
    SecondLaunch launch;
    // A missing or mistyped member leaves its field empty; the handler is still called.
    if (auto args = parsed.find("args"); args != parsed.end() && args->is_array()) {
      for (const auto& arg : *args) {
        if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
      }
    }
    if (auto cwd = parsed.find("cwd"); cwd != parsed.end() && cwd->is_string()) launch.cwd = cwd->get<std::string>();
    if (handler_) handler_(std::move(launch));
  }
}

}  // namespace quillora::shell
