// One running instance per user: the first launch holds a lock file and listens
// on a Unix socket beside it; a later launch finds the lock taken, sends its
// arguments and working directory to the running instance and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace quillora::shell {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // Called on the listener thread for every later launch.
  using Handler = std::function<void(SecondLaunch)>;

  // Becomes the primary instance (answers a listener) or, when one already runs,
  // hands it the launch and answers nullptr.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& directory,
                                                         const SecondLaunch& this_launch, Handler handler);
  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Handler handler);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace quillora::shell
