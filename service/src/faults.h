// Test faults: with the test setting, an admin endpoint makes chosen routes
// answer a status, wait, drop the connection or stop a stream midway, so the
// app's retry and reconnect paths can be exercised. Off by default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quillora::service {

struct Fault {
  std::optional<int> status;     // answer this status instead
  int delay_ms = 0;              // wait before handling
  bool drop = false;             // close the connection without an answer
  std::optional<int> cut_after;  // a stream stops after this many pieces
  bool any() const { return status || delay_ms > 0 || drop || cut_after; }
};

class Faults {
 public:
  // Rules: [{path, method?, status?, delayMs?, drop?, cutAfter?, times?}]; path
  // is a prefix of the request path; times (default unlimited) counts uses.
  std::optional<std::string> set(const json& rules);
  void clear() { rules_.clear(); }
  // The fault for a request, used up by one.
  Fault take(const std::string& method, const std::string& path);

 private:
  struct Rule {
    std::string path;
    std::string method;
    Fault fault;
    int times = -1;
  };
  std::vector<Rule> rules_;
};

}  // namespace quillora::service
