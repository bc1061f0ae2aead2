/*
 * Keeps one tray item in step with the protection flag and the menu language. sync creates the
 * item on the first unprotected call and afterwards only changes its visibility. Menu choices pass
 * through handle_menu_choice to the callbacks in TrayActions. ENGLISH links the two entry points:
 * a language set before the item exists is picked up when it is created.
 */
#include "status_tray/status_tray.h"

#include <cstdio>

namespace quillora::status_tray {

bool selects_english(std::string_view language) { return language.size() >= 2 && language.starts_with("en"); }

std::vector<shell::TrayMenuItem> tray_menu(bool english) {
  if (english) {
    return {{"quillora-tray-open", "Open Quillora"},
            {"quillora-tray-panel", "Show / hide panel"},
            {"quillora-tray-quit", "Quit Quillora"}};
  }
  return {{"quillora-tray-open", "Открыть Квиллору"},
          {"quillora-tray-panel", "Показать / скрыть панель"},
          {"quillora-tray-quit", "Выйти из Квиллоры"}};
}

void handle_menu_choice(shell::App& app, const std::string& item_id) {
  // Without registered actions the panel and open choices do nothing, while quitting still works.
  const auto* actions = app.states().find<TrayActions>();
  if (item_id == "quillora-tray-panel") {
    if (actions && actions->toggle_panel) actions->toggle_panel(app);
  } else if (item_id == "quillora-tray-open") {
    if (!actions || !actions->open_dashboard) return;
    if (auto opened = actions->open_dashboard(app); !opened) {
      std::fprintf(stderr, "Could not open Quillora from tray: %s\n", opened.error().c_str());
    }
  } else if (item_id == "quillora-tray-quit") {
    app.exit(0);
  }
}

Result<void> sync(shell::App& app, bool content_protected) {
  auto& tray = app.tray();
  if (tray.exists(kTrayId)) return tray.set_visible(kTrayId, !content_protected);
  if (content_protected) return {};
  if (!tray.has_default_icon()) return fail("Quillora icon is missing");
  shell::TrayItem item{std::string(kTrayId), std::string(kTooltip), tray_menu(ENGLISH.load())};
  // The callback keeps a reference to app, so app must outlive the tray item.
  return tray.create(item, [&app](const std::string& item_id) { handle_menu_choice(app, item_id); });
}

Result<void> set_status_tray_language(shell::App& app, std::string language) {
  ENGLISH.store(selects_english(language));
  if (!app.tray().exists(kTrayId)) return {};
  return app.tray().set_menu(kTrayId, tray_menu(ENGLISH.load()));
}

}  // namespace quillora::status_tray
