// The local database's schema, as ordered migrations of "sqlite:quillora.db".
#pragma once

#include <vector>

#include "base/sql.h"

namespace quillora::app {

inline constexpr const char* kDatabaseName = "sqlite:quillora.db";

std::vector<base::Migration> database_migrations();

}  // namespace quillora::app
