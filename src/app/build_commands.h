// The small commands about the build itself.
#pragma once

#include <string>

#include "shell/command.h"

namespace quillora::app {

std::string get_app_version();
std::string get_build_commit();
json qa_flags();
void qa_trace(std::string event, json payload);

}  // namespace quillora::app
