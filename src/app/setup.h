// Registration of the services and state, and the setup sequence that runs
// once the event loop has started. Main thread.
#pragma once

#include <filesystem>

#include "app/context.h"
#include "secure_store/secure_store.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/hotkeys.h"
#include "shell/services.h"
#include "shell/updater.h"
#include "speaker/input.h"
#include "speaker/transcription_stream.h"

namespace quillora::app {

// What the launch makes before the registry: the keychain of this desktop, the
// deep-link service a second launch already forwards links to, the updater,
// the system-wide hotkeys, the save dialog, the system-audio input and the
// transcription streams' sockets.
struct Platform {
  std::unique_ptr<secure_store::BlobStore> keychain;
  std::shared_ptr<shell::DeepLinkService> deep_links;
  std::shared_ptr<shell::Updater> updater;
  std::shared_ptr<shell::HotkeyService> hotkeys;
  std::shared_ptr<shell::SaveDialog> dialogs;
  std::shared_ptr<speaker::AudioInput> audio;
  std::shared_ptr<speaker::StreamBackend> streams;
};

// Registers the shell services and the application state, in start-up order,
// before any window exists.
void register_application(shell::App& app, const Context& context, const shell::AppDirectories& directories,
                          Platform platform);

// Creates the windows of the configuration.
Result<void> create_configured_windows(shell::App& app, const Context& context);

// The setup sequence. Only a failure to prepare the main window is fatal.
Result<void> run_setup(shell::App& app, const shell::AppDirectories& directories);

void handle_run_event(shell::App& app, shell::RunEvent event);

}  // namespace quillora::app
