#include "status_tray/status_tray.h"

namespace quillora::status_tray {

Result<void> set_status_tray_language(shell::App&, std::string) {
  return fail(shell::not_available("set_status_tray_language"));
}

}  // namespace quillora::status_tray
