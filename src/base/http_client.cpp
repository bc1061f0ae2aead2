/*
 * Runs one HTTP request through a libcurl easy handle and reports it through callbacks on the
 * calling thread. perform sets the handle up and blocks in the transfer, while on_header gathers
 * the head in the Transfer and on_body releases it just before the first chunk. A response without
 * a body gets its head after the transfer has ended. fetch_blocking sits on top of stream_blocking
 * and folds the callbacks into one response or one error. The cancelled flag is the only way to
 * stop a running transfer from outside.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <cstdlib>

namespace quillora::base {
namespace {

// The state libcurl hands back to each callback as its user pointer. The flag is held by
// reference, so it must outlive the transfer.
struct Transfer {
  HttpRequest request;
  HttpCallbacks callbacks;
  const std::atomic<bool>& cancelled;
  CURL* curl = nullptr;
  HttpResponseHead head;
  bool head_sent = false;

  // Waits for the first body data or the end of the transfer, since an interim 1xx response may
  // still be replaced by the real one. The head is moved out, so head_sent lets this happen only
  // once.
  void send_head() {
    if (head_sent) return;
    head_sent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    head.url = effective ? effective : request.url;
    callbacks.head(std::move(head));
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after 1xx): start over.
    transfer->head.headers.clear();
    // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, which leaves "Not Found"; without a
    // second space the text is empty.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    transfer->head.status_text = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    transfer->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Accepting fewer bytes than offered makes libcurl abort; perform then reports the abort as a
  // cancellation.
  if (transfer->cancelled.load()) return 0;
  transfer->send_head();
  transfer->callbacks.chunk(std::string_view(data, size * count));
  return size * count;
}

// A nonzero answer aborts the transfer. libcurl also calls this while no data arrives, so a
// stalled request can be cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled.load() ? 1 : 0;
}

void perform(Transfer& transfer) {
  CURL* curl = curl_easy_init();
  transfer.curl = curl;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : transfer.request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    headers = curl_slist_append(headers, line.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, transfer.request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.request.method.c_str());
  // CUSTOMREQUEST changes only the verb; without NOBODY libcurl would wait for the body that a
  // HEAD answer announces but never sends.
  if (transfer.request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (transfer.request.body) {
    // libcurl keeps only this pointer, so the body has to stay in the Transfer until the call
    // returns. The explicit size lets it contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request.body->size()));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which does not work with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  if (transfer.request.timeout)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(transfer.request.timeout->count()));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // The progress callback runs only when NOPROGRESS is off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = curl_easy_perform(curl);
  // The flag outranks libcurl's own code: a transfer that completed after it was set still ends as
  // cancelled.
  bool cancelled = transfer.cancelled.load();
  if (code == CURLE_OK && !cancelled) {
    transfer.send_head();
    transfer.callbacks.end(std::nullopt);
  } else {
    std::string error = cancelled ? "Request cancelled" : curl_easy_strerror(code);
    // A failure is reported once: through end when the head has gone out, otherwise through head,
    // and then end is not called.
    if (transfer.head_sent) {
      transfer.callbacks.end(error);
    } else {
      transfer.head_sent = true;
      transfer.callbacks.head(fail(error));
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

void stream_blocking(HttpRequest request, HttpCallbacks callbacks, const std::atomic<bool>& cancelled) {
  Transfer transfer{.request = std::move(request), .callbacks = std::move(callbacks), .cancelled = cancelled};
  perform(transfer);
}

// Here outcome only ever holds an error; if it is still empty at the end, the request succeeded.
// The callbacks may capture locals by reference because stream_blocking returns after the last of
// them.
Result<HttpResponse> fetch_blocking(HttpRequest request, ChunkSink sink) {
  std::optional<Result<HttpResponse>> outcome;
  HttpResponse response;
  std::optional<std::uint64_t> total;
  std::atomic<bool> cancelled = false;
  stream_blocking(std::move(request),
                  {.head =
                       [&](Result<HttpResponseHead> head) {
                         if (!head) {
                           outcome = fail(head.error());
                           return;
                         }
                         response.status = head->status;
                         for (const auto& [name, value] : head->headers) {
                           if (strcasecmp(name.c_str(), "Content-Length") == 0)
                             total = std::strtoull(value.c_str(), nullptr, 10);
                         }
                       },
                   .chunk =
                       [&](std::string_view data) {
                         if (!sink) {
                           response.body.append(data);
                         } else if (!sink(data, total)) {
                           // Even if the refused chunk was the last one, perform sees the flag and
                           // the caller gets "Request cancelled".
                           cancelled.store(true);
                         }
                       },
                   .end =
                       [&](std::optional<std::string> error) {
                         if (error) outcome = fail(*error);
                       }},
                  cancelled);
  if (outcome) return *outcome;
  return response;
}

}  // namespace quillora::base
