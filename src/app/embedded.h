// What the build compiles into the executable: the configuration text and the
// interface's assets (generated files).
#pragma once

#include <span>
#include <string_view>

#include "shell/assets.h"

namespace quillora::app {

std::string_view embedded_config();
std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace quillora::app
