// The HTTP client service (libcurl): the interface's only way to the network.
// Requests outside the scope are refused; redirects are not followed (a
// redirect could leave the scope). The response head is reported first, then
// the body in chunks as it arrives, then the end.
//
// Threads: start() and cancel() from any thread; a transfer runs on a blocking
// thread and calls its callbacks there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"
#include "shell/runtime.h"
#include "shell/url.h"

namespace quillora::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::optional<std::chrono::seconds> timeout;  // for the whole transfer
};

struct HttpResponseHead {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string url;
};

struct HttpCallbacks {
  std::move_only_function<void(Result<HttpResponseHead>)> head;   // once, first
  std::function<void(std::string_view data)> chunk;               // after a successful head
  std::move_only_function<void(std::optional<std::string> error)> end;  // after a successful head
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Receives the body chunk by chunk with the total length when the server gave
// it; answering false stops the transfer.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;

// One whole request on the calling thread, for the native side's own calls
// (no scope; redirects are not followed). With a sink the body goes there
// instead of into the response. Blocking: run it on the blocking pool.
Result<HttpResponse> fetch_blocking(HttpRequest request, ChunkSink sink = {});

class HttpClient {
 public:
  HttpClient(HttpScope scope, BlockingPool& pool) : scope_(std::move(scope)), pool_(pool) {}

  // Checks the request and starts it; answers the request id.
  Result<std::uint64_t> start(HttpRequest request, HttpCallbacks callbacks);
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
