// The command channel through a real WebKitGTK view: a command's round trip
// beside a no-op echo over the same message handler (the channel's own cost),
// and how many events a page receives per second.
#include <gtk/gtk.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../private_directory.h"
#include "app/build_commands.h"
#include "shell/channel.h"
#include "shell/content_policy.h"
#include "shell/gtk/desktop_gtk.h"
#include "shell/gtk/main_loop_gtk.h"
#include "shell/gtk/tray_appindicator.h"
#include "shell/gtk/window_gtk.h"

namespace quillora::bench {
namespace {

// The message handler in main compares this text byte for byte. The same JSON spelled with other
// spacing would go to the channel instead and no longer measure the bare echo.
constexpr const char* kEchoRequest = "{\"echo\":1}";
constexpr const char* kEchoAnswer = "{\"ok\":true,\"value\":null}";

// The assets hold raw pointers into names and packed, so neither may change once assets is filled.
// Moving a Page keeps the pointers good, since the vectors hand over their buffers; a copy would
// still point into the original.
struct Page {
  std::vector<std::string> names;
  std::vector<std::vector<unsigned char>> packed;
  std::vector<std::size_t> sizes;
  std::vector<shell::EmbeddedAsset> assets;
};

// Serves the bench page the way the app serves its interface: compressed assets.
Page load_page() {
  Page page;
  for (const char* name : {"index.html", "bench.js"}) {
    std::ifstream in(std::filesystem::path(IPC_BENCH_PAGE_DIR) / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // compressBound gives the largest size the result can have. compress2 then writes the real
    // size back into the same variable, and the resize cuts the buffer to it.
    uLongf size = compressBound(bytes.size());
    std::vector<unsigned char> packed(size);
    compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9);
    packed.resize(size);
    page.names.emplace_back(name);
    page.packed.push_back(std::move(packed));
    page.sizes.push_back(bytes.size());
  }
  // A second pass, because growing names moves its strings, and a short string keeps its
  // characters inside itself. Pointers taken during the first loop could be left dangling.
  for (std::size_t i = 0; i < page.names.size(); ++i) {
    page.assets.push_back({page.names[i].c_str(), page.packed[i].data(), page.packed[i].size(), page.sizes[i]});
  }
  return page;
}

// Emits the whole burst within one command, with the numbers 0 to count - 1 as payloads.
void bench_emit(shell::App& app, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) app.events().emit("bench-tick", i);
}

// The page calls this as a command when it is done, and that ends the program: exit code 1 if it
// reports an error, 0 after the figures are printed. The error is looked for first, before any
// figure is read.
void bench_report(shell::App& app, shell::JsonObject results) {
  const json& r = results.value;
  if (r.contains("error")) {
    std::printf("ipc bench failed in the page: %s\n", r["error"].dump().c_str());
    app.exit(1);
    return;
  }
  double echo = r["echo_ms"].get<double>();
  double command = r["command_ms"].get<double>();
  std::printf("round trip over %d calls each (ms per call):\n", r["round_trips"].get<int>());
  std::printf("  no-op echo, same handler   %8.3f ms\n", echo);
  std::printf("  command get_app_version    %8.3f ms\n", command);
  // An echo of 0.20 ms and a command of 0.30 ms give 1.50x; what exceeds 1 is the cost of the
  // channel and the command itself.
  std::printf("  ratio command / echo       %8.2fx\n", command / echo);
  std::printf("event delivery to one page:  %.0f events/s (%d events)\n", r["events_per_second"].get<double>(),
              r["events"].get<int>());
  app.exit(0);
}

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora;
  gtk_init(&argc, &argv);
  // Must outlive everything that serves assets, because the asset entries point into this object.
  auto page = bench::load_page();
  shell::AssetStore assets(page.assets);
  auto service = base::parse_url("https://bench.invalid/");
  // Declared before the windows that use it as their data directory, so it is removed only after
  // they are destroyed.
  bench::PrivateDirectory data;
  if (!data) {
    std::fprintf(stderr, "cannot make a private temporary directory\n");
    return 1;
  }
  std::string data_dir = data.path().string();

  shell::gtk::GtkMainLoop loop;
  shell::Runtime runtime;
  shell::gtk::GtkDesktop desktop;
  shell::gtk::GtkWindowBackend windows(assets,
                                       {.content_security_policy = shell::content_security_policy(*service, false),
                                        .application_name = "ipc bench",
                                        .application_version = "0.1.7",
                                        .data_directory = data_dir},
                                       desktop.x11());
  shell::gtk::AppIndicatorTray tray("", data_dir);
  shell::App app(loop, windows, desktop, tray, runtime);
  // get_app_version is the command being timed. The other two exist for the bench page alone.
  shell::CommandTable commands({
      shell::now<&app::get_app_version>("get_app_version"),
      shell::now<&bench::bench_emit>("bench_emit", "count"),
      shell::now<&bench::bench_report>("bench_report", "results"),
  });
  shell::Permissions permissions({}, {});
  shell::Channel channel(app, commands, permissions);
  // Set before the window is created, so the page's first message finds a handler. The echo is
  // answered ahead of the channel and so costs only the transport, which both kinds of round trip
  // share.
  windows.set_message_handler([&channel](const std::string& label, std::string request, shell::Replier reply) {
    if (request == bench::kEchoRequest) {
      reply(bench::kEchoAnswer);
      return;
    }
    channel.handle(label, std::move(request), std::move(reply));
  });
  if (auto created = windows.create_window({.label = "main", .title = "ipc bench", .width = 400, .height = 300});
      !created) {
    std::fprintf(stderr, "cannot create the bench window: %s\n", created.error().c_str());
    return 1;
  }
  // Runs until bench_report calls app.exit.
  return loop.run();
}
