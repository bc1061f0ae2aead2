// The HTTP client service: the interface's only way to the network. Requests
// outside the scope are refused; redirects are not followed (a redirect could
// leave the scope). The response head is reported first, then the body in
// chunks as it arrives, then the end.
//
// Threads: start() and cancel() from any thread; a transfer runs on a blocking
// thread and calls its callbacks there.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/http_client.h"
#include "base/result.h"
#include "shell/runtime.h"
#include "shell/url.h"

namespace quillora::shell {

class HttpClient {
 public:
  HttpClient(HttpScope scope, BlockingPool& pool) : scope_(std::move(scope)), pool_(pool) {}

  // Checks the request and starts it; answers the request id.
  Result<std::uint64_t> start(base::HttpRequest request, base::HttpCallbacks callbacks);
  // Stops a running request; it reports "Request cancelled" if its head has not come yet.
  void cancel(std::uint64_t request_id);

 private:
  void finish(std::uint64_t request_id);

  HttpScope scope_;
  BlockingPool& pool_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> cancelled_;
};

}  // namespace quillora::shell
