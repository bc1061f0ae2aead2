// The save-file dialog: a native GTK file chooser in shell/gtk, scripted answers
// in shell/sim. Blocking: call it from a blocking-pool thread, never the main one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillora::shell {

struct SaveFileRequest {
  std::string proposed_name;
  std::string filter_name;              // e.g. "Markdown"
  std::vector<std::string> extensions;  // e.g. {"md"}
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen file, or nothing when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) = 0;
};

}  // namespace quillora::shell
