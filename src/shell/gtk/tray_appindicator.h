// Tray items on the desktop's StatusNotifier host through Ayatana AppIndicator.
// Without a host the items simply stay invisible. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "shell/tray.h"

namespace quillora::shell::gtk {

class AppIndicatorTray final : public TrayBackend {
 public:
  // `icon_png` is the application icon (empty: none); it is written into
  // `icon_directory` where the tray host reads it.
  AppIndicatorTray(std::string icon_png, std::filesystem::path icon_directory);
  ~AppIndicatorTray() override;

  bool has_default_icon() const override { return !icon_png_.empty(); }
  bool exists(std::string_view id) const override { return items_.contains(id); }
  Result<void> create(const TrayItem& item, TrayMenuHandler handler) override;
  Result<void> set_visible(std::string_view id, bool visible) override;
  Result<void> set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) override;

  struct Item;

 private:
  Result<void> write_icon() const;

  std::string icon_png_;
  std::filesystem::path icon_directory_;
  std::map<std::string, std::unique_ptr<Item>, std::less<>> items_;
};

}  // namespace quillora::shell::gtk
