/*
 * Runs the process from argument parsing to exit status, and starts the program again when a
 * restart was asked for. The run first builds the context and settles which instance is the
 * running one, and only then touches GTK. It next creates the backends, registers the
 * application's state, connects the command channel and creates the windows, in that order,
 * because later steps use what earlier ones set up. Its objects are locals, destroyed in reverse
 * order of declaration, so what others refer to is declared first.
 */
#include "app/launch.h"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/build_info.h"
#include "app/command_table.h"
#include "app/embedded.h"
#include "app/setup.h"
#include "base/log.h"
#include "base/sql.h"
#include "secure_store/keychain_secret.h"
#include "shell/channel.h"
#include "shell/gtk/desktop_gtk.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/hotkeys_x11.h"
#include "shell/gtk/main_loop_gtk.h"
#include "shell/gtk/tray_appindicator.h"
#include "shell/gtk/window_gtk.h"
#include "shell/services.h"
#include "shell/single_instance.h"
#include "speaker/input_pulse.h"
#include "speaker/stream_backend_soup.h"

namespace quillora::app {
namespace {

struct Arguments {
  bool automation = false;
  std::vector<std::string> all;
};

// Keeps a copy of the whole command line, program name included, for the single-instance
// hand-over. The flag is looked for from index 1 on and must match exactly.
Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.all.emplace_back(argv[i]);
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) arguments.automation = true;
  }
  return arguments;
}

// A relative or unset XDG_RUNTIME_DIR is passed over. For identifier demo and user 1000, the
// result is demo inside the XDG directory, or demo-1000 in the temporary directory, where the user
// id keeps users of a shared directory apart. Both the instance check and the tray icons use this
// path.
std::filesystem::path runtime_directory(const std::string& identifier) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/')
    return std::filesystem::path(dir) / identifier;
  return std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(getuid()));
}

// Uses the error_code form so that a deleted or unreadable working directory gives an empty string
// instead of an exception during launch.
std::string current_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

constexpr const char* kIconAsset = "/icons/quillora.png";

// The application icon, the default of every window; empty when the build has none.
std::string install_default_icon(const shell::AssetStore& assets) {
  auto icon = assets.serve(kIconAsset);
  if (!icon || icon->mime_type != "image/png") return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Closing the loader ends the decoding and can itself report a bad image, so both calls must
  // succeed before the pixbuf is used.
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                                        nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns the pixbuf returned here. GTK takes its own reference for the default icon, so
  // the loader can be released straight after.
  if (loaded) gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  // Returns the PNG file's bytes, not decoded pixels; the tray is built from them.
  return loaded ? icon->bytes : std::string();
}

// Needs SqlService in the app's state, so it must come after register_application. Each task
// copies the database name but only refers to the service, which is why the runtime has to stop
// before the app is destroyed. A failed load is printed and start-up goes on.
void preload_databases(shell::App& app, const Context& context) {
  auto& sql = app.state<base::SqlService>();
  for (const auto& db : context.sql_preload) {
    app.runtime().run_blocking([&sql, db] {
      if (auto loaded = sql.load(db); !loaded) {
        std::fprintf(stderr, "Failed to load database %s: %s\n", db.c_str(), loaded.error().c_str());
      }
    });
  }
}

