// The JSON value type of the shell: objects keep their members in insertion
// order, so answers and events carry members in the order they were written.
#pragma once

#include <nlohmann/json.hpp>

namespace quillora::shell {

using json = nlohmann::ordered_json;

}  // namespace quillora::shell
