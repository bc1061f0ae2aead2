// Start-up over the simulated backend: context checks (the shipped
// configuration's grants among them), state registration order, the setup
// sequence and its non-fatal failures, the reopen event, and the full command
// table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <typeindex>

#include "app/command_table.h"
#include "app/context.h"
#include "app/launch.h"
#include "app/setup.h"
#include "base/sql.h"
#include "browser_auth/browser_auth.h"
#include "overlay/window_manager.h"
#include "profile_handoff/profile_handoff.h"
#include "secure_store/keychain_memory.h"
#include "shell/http_client.h"
#include "shell/sim/dialogs_sim.h"
#include "shell/sim/hotkeys_sim.h"
#include "shell/sim/main_loop_sim.h"
#include "shell/sim/tray_sim.h"
#include "shell/sim/window_sim.h"
#include "speaker/commands.h"
#include "speaker/input_sim.h"
#include "speaker/stream_backend_sim.h"
#include "temp_dir.h"
#include "update_manager/update_manager.h"

namespace quillora::app {
namespace {

const unsigned char kIndex[] = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};  // zlib of ""
const shell::EmbeddedAsset kAssets[] = {{"index.html", kIndex, sizeof kIndex, 0}};

// A small configuration with main as its one window. The version is a parameter so that a test can
// make it disagree with the build's version.
std::string config_text(const std::string& version = "0.1.7") {
  return json{
      {"productName", "Quillora"},
      {"version", version},
      {"identifier", "ai.quillora.app"},
      {"app", {{"windows", {{{"label", "main"}, {"title", "Quillora"}, {"width", 600}, {"height", 54}}}}}},
      {"plugins",
       {{"deep-link", {{"desktop", {{"schemes", {"quillora"}}}}}}, {"sql", {{"preload", {"sqlite:quillora.db"}}}}}},
      {"capabilities",
       {{{"windows", {"main", "dashboard"}},
         {"permissions", {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|select"}}}}}}
      .dump();
}

// The version must equal the default in config_text. The last field is false for a release build
// and true for development.
const BuildSettings kRelease{"0.1.7", "https://api.quillora.app/api/v2/companion", "", false};

// Generated answers carry links: no page may reach a service that opens files or moves windows.
TEST(Context, TheShippedConfigurationGrantsPagesOnlyTheServicesTheyUse) {
  // Reads the shipped file instead of config_text, so a permission added there is seen here.
  std::ifstream file(QUILLORA_CONFIG_FILE);
  std::stringstream text;
  text << file.rdbuf();
  shell::AssetStore assets{kAssets};
  auto context = build_context(text.str(), assets, kRelease);
  ASSERT_TRUE(context) << context.error();
  shell::Permissions permissions(context->granted_windows, context->granted_operations);
  for (std::string_view window : {"main", "dashboard"}) {
    EXPECT_TRUE(permissions.allows(window, "plugin:opener|open_url")) << window;
    EXPECT_TRUE(permissions.allows(window, "plugin:sql|select")) << window;
    for (std::string_view unused : {"plugin:shell|open", "plugin:opener|reveal_item_in_dir", "plugin:window|title",
                                    "plugin:window|get_all_windows"}) {
      EXPECT_FALSE(permissions.allows(window, unused)) << window << " " << unused;
    }
  }
  // A window label without a grant is refused even an operation that the pages may use.
  EXPECT_FALSE(permissions.allows("capture-overlay-0", "plugin:opener|open_url"));
}

TEST(Context, BuildsFromTheConfigurationAndTheServiceUrl) {
  shell::AssetStore assets(kAssets);
  auto context = build_context(config_text(), assets, kRelease);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->windows.at(0).label, "main");
  // The service URL keeps its host, but the path /api/v2/companion gives way to /api/update. The
  // names in braces are placeholders and must still be unfilled here.
  EXPECT_EQ(context->updater_endpoint, "https://api.quillora.app/api/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_TRUE(context->http_extra_origins.empty());

  // With the development flag set, a loopback http service is admitted as an origin: scheme, host
  // and port, without the path.
  auto development =
      build_context(config_text(), assets, {"0.1.7", "http://127.0.0.1:8787/api/v2/companion", "", true});
  ASSERT_TRUE(development);
  EXPECT_EQ(development->http_extra_origins, (std::vector<std::string>{"http://127.0.0.1:8787"}));
  // A release build never admits a loopback http service.
  auto release = build_context(config_text(), assets, {"0.1.7", "http://127.0.0.1:8787/api", "", false});
  ASSERT_TRUE(release);
  EXPECT_TRUE(release->http_extra_origins.empty());
}

// Each build here fails for a reason of its own: broken JSON, version 0.1.6 against a build of
// 0.1.7, no embedded page, and a service address that does not parse.
TEST(Context, AFailedBuildEndsTheLaunchWithStatus101) {
  shell::AssetStore assets(kAssets);
  shell::AssetStore no_assets({});
  EXPECT_FALSE(build_context("{", assets, kRelease));
  EXPECT_FALSE(build_context(config_text("0.1.6"), assets, kRelease));
  EXPECT_FALSE(build_context(config_text(), no_assets, kRelease));
  EXPECT_FALSE(build_context(config_text(), assets, {"0.1.7", "not a url", "", false}));
  // The thread wrapper must hand the failure back to its caller. The exit status is checked only
  // as a constant, so no process has to end.
  auto failed = build_context_on_thread([&] { return build_context("{", assets, kRelease); });
  EXPECT_FALSE(failed);
  EXPECT_EQ(kContextBuildFailed, 101);
}

// Builds the application on simulated platform services, with its state registered but no window
// created. Tests that need the configured windows call create_configured_windows first.
class Startup : public ::testing::Test {
 protected:
  // The members passed to app are declared above it, because members are constructed in
  // declaration order whatever this list says.
  Startup() : app(loop, windows, desktop, tray, runtime) {
    directories = {dir.path() / "config", dir.path() / "data", dir.path() / "autostart" / "ai.quillora.app.desktop"};
    context = *build_context(config_text(), assets, kRelease);
    register_application(
        app, context, directories,
        Platform{std::make_unique<secure_store::MemoryKeychain>(),
                 std::make_shared<shell::DeepLinkService>(context.deep_link_schemes), nullptr,
                 std::make_shared<shell::sim::SimHotkeyService>(), std::make_shared<shell::sim::SimSaveDialog>(),
                 std::make_shared<speaker::SimAudioInput>(), std::make_shared<speaker::SimStreamBackend>()});
    app.set_run_event_handler(handle_run_event);
  }
  // The setup's background loops reach into the app's state: they end before it does.
  ~Startup() override { runtime.stop(); }

  // Declared first and so destroyed last, after the app whose state keeps files in this directory.
  testing::TempDir dir;
  shell::AssetStore assets{kAssets};
  shell::sim::SimMainLoop loop;
  shell::sim::SimDesktop desktop;
  shell::sim::SimWindowBackend windows{desktop};
  shell::sim::SimTrayBackend tray;
  shell::Runtime runtime{1};
  shell::App app;
  shell::AppDirectories directories;
  Context context;
};

TEST_F(Startup, StateIsRegisteredInOrderBeforeAnyWindow) {
  EXPECT_TRUE(windows.window_labels().empty());
  const auto& order = app.states().registration_order();
  auto position = [&](std::type_index type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
  std::vector<std::type_index> expected = {typeid(profile_handoff::ProfileHandoff), typeid(base::SqlService),
                                           typeid(browser_auth::BrowserAuth),       typeid(speaker::AudioState),
                                           typeid(update_manager::UpdateManager),   typeid(shell::HttpClient)};
  // Only neighbours in the list are compared, so other states may be registered in between.
  for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_LT(position(expected[i - 1]), position(expected[i]));
  EXPECT_FALSE(app.states().emplace<speaker::AudioState>(nullptr));  // one value per type
}

// The fixture creates no window, so setup finds no main window and must stop with an error.
TEST_F(Startup, WithoutTheMainWindowSetupIsFatal) {
  auto ready = run_setup(app, directories);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "Failed to setup main window");
}

TEST_F(Startup, ReopenShowsAHiddenOverlayOnly) {
  ASSERT_TRUE(create_configured_windows(app, context));
  ASSERT_TRUE(windows.hide("main"));
  // The first event shows the hidden overlay. The second finds it visible and must leave it so,
  // which a plain toggle would not.
  app.deliver(shell::RunEvent::Reopen);
  EXPECT_TRUE(windows.window("main")->visible);
  app.deliver(shell::RunEvent::Reopen);
  EXPECT_TRUE(windows.window("main")->visible);
}

// Counts the application's own commands and skips those prefixed with plugin:. Adding or removing
// an own command means changing this number too.
TEST(CommandTable, HoldsTheWholeApplicationSurface) {
  auto table = command_table();
  std::size_t own = 0;
  for (const auto& name : table.names()) own += name.starts_with("plugin:") ? 0 : 1;
  EXPECT_EQ(own, 64u);
}

// Adds the command channel to the fixture, so that tests can send requests as the main window.
// channel is built from commands and permissions and is therefore declared after them.
class BuiltCommands : public Startup {
 protected:
  BuiltCommands()
      : commands(command_table()),
        permissions(context.granted_windows, context.granted_operations),
        channel(app, commands, permissions) {
    EXPECT_TRUE(create_configured_windows(app, context));
  }
  // Sends one command and returns its decoded answer, with the result under value or the failure
  // under error. An answer may arrive after handle returns, so the loop runs until the callback
  // has fired; if none comes, the result is null JSON.
  json call(const std::string& cmd, json args = json::object()) {
    std::optional<std::string> answer;
    channel.handle("main", json{{"cmd", cmd}, {"args", args}}.dump(), [&](std::string text) { answer = text; });
    loop.run_until([&] { return answer.has_value(); });
    return answer ? json::parse(*answer) : json();
  }
  shell::CommandTable commands;
  shell::Permissions permissions;
  shell::Channel channel;
};

TEST_F(BuiltCommands, TheHiddenDashboardIsMadeOnceTheOverlayHasPaintedAndSurvivesItsFailure) {
  ASSERT_TRUE(run_setup(app, directories));
  EXPECT_FALSE(windows.has_window("dashboard"));  // its page would slow the overlay's first paint
  EXPECT_TRUE(app.states().find<shell::Autostart>());
  call("overlay_painted");
  auto* dashboard = windows.window("dashboard");
  ASSERT_NE(dashboard, nullptr);
  EXPECT_FALSE(dashboard->visible);
  EXPECT_EQ(dashboard->options.route, "/chats");
  EXPECT_EQ(dashboard->options.title, "Quillora - Dashboard");
  call("overlay_painted");  // a page reloaded: the same window stays
  EXPECT_EQ(windows.window("dashboard"), dashboard);

  // The window has to be gone first, or overlay_painted would have nothing to create and the
  // prepared failure would not be used.
  windows.destroy("dashboard");
  windows.fail_next("create_window", "no display");
  ::testing::internal::CaptureStderr();
  call("overlay_painted");
  // The failure is reported on stderr and the application carries on without a dashboard.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to pre-create dashboard window on startup: no display\n");
  EXPECT_FALSE(windows.has_window("dashboard"));
}

TEST_F(BuiltCommands, BuildFactsAndQaCommands) {
  EXPECT_EQ(call("get_app_version")["value"], "0.1.7");
  auto commit = call("get_build_commit")["value"].get<std::string>();
  // The commit depends on how the build was made, so either twelve lowercase hex digits or text
  // starting with "unknown" is accepted.
  bool hex12 = commit.size() == 12 && commit.find_first_not_of("0123456789abcdef") == std::string::npos;
  EXPECT_TRUE(hex12 || commit.starts_with("unknown")) << commit;
  EXPECT_EQ(call("qa_flags")["value"], json::parse(R"({"trace":false,"autostart":false})"));
  // A nested payload with an array and a null must get through decoding; the command has no
  // result, which reads as null.
  EXPECT_EQ(call("qa_trace", {{"event", "vad"}, {"payload", {{"deep", {1, {{"x", nullptr}}}}}}})["value"], nullptr);
}

TEST_F(BuiltCommands, AudioCommandsDecodeTheirArgumentsAndAnswerThroughTheChannel) {
  // A deviceId of the wrong type must give an error that names the argument, so that the caller
  // can find the mistake.
  EXPECT_NE(call("start_system_audio_capture", {{"deviceId", 5}})["error"].get<std::string>().find("`deviceId`"),
            std::string::npos);
  EXPECT_EQ(call("get_output_devices")["value"], json::array());
  EXPECT_EQ(call("set_audio_streaming", {{"enabled", false}})["value"], nullptr);
}

TEST_F(BuiltCommands, TheInterfaceReachesTheDatabaseThroughTheSqlService) {
  EXPECT_EQ(call("plugin:sql|load", {{"db", "sqlite:quillora.db"}})["value"], "sqlite:quillora.db");
  // The two values fill the question marks in order, so Interview becomes the name selected below.
  auto inserted = call("plugin:sql|execute", {{"db", "sqlite:quillora.db"},
                                              {"query", "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)"},
                                              {"values", {"Interview", "Be brief"}}});
  EXPECT_EQ(inserted["value"], json::array({1, 1}));
  auto selected =
      call("plugin:sql|select", {{"db", "sqlite:quillora.db"}, {"query", "SELECT name FROM system_prompts"}});
  EXPECT_EQ(selected["value"], json::parse(R"([{"name":"Interview"}])"));
  // The sqlite: name resolves to a file in the configuration directory, not in the data directory.
  EXPECT_TRUE(std::filesystem::exists(directories.config / "quillora.db"));
}

}  // namespace
}  // namespace quillora::app
