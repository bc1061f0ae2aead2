// Status-bar (tray) items behind a small interface: the desktop's StatusNotifier
// host through AppIndicator in shell/gtk, in-memory items in shell/sim. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillora::shell {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayItem {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

// Receives the id of the menu item the user chose.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Items carry the application's default window icon; without one none can be made.
  virtual bool has_default_icon() const = 0;
  virtual bool exists(std::string_view id) const = 0;
  // Creates the item, visible.
  virtual Result<void> create(const TrayItem& item, TrayMenuHandler handler) = 0;
  virtual Result<void> set_visible(std::string_view id, bool visible) = 0;
  virtual Result<void> set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) = 0;
};

}  // namespace quillora::shell
