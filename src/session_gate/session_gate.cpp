#include "session_gate/session_gate.h"

namespace quillora::session_gate {

using shell::not_available;

Result<std::uint64_t> secure_session_begin(browser_auth::BrowserAuth&) { return fail(not_available("secure_session_begin")); }
Result<std::uint64_t> secure_session_generation() { return fail(not_available("secure_session_generation")); }
Result<shell::json> secure_storage_get(shell::App&) { return fail(not_available("secure_storage_get")); }
Result<void> secure_storage_remove(shell::App&, std::vector<std::string>, std::optional<std::uint64_t>,
                                   std::optional<std::string>) {
  return fail(not_available("secure_storage_remove"));
}
Result<void> secure_storage_save(shell::App&, std::vector<shell::JsonObject>, std::optional<std::uint64_t>,
                                 std::optional<std::string>, std::optional<shell::json>) {
  return fail(not_available("secure_storage_save"));
}

}  // namespace quillora::session_gate
