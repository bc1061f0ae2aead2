// Every command the interface can call, as data: the application's own
// commands and the shell services' operations.
#pragma once

#include "shell/channel.h"

namespace quillora::app {

shell::CommandTable command_table();

}  // namespace quillora::app
