/*
 * Stands in for the system tray by keeping each item, its visibility and its menu handler in a map
 * keyed by id. The operations that return a Result first use up any failure a test has asked for,
 * and only then look at the items.
 */
#include "shell/sim/tray_sim.h"

namespace quillora::shell::sim {

Result<void> SimTrayBackend::injected_failure(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return {};
  // The text is moved out before the erase destroys it; erasing makes the failure hit one call
  // only.
  std::string error = std::move(it->second);
  failures_.erase(it);
  return fail(std::move(error));
}

Result<void> SimTrayBackend::create(const TrayItem& item, TrayMenuHandler handler) {
  // Failing before anything is stored leaves both the items and the creation count unchanged.
  QUILLORA_TRY(injected_failure("create"));
  if (exists(item.id)) return fail("tray item " + item.id + " already exists");
  items_.emplace(item.id, SimTrayItem{item, true, std::move(handler)});
  ++creations_;
  return {};
}

Result<void> SimTrayBackend::set_visible(std::string_view id, bool visible) {
  QUILLORA_TRY(injected_failure("set_visible"));
  auto it = items_.find(id);
  if (it == items_.end()) return fail("tray item not found: " + std::string(id));
  it->second.visible = visible;
  return {};
}

Result<void> SimTrayBackend::set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) {
  QUILLORA_TRY(injected_failure("set_menu"));
  auto it = items_.find(id);
  if (it == items_.end()) return fail("tray item not found: " + std::string(id));
  // Only the menu is replaced; the handler given to create() keeps receiving the choices.
  it->second.item.menu = menu;
  return {};
}

const SimTrayItem* SimTrayBackend::item(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

// The item id goes to the handler without being checked against the menu, and an unknown tray id
// is ignored.
void SimTrayBackend::choose(std::string_view id, const std::string& item_id) {
  if (auto it = items_.find(id); it != items_.end() && it->second.handler) it->second.handler(item_id);
}

}  // namespace quillora::shell::sim
