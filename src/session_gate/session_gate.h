// Orders sign-ins and sign-outs by session generation; the storage commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser_auth/browser_auth.h"
#include "shell/command.h"

namespace quillora::session_gate {

Result<std::uint64_t> secure_session_begin(browser_auth::BrowserAuth& auth);
Result<std::uint64_t> secure_session_generation();
Result<shell::json> secure_storage_get(shell::App& app);
Result<void> secure_storage_remove(shell::App& app, std::vector<std::string> keys, std::optional<std::uint64_t> generation,
                                   std::optional<std::string> expected_license);
Result<void> secure_storage_save(shell::App& app, std::vector<shell::JsonObject> items,
                                 std::optional<std::uint64_t> generation, std::optional<std::string> expected_license,
                                 std::optional<shell::json> account);

}  // namespace quillora::session_gate
