// The local database's schema, as ordered migrations of "sqlite:quillora.db".
#pragma once

#include <vector>

#include "shell/sql.h"

namespace quillora::app {

inline constexpr const char* kDatabaseName = "sqlite:quillora.db";

std::vector<shell::Migration> database_migrations();

}  // namespace quillora::app
