// Collects the log facade's records while alive.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace quillora::testing {

// The destructor sets a null sink instead of putting an earlier one back, so captures must not be
// nested.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds this object's address, which is why copying is deleted. Records may come from
    // several threads, hence the lock.
    base::log::set_sink([this](base::log::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(level == base::log::Level::Error     ? "error: "
                                   : level == base::log::Level::Warning ? "warning: "
                                                                        : "info: ") +
                       std::string(message));
    });
  }
  ~LogCapture() { base::log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "error: text", "warning: text" or "info: text".
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    // Compares whole lines, level prefix included; part of a message does not match.
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  bool has(const std::string& line) const { return count(line) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quillora::testing
