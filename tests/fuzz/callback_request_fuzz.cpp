// Fuzzes the loopback callback's request check: any bytes must be refused or
// give a non-empty code, never crash. Built with libFuzzer by scripts/fuzz; its
// corpus is replayed by CTest through fuzz_replay.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser_auth/callback_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  auto code = quillora::browser_auth::check_callback_request(request, "127.0.0.1:4321", "the-state");
  if (code && (code->empty() || size > quillora::browser_auth::kMaxRequestBytes)) std::abort();
  return 0;
}
