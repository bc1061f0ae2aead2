/*
 * Checks a request, gives it an id and runs its transfer on the blocking pool. Each transfer has a
 * shared cancel flag in cancelled_, guarded by mutex_: start() adds it, cancel() sets it, and
 * finish() removes it once the transfer returns.
 */
#include "shell/http_client.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillora::shell {
namespace {

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool valid_method(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isupper(c); });
}

}  // namespace

Result<std::uint64_t> HttpClient::start(base::HttpRequest request, base::HttpCallbacks callbacks) {
  if (!scope_.allows(request.url)) return fail("url not allowed on the configured scope: " + request.url);
  if (!valid_method(request.method)) return fail("invalid method " + request.method);
  // A line break inside a name or value would end the header early and turn the rest into another
  // one.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
      return fail("invalid header " + name);
    }
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t id;
  {
    // The flag is stored before the job is submitted, so finish() cannot run ahead of the
    // insertion and leave a stale entry.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    cancelled_.emplace(id, cancelled);
  }
  pool_.submit([this, id, cancelled, request = std::move(request), callbacks = std::move(callbacks)]() mutable {
    base::stream_blocking(std::move(request), std::move(callbacks), *cancelled);
    finish(id);
  });
  return id;
}

void HttpClient::cancel(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  // An unknown or already finished id is ignored.
  if (auto it = cancelled_.find(request_id); it != cancelled_.end()) it->second->store(true);
}

void HttpClient::finish(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  cancelled_.erase(request_id);
}

}  // namespace quillora::shell
