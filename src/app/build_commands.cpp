#include "app/build_commands.h"

#include "app/build_info.h"

namespace quillora::app {

std::string get_app_version() { return std::string(build_info::kVersion); }

std::string get_build_commit() { return std::string(build_info::kCommit); }

json qa_flags() { return {{"trace", build_info::kQaTrace}, {"autostart", build_info::kQaAutostart}}; }

void qa_trace(std::string, json) {
  // Tracing is off in this build: the event is discarded.
}

}  // namespace quillora::app
