// In-memory tray items for tests: they record their state and let a test choose a menu item.
#pragma once

#include <map>
#include <string>

#include "shell/tray.h"

namespace quillora::shell::sim {

struct SimTrayItem {
  TrayItem item;
  bool visible = true;
  TrayMenuHandler handler;
};

class SimTrayBackend final : public TrayBackend {
 public:
  bool has_default_icon() const override { return has_icon_; }
  bool exists(std::string_view id) const override { return items_.contains(id); }
  Result<void> create(const TrayItem& item, TrayMenuHandler handler) override;
  Result<void> set_visible(std::string_view id, bool visible) override;
  Result<void> set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) override;

  const SimTrayItem* item(std::string_view id) const;
  int creations() const { return creations_; }
  // As the user would: picks a menu item.
  void choose(std::string_view id, const std::string& item_id);
  void set_has_default_icon(bool has_icon) { has_icon_ = has_icon; }
  // Makes the next call of `operation` ("create", "set_visible" or "set_menu") fail with this text.
  void fail_next(std::string operation, std::string error) { failures_[std::move(operation)] = std::move(error); }

 private:
  Result<void> injected_failure(const std::string& operation);

  std::map<std::string, SimTrayItem, std::less<>> items_;
  std::map<std::string, std::string> failures_;
  bool has_icon_ = true;
  int creations_ = 0;
};

}  // namespace quillora::shell::sim
