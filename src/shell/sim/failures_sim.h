// Chosen operations of a simulated backend made to fail once, as a test asks.
#pragma once

#include <map>
#include <string>

#include "base/result.h"

namespace quillora::shell::sim {

class InjectedFailures {
 public:
  // Makes the next call of `operation` (the method's name, e.g. "show") fail with this text.
  void fail_next(std::string operation, std::string error) { failures_[std::move(operation)] = std::move(error); }

  // The failure waiting for `operation`, used up by this call; success when none waits.
  Result<void> take(const std::string& operation) const {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return {};
    std::string error = std::move(it->second);
    failures_.erase(it);
    return fail(std::move(error));
  }

 private:
  mutable std::map<std::string, std::string> failures_;
};

}  // namespace quillora::shell::sim
