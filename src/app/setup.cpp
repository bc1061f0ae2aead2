/*
 * Fills the app with its shared state, creates the configured windows and starts the features that
 * need them. Registration comes first, because the later steps and the commands look their
 * services up in that state. The windows follow, and run_setup then works on the main window from
 * inside the event loop. Run events that arrive later are handled at the end.
 */
#include "app/setup.h"

#include <cstdio>

#include "app/migrations.h"
#include "base/sql.h"
#include "browser_auth/browser_auth.h"
#include "capture/screen_tasks.h"
#include "meeting_watch/meeting_watch.h"
#include "overlay/click_through.h"
#include "overlay/window_manager.h"
#include "profile_handoff/profile_handoff.h"
#include "shell/http_client.h"
#include "shortcuts/shortcuts.h"
#include "speaker/commands.h"
#include "speaker/transcription.h"
#include "status_tray/status_tray.h"
#include "update_manager/update_manager.h"

namespace quillora::app {

// Takes the platform parts by value and moves each into the state that will own it, so a member
// must not be used again after its move.
void register_application(shell::App& app, const Context& context, const shell::AppDirectories& directories,
                          Platform platform) {
  auto& states = app.states();
  states.emplace<shell::AppInfo>(context.product_name, context.version, context.identifier);
  states.emplace<shell::SingleInstanceService>();
  states.adopt(std::move(platform.deep_links));
  states.emplace<profile_handoff::ProfileHandoff>();
  std::map<std::string, std::vector<base::Migration>> migrations{{kDatabaseName, database_migrations()}};
  // try_emplace leaves an existing entry alone. If the configuration preloads the main database
  // and one other, the main one keeps its four migrations and the other gets an empty list.
  for (const auto& db : context.sql_preload) migrations.try_emplace(db);
  states.emplace<base::SqlService>(directories.config, std::move(migrations));
  states.emplace<secure_store::SecureStore>(std::move(platform.keychain), directories.data);
  states.emplace<browser_auth::BrowserAuth>(
      browser_auth::BrowserAuthSettings{.base_url = context.service_url, .development = context.development});
  states.emplace<speaker::AudioState>(std::move(platform.audio));
  // Stream events go only to the window named in the call. The callback keeps a reference to app,
  // so the app must outlive the transcription's work.
  states.emplace<speaker::Transcription>(std::move(platform.streams),
                                         shell::HttpScope(context.service.host, context.http_extra_origins),
                                         [&app](const std::string& window, json payload) {
                                           app.events().emit_to(window, speaker::kTranscriptionStreamEvent, payload);
                                         });
  states.emplace<capture::CaptureState>();
  states.emplace<shortcuts::RegisteredShortcuts>();
  states.emplace<overlay::ClickThroughState>();
  states.emplace<overlay::DragState>();
  // The tray's "show / hide panel" is the hotkeys' toggle_window action.
  states.emplace<status_tray::TrayActions>(
      overlay::show_dashboard_window, [](shell::App& app) { shortcuts::handle_shortcut_action(app, "toggle_window"); });
  // The update manager gets a copy of the shared updater here. This must stay ahead of the adopt
  // below, which moves the pointer out and leaves it null.
  states.emplace<update_manager::UpdateManager>(platform.updater, context.version);
  states.emplace<shell::Opener>();
  states.adopt(std::move(platform.dialogs));
  states.adopt(std::move(platform.updater));
  // Built from the same host and extra origins as the transcription scope above, so a change to
  // one usually belongs in both.
  states.emplace<shell::HttpClient>(shell::HttpScope(context.service.host, context.http_extra_origins),
                                    app.runtime().blocking());
  // The id is read before the object is moved into the state; the other way round would read a
  // moved-from object. When the lookup gives no id, an empty one is passed on and registration
  // continues.
  auto machine_id = shell::MachineId("/etc/machine-id", context.identifier);
  states.emplace<shell::Analytics>("", machine_id.get().value_or(""));
  states.emplace<shell::MachineId>(std::move(machine_id));
  states.adopt(std::move(platform.hotkeys));
  states.emplace<shell::PanelService>();
  states.emplace<shell::SystemPermissionsService>();
}

// Creates windows in configuration order and stops at the first failure, which the caller treats
// as the end of start-up.
Result<void> create_configured_windows(shell::App& app, const Context& context) {
  for (const auto& window : context.windows) QUILLORA_TRY(app.windows().create_window(window));
  return {};
}

// The main window and its panel conversion are required, and an error from either ends the run.
// Autostart and the global shortcuts are optional: their failures are printed and the result is
// still success.
Result<void> run_setup(shell::App& app, const shell::AppDirectories& directories) {
  if (!overlay::setup_main_window(app)) return fail("Failed to setup main window");
  QUILLORA_TRY(overlay::convert_to_panel(app, kPackageName));
  update_manager::start_background_checks(app);
  meeting_watch::start_meeting_watch(app);
  std::error_code error;
  // Autostart needs the program's own path, so its state is added here and not with the others. If
  // the link cannot be read the state is never added, and code that looks it up must allow for
  // that.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "Failed to initialize autostart plugin: %s\n", error.message().c_str());
  } else {
    app.states().emplace<shell::Autostart>(directories.autostart_entry, executable, std::vector<std::string>{});
  }
  profile_handoff::install_deep_link_handling(app);
  if (auto ready = shortcuts::setup_shortcut_registry(app); !ready) {
    std::fprintf(stderr, "Failed to setup global shortcuts: %s\n", ready.error().c_str());
  }
  return {};
}

// Reopen is the only event acted on; any other passes without effect.
void handle_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Reopen) overlay::show_main_panel_if_hidden(app);
}

}  // namespace quillora::app
