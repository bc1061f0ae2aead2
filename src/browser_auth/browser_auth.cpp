#include "browser_auth/browser_auth.h"

namespace quillora::browser_auth {

using shell::not_available;

Result<shell::json> browser_auth_start(shell::App&, shell::CallingWindow, BrowserAuth&) {
  return fail(not_available("browser_auth_start"));
}
Result<void> browser_auth_cancel(shell::CallingWindow, BrowserAuth&, std::optional<std::uint64_t>) {
  return fail(not_available("browser_auth_cancel"));
}

}  // namespace quillora::browser_auth
