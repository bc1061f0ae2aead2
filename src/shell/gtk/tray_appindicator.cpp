/*
 * Keeps one AppIndicator per tray id and routes menu clicks to that item's handler. create writes
 * the icon to disk, builds the indicator and its menu, and stores the pair in items_; the other
 * methods look the item up there. Menu widgets hold a raw pointer to their Item and carry their
 * own entry id, which on_activate reads back.
 */
#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

namespace quillora::shell::gtk {
namespace {

constexpr const char* kIconName = "quillora-tray";

}  // namespace

// Lives on the heap behind a unique_ptr, because the menu callbacks keep its address while the map
// entry is set up and used.
struct AppIndicatorTray::Item {
  AppIndicator* indicator = nullptr;
  TrayMenuHandler handler;
};

namespace {

void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* item = static_cast<AppIndicatorTray::Item*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quillora-item-id"));
  if (item->handler && id) item->handler(id);
}

GtkWidget* build_menu(AppIndicatorTray::Item* item, const std::vector<TrayMenuItem>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* widget = gtk_menu_item_new_with_label(entry.label.c_str());
    // The widget owns this copy of the id and frees it with itself, so the entries vector need not
    // outlive the call.
    g_object_set_data_full(G_OBJECT(widget), "quillora-item-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // GTK widgets start hidden; without this the menu would open without entries.
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::string icon_png, std::filesystem::path icon_directory)
    : icon_png_(std::move(icon_png)), icon_directory_(std::move(icon_directory)) {}

AppIndicatorTray::~AppIndicatorTray() {
  for (auto& [id, item] : items_) g_object_unref(item->indicator);
}

Result<void> AppIndicatorTray::write_icon() const {
  std::error_code error;
  std::filesystem::create_directories(icon_directory_, error);
  if (error) return fail("cannot create " + icon_directory_.string() + ": " + error.message());
  // The file name is kIconName plus ".png", because the indicator is given the bare name and the
  // directory to search.
  std::ofstream out(icon_directory_ / (std::string(kIconName) + ".png"), std::ios::binary | std::ios::trunc);
  out.write(icon_png_.data(), static_cast<std::streamsize>(icon_png_.size()));
  // A failed open also leaves the stream in a failed state, so this check covers both opening and
  // writing.
  if (!out) return fail("cannot write the tray icon into " + icon_directory_.string());
  return {};
}

Result<void> AppIndicatorTray::create(const TrayItem& spec, TrayMenuHandler handler) {
  // The cheap refusals come first, so a duplicate id or an absent icon leaves the disk untouched.
  if (exists(spec.id)) return fail("tray item " + spec.id + " already exists");
  if (!has_default_icon()) return fail("no application icon");
  QUILLORA_TRY(write_icon());
  auto item = std::make_unique<Item>();
  item->handler = std::move(handler);
  item->indicator = app_indicator_new_with_path(spec.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                icon_directory_.c_str());
  if (!item->indicator) return fail("the tray item could not be created");
  // Hosts show the title as the item's tooltip.
  app_indicator_set_title(item->indicator, spec.tooltip.c_str());
  app_indicator_set_menu(item->indicator, GTK_MENU(build_menu(item.get(), spec.menu)));
  app_indicator_set_status(item->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Moving the unique_ptr leaves the Item where it is, so the pointer given to build_menu stays
  // valid. Entries are added only after every step has succeeded.
  items_.emplace(spec.id, std::move(item));
  return {};
}

Result<void> AppIndicatorTray::set_visible(std::string_view id, bool visible) {
  auto it = items_.find(id);
  if (it == items_.end()) return fail("tray item not found: " + std::string(id));
  app_indicator_set_status(it->second->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

Result<void> AppIndicatorTray::set_menu(std::string_view id, const std::vector<TrayMenuItem>& menu) {
  auto it = items_.find(id);
  if (it == items_.end()) return fail("tray item not found: " + std::string(id));
  // The new menu uses the same Item, so the handler given to create goes on receiving the clicks.
  app_indicator_set_menu(it->second->indicator, GTK_MENU(build_menu(it->second.get(), menu)));
  return {};
}

}  // namespace quillora::shell::gtk
