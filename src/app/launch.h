// The process entry: launch sequence, event loop, exit status.
#pragma once

namespace quillora::app {

int launch(int argc, char** argv);

}  // namespace quillora::app
