#include "update_manager/update_manager.h"

namespace quillora::update_manager {

using shell::not_available;

void start_background_checks(shell::App&) {
  // The check loop starts here once the update manager is built.
}

Result<void> meeting_begin(shell::App&) { return fail(not_available("meeting_begin")); }
Result<shell::json> meeting_end(shell::App&) { return fail(not_available("meeting_end")); }
std::expected<void, shell::json> update_apply(shell::App&) {
  return std::unexpected(shell::json(not_available("update_apply")));
}
Result<shell::json> update_check(shell::App&) { return fail(not_available("update_check")); }
Result<shell::json> update_download(shell::App&) { return fail(not_available("update_download")); }
Result<shell::json> update_status(shell::App&) { return fail(not_available("update_status")); }

}  // namespace quillora::update_manager
