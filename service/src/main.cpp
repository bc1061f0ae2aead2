// quillora-service: the service the desktop app talks to, self-hosted.
#include <glib-unix.h>

#include <cstdio>
#include <string_view>

#include "service.h"

// Exits with 0 after --help or a stop signal, 2 when the settings cannot be used, and 1 when the
// service cannot be created or cannot listen.
int main(int argc, char** argv) {
  using namespace quillora::service;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(help_text(), stdout);
      return 0;
    }
  }
  auto settings = config_from(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "%s\n", settings.error().c_str());
    return 2;
  }
  auto& [config, demo] = *settings;
  // Copied before config is moved into the service, as the listening message still needs it.
  auto host = config.host;
  auto service = Service::create(std::move(config), demo);
  if (!service) {
    std::fprintf(stderr, "quillora-service: %s\n", service.error().c_str());
    return 1;
  }
  auto port = (*service)->listen();
  if (!port) {
    std::fprintf(stderr, "quillora-service: cannot listen: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("quillora-service listening on http://%s:%u\n", host.c_str(), *port);
  // Output to a pipe is held in a buffer, and the loop below blocks, so a reader would otherwise
  // wait for this line.
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
