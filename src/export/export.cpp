#include "export/export.h"

namespace quillora::exporting {

using shell::not_available;

Result<shell::json> export_markdown(shell::App&, std::string, std::string) { return fail(not_available("export_markdown")); }
Result<shell::json> export_window_image(shell::CallingWindow) { return fail(not_available("export_window_image")); }

}  // namespace quillora::exporting
