// HTTP requests (libcurl) on the calling thread: blocking, so callers run them
// on the blocking pool. Redirects are not followed (a redirect could leave the
// scope the caller checked).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillora::base {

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
  std::move_only_function<void(Result<HttpResponseHead>)> head;         // once, first
  std::function<void(std::string_view data)> chunk;                     // after a successful head
  std::move_only_function<void(std::optional<std::string> error)> end;  // after a successful head
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Receives the body chunk by chunk with the total length when the server gave
// it; answering false stops the transfer.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;

// One whole request, for the native side's own calls. With a sink the body
// goes there instead of into the response.
Result<HttpResponse> fetch_blocking(HttpRequest request, ChunkSink sink = {});

// One request reported as it arrives: the head first, then the body in chunks,
// then the end. Setting `cancelled` stops it with "Request cancelled".
void stream_blocking(HttpRequest request, HttpCallbacks callbacks, const std::atomic<bool>& cancelled);

}  // namespace quillora::base
