// The save-file dialog as a GTK file chooser. The caller's thread waits while
// the dialog runs on the main thread.
#pragma once

#include "shell/dialogs.h"
#include "shell/main_loop.h"

namespace quillora::shell::gtk {

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(MainLoop& loop) : loop_(loop) {}
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override;

 private:
  MainLoop& loop_;
};

}  // namespace quillora::shell::gtk
