// The service's data in SQLite (through the shell's SQL service): accounts,
// sessions and what was recorded in them (with a full-text index of what was
// said, kept in step by triggers), their debriefs, one-time sign-in codes and
// email confirmation links (kept hashed) and the sources of live answers. Queries take positional values only.
#pragma once

#include <filesystem>
#include <optional>

#include "base/sql.h"

namespace quillora::service {

class Store {
 public:
  explicit Store(const std::filesystem::path& data_dir);

  Result<void> open();
  Result<base::ExecuteResult> run(const std::string& sql, const json& values = json::array());
  Result<json> rows(const std::string& sql, const json& values = json::array());
  Result<std::optional<json>> row(const std::string& sql, const json& values = json::array());

 private:
  base::SqlService sql_;
};

}  // namespace quillora::service