// The whole run; `restart_into` names the program to start again once everything is closed.
int run(int argc, char** argv, std::optional<std::filesystem::path>& restart_into) {
  Arguments arguments = parse_arguments(argc, argv);
  if (!build_info::kDevelopment) {
    // A release build never opens a remote inspector.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (const char* log = std::getenv("QUILLORA_LOG"); log && *log) base::log::set_sink(base::log::stderr_sink());
  // Done before the context thread and the background tasks start, since global libcurl set-up is
  // not safe beside other threads in every build of the library.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Failed to initialise libsodium\n");
    return 1;
  }

  shell::AssetStore assets(embedded_assets());
  auto context = build_context_on_thread([&] {
    return build_context(embedded_config(), assets,
                         BuildSettings{build_info::kVersion, build_info::kBackendUrl, build_info::kUpdaterPublicKey,
                                       build_info::kDevelopment});
  });
  if (!context) {
    std::fprintf(stderr, "Failed to build the application context: %s\n", context.error().c_str());
    return kContextBuildFailed;
  }

  // A second launch hands its arguments to the running instance and ends; of
  // them, only links of our schemes mean something (they go to the deep-link service).
  auto deep_links = std::make_shared<shell::DeepLinkService>(context->deep_link_schemes);
  deep_links->set_launch_links(deep_links->links_in(arguments.all));
  // The result has three outcomes: an error ends with status 1, an empty value means another
  // instance took the arguments and this one ends with 0, and a held instance lets the run go on.
  // The callback shares ownership of deep_links, so later launches can still reach it after it has
  // been handed to the app's state.
  auto instance = shell::SingleInstance::acquire(
      runtime_directory(context->identifier), shell::SecondLaunch{arguments.all, current_directory()},
      [deep_links](shell::SecondLaunch launch) { deep_links->open(deep_links->links_in(launch.args)); });
  if (!instance) {
    std::fprintf(stderr, "Failed to check for a running instance: %s\n", instance.error().c_str());
    return 1;
  }
  if (!*instance) return 0;

  if (context->development) {
    std::fprintf(stderr, "Development build: service at %s\n", std::string(build_info::kBackendUrl).c_str());
    // Lets a local update server sign with a key of its own; a release build trusts only its built-in key.
    if (const char* key = std::getenv("QUILLORA_UPDATER_PUBLIC_KEY"); key && *key) context->updater_public_key = key;
  }

  // Panels, click-through, global pointer events and screenshots are X11 features.
  gdk_set_allowed_backends("x11");
  // GDK reads the allowed backends when it opens the display, so the call above has to come first.
  // Both come after the instance check, so a second launch ends without opening a display.
  gtk_init(&argc, &argv);
  auto directories = shell::AppDirectories::for_identifier(context->identifier);
  shell::gtk::GtkMainLoop loop;
  shell::Runtime runtime;
  shell::Opener opener;
  shell::gtk::GtkDesktop desktop;
  // The callbacks refer to runtime, opener and loop, all declared earlier and so destroyed later
  // than the windows. Links are opened on a background task to keep the main loop free.
  shell::gtk::GtkWindowBackend windows(assets,
                                       shell::gtk::WebViewSettings{
                                           .content_security_policy = context->content_security_policy,
                                           .application_name = context->product_name,
                                           .application_version = context->version,
                                           .data_directory = (directories.data / "webview").string(),
                                           .automation = arguments.automation,
                                           .development = context->development,
                                           .open_external =
                                               [&runtime, &opener](const std::string& url) {
                                                 runtime.run_blocking([&opener, url] {
                                                   if (auto opened = opener.open_url(url); !opened) {
                                                     std::fprintf(stderr, "Failed to open %s: %s\n", url.c_str(),
                                                                  opened.error().c_str());
                                                   }
                                                 });
                                               },
                                           .automation_ended = [&loop] { loop.quit(0); },
                                       },
                                       desktop.x11());
  shell::gtk::AppIndicatorTray tray(install_default_icon(assets), runtime_directory(context->identifier) / "icons");
  shell::App app(loop, windows, desktop, tray, runtime);
  std::error_code no_path;
  // Read at launch because Linux marks this link as deleted once the file behind it is replaced,
  // as an update may do. If reading fails the path stays empty and no restart is attempted at the
  // end.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", no_path);
  // The restart callback goes through run_on_main, so app.restart runs on the main thread
  // whichever thread the updater calls from.
  auto updater = std::make_shared<shell::HttpUpdater>(shell::HttpUpdaterSettings{
      .endpoint = context->updater_endpoint,
      .public_key = context->updater_public_key,
      .current_version = context->version,
      .executable = executable,
      .release = !context->development,
      .restart = [&app] { app.run_on_main([&app] { app.restart(); }); },
  });
  register_application(
      app, *context, directories,
      Platform{std::make_unique<secure_store::KeychainStore>(context->identifier), deep_links, std::move(updater),
               std::make_shared<shell::gtk::X11HotkeyService>(desktop.x11()),
               std::make_shared<shell::gtk::GtkSaveDialog>(loop), std::make_shared<speaker::PulseAudioInput>(),
               std::make_shared<speaker::SoupStreamBackend>()});
  app.set_run_event_handler(handle_run_event);

  shell::CommandTable commands = command_table();
  shell::Permissions permissions(context->granted_windows, context->granted_operations);
  shell::Channel channel(app, commands, permissions);
  // Installed before any window exists, so a page's first request already finds the channel. The
  // handler refers to the channel on this stack, which in turn is built from the command table and
  // permissions declared just above it.
  windows.set_message_handler([&channel](const std::string& label, std::string request, shell::Replier reply) {
    channel.handle(label, std::move(request), std::move(reply));
  });

  preload_databases(app, *context);
  if (auto created = create_configured_windows(app, *context); !created) {
    std::fprintf(stderr, "Failed to create the windows: %s\n", created.error().c_str());
    return 1;
  }
  // Posted, so the set-up runs from inside the event loop. A failure is printed and ends the
  // program through app.exit with status 1.
  loop.post([&] {
    if (auto ready = run_setup(app, directories); !ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      app.exit(1);
    }
  });
  int status = loop.run();
  runtime.stop();  // background tasks reach into the app's state, which goes first
  // Only records the path. The exec waits in launch until this function has returned and its
  // locals are destroyed, because replacing the process runs no destructors.
  if (app.restart_requested() && !executable.empty()) restart_into = executable;
  return status;
}

}  // namespace

// A successful execv does not return, so the lines after it handle failure alone and the run's own
// status counts only when no restart was asked for.
int launch(int argc, char** argv) {
  std::optional<std::filesystem::path> restart_into;
  int status = run(argc, argv, restart_into);
  if (restart_into) {
    // Everything of the old run is closed (the instance lock above all): become the installed program.
    execv(restart_into->c_str(), argv);
    std::fprintf(stderr, "Failed to restart into %s: %s\n", restart_into->c_str(), std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace quillora::app
