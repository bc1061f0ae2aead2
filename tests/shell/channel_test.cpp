// The command channel end to end over the simulated backend: decoding rules,
// now/task modes, permissions, malformed requests and events.
#include <gtest/gtest.h>

#include <optional>

#include "shell/channel.h"
#include "shell/sim/main_loop_sim.h"
#include "shell/sim/tray_sim.h"
#include "shell/sim/window_sim.h"

namespace quillora::shell {
namespace {

using sim::SimMainLoop;
using sim::SimWindowBackend;

struct Counter {
  int calls = 0;
};

// The window is filled in by the channel, not sent by the page: the table names only width and
// height for this function.
Result<json> sized(CallingWindow window, std::uint32_t width, std::uint32_t height) {
  return json{{"label", window.label}, {"width", width}, {"height", height}};
}
std::string route_of(std::optional<std::string> route) { return route.value_or("<none>"); }
json echo_any(json payload) { return payload; }
std::uint64_t generation_of(std::optional<std::uint64_t> generation) { return generation.value_or(0); }
json save(std::vector<JsonObject> items, std::optional<std::uint64_t> generation) {
  return {{"items", items.size()}, {"generation", generation.has_value()}};
}
std::size_t count_keys(std::vector<std::string> keys) { return keys.size(); }
int count_call(Counter& counter) { return ++counter.calls; }
Result<void> always_fails() { return fail("stale_session"); }
// The error is a JSON object here instead of a string, to check that it is passed on as it is.
std::expected<void, json> refuses() { return std::unexpected(json{{"reason", "meeting_active"}}); }
bool on_main(App& app) { return app.loop().on_main_thread(); }
Task<Result<int>> slow_task(App& app, std::uint32_t delay_ms) {
  co_await sleep_for(std::chrono::milliseconds(delay_ms));
  // On the main thread the answer would be -1, so getting the delay back also proves that the task
  // ran elsewhere.
  co_return app.loop().on_main_thread() ? -1 : static_cast<int>(delay_ms);
}
NoAnswer never_answers() { return {}; }
int plugin_op() { return 7; }

class ChannelTest : public ::testing::Test {
 protected:
  // Each entry ties a command name to a function; now runs it on the main thread and task on the
  // runtime. The further strings are the JSON keys for the parameters that come from the page, in
  // parameter order. on_main is entered in both ways to compare the threads, and plugin_op under
  // two names, of which only plugin:sql|load is granted, to the windows main and dashboard. The
  // channel refuses requests above 4096 bytes.
  ChannelTest()
      : app(loop, windows, desktop, tray, runtime),
        table({
            now<&sized>("set_overlay_size", "width", "height"),
            now<&route_of>("open_dashboard", "route"),
            now<&echo_any>("qa_trace", "payload"),
            now<&generation_of>("browser_auth_cancel", "generation"),
            now<&save>("secure_storage_save", "items", "generation"),
            now<&count_keys>("secure_storage_remove", "keys"),
            now<&count_call>("count"),
            now<&always_fails>("fails"),
            task<&refuses>("update_apply"),
            now<&on_main>("where_now"),
            task<&on_main>("where_task"),
            task<&slow_task>("slow", "delayMs"),
            now<&never_answers>("exit_app"),
            now<&plugin_op>("plugin:sql|load"),
            now<&plugin_op>("plugin:machine-uid|get_machine_uid"),
        }),
        permissions({"main", "dashboard"}, {"plugin:sql|load"}),
        channel(app, table, permissions, 4096) {
    // count_call asks for a Counter reference, which the channel takes from the app's states, so
    // it has to be there before the first call.
    app.states().emplace<Counter>();
    windows.create_window({.label = "main"});
    windows.create_window({.label = "dashboard"});
    // This label is not among the granted ones; the refusal tests call from it.
    windows.create_window({.label = "capture-overlay-0"});
  }

  // Sends a request as the page of `label` would and waits for the answer.
  std::optional<json> call(const std::string& request, const std::string& label = "main",
                           std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::optional<std::string> answer;
    channel.handle(label, request, [&](std::string text) { answer = std::move(text); });
    // Keeps the loop running while it waits, so work handed to the main thread can finish; simply
    // blocking here would stall it.
    loop.run_until([&] { return answer.has_value(); }, wait);
    if (!answer) return std::nullopt;
    return json::parse(*answer);
  }

  json call_cmd(const std::string& cmd, const json& args, const std::string& label = "main") {
    // A timeout becomes an object without ok, which makes the caller's check fail with a readable
    // dump instead of reading an empty optional.
    return call(json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump(), label).value_or(json{{"timeout", true}});
  }

  SimMainLoop loop;
  sim::SimDesktop desktop;
  SimWindowBackend windows{desktop};
  sim::SimTrayBackend tray;
  Runtime runtime{2};
  App app;
  // The channel is built from app, table and permissions, so these must stay declared above it.
  CommandTable table;
  Permissions permissions;
  Channel channel;
};

// Marks a case that must succeed but whose value is not compared. Null would not do as the mark,
// because it is a genuine expected value for qa_trace.
const json kAnyValue = json(json::value_t::discarded);

TEST_F(ChannelTest, DecodesArgumentsByTheirRules) {
  struct Case {
    const char* cmd;
    json args;
    bool ok;
    json value_or_error_part;
  };
  // The number cases sit at the edges: 4294967296 is one more than a u32 can hold, and
  // 18446744073709551615 is the largest u64 and must arrive without passing through a double,
  // which would round it. For the optional route a missing key and null are the same, while the
  // raw JSON payload accepts null but not a missing key. Keys are matched with their case, so
  // Width does not supply width.
  const Case cases[] = {
      {"set_overlay_size",
       {{"width", 360}, {"height", 56}},
       true,
       json{{"label", "main"}, {"width", 360}, {"height", 56}}},
      {"set_overlay_size", {{"width", 360}, {"height", 56}, {"extra", "ignored"}}, true, kAnyValue},
      {"set_overlay_size", {{"width", -1}, {"height", 56}}, false, "`width` for command `set_overlay_size`"},
      {"set_overlay_size", {{"width", 1.5}, {"height", 56}}, false, "a fractional number"},
      {"set_overlay_size", {{"width", 4294967296ULL}, {"height", 56}}, false, "expected a u32"},
      {"set_overlay_size", {{"width", "360"}, {"height", 56}}, false, "got a string"},
      {"set_overlay_size", {{"width", 360}}, false, "missing required key `height`"},
      {"set_overlay_size", {{"Width", 360}, {"height", 56}}, false, "missing required key `width`"},
      {"open_dashboard", json::object(), true, "<none>"},
      {"open_dashboard", {{"route", nullptr}}, true, "<none>"},
      {"open_dashboard", {{"route", "/audio"}}, true, "/audio"},
      {"open_dashboard", {{"route", 5}}, false, "`route`"},
      {"qa_trace", {{"payload", nullptr}}, true, nullptr},
      {"qa_trace", {{"payload", "text"}}, true, "text"},
      {"qa_trace", {{"payload", {{"deep", {{"er", {1, 2, 3}}}}}}}, true, json{{"deep", {{"er", {1, 2, 3}}}}}},
      {"qa_trace", json::object(), false, "missing required key `payload`"},
      {"browser_auth_cancel", json::object(), true, 0},
      {"browser_auth_cancel", {{"generation", 18446744073709551615ULL}}, true, 18446744073709551615ULL},
      {"browser_auth_cancel", {{"generation", -3}}, false, "a negative number"},
      {"secure_storage_save",
       {{"items", json::array({json::object()})}},
       true,
       json{{"items", 1}, {"generation", false}}},
      {"secure_storage_save", {{"items", json::array({1})}}, false, "expected a list"},
      {"secure_storage_remove", {{"keys", {"a", "b"}}}, true, 2},
      {"secure_storage_remove", {{"keys", "a"}}, false, "expected a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    json answer = call_cmd(c.cmd, c.args);
    // Stops at the first wrong outcome, since reading an error string from a successful answer
    // would throw.
    ASSERT_EQ(answer["ok"], c.ok) << answer.dump();
    if (c.ok) {
      if (!c.value_or_error_part.is_discarded()) {
        EXPECT_EQ(answer["value"], c.value_or_error_part);
      }
    } else {
      EXPECT_NE(answer["error"].get<std::string>().find(c.value_or_error_part.get<std::string>()), std::string::npos)
          << answer["error"];
    }
  }
}

TEST_F(ChannelTest, NamesAreCaseSensitiveAndUnknownNamesAreNotFound) {
  EXPECT_EQ(call_cmd("Set_Overlay_Size", {{"width", 1}, {"height", 1}})["error"], "command Set_Overlay_Size not found");
  EXPECT_EQ(call_cmd("no_such_command", json::object())["error"], "command no_such_command not found");
}

TEST_F(ChannelTest, ErrorsAndRefusalsReachTheInterfaceUnchanged) {
  EXPECT_EQ(call_cmd("fails", json::object())["error"], "stale_session");
  EXPECT_EQ(call_cmd("update_apply", json::object())["error"], (json{{"reason", "meeting_active"}}));
}

TEST_F(ChannelTest, NowRunsOnTheMainThreadAndTasksOnTheRuntime) {
  EXPECT_EQ(call_cmd("where_now", json::object())["value"], true);
  EXPECT_EQ(call_cmd("where_task", json::object())["value"], false);
}

TEST_F(ChannelTest, TasksRunConcurrentlyAndAnswerWhenTheyEnd) {
  std::vector<int> order;
  // The slower request goes first. Were tasks run one after another, the answers would come as
  // 200, 10.
  channel.handle("main", R"({"cmd":"slow","args":{"delayMs":200}})",
                 [&](std::string text) { order.push_back(json::parse(text)["value"].get<int>()); });
  channel.handle("main", R"({"cmd":"slow","args":{"delayMs":10}})",
                 [&](std::string text) { order.push_back(json::parse(text)["value"].get<int>()); });
  ASSERT_TRUE(loop.run_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{10, 200}));
}

TEST_F(ChannelTest, ANeverAnsweringCommandSendsNothing) {
  // Silence is the expected result, so the full wait is spent; 300 ms keeps it short.
  EXPECT_FALSE(call(R"({"cmd":"exit_app","args":{}})", "main", std::chrono::milliseconds(300)).has_value());
}

TEST_F(ChannelTest, MalformedRequestsGetClearErrors) {
  struct Case {
    std::string request;
    std::string error;
  };
  // The 5000 letters exceed the 4096 bytes, while the 2000 brackets of the last case stay below
  // them and so reach the depth limit instead.
  const Case cases[] = {
      {"not json", "invalid request: not JSON"},
      {"[1,2]", "invalid request: expected an object {cmd, args}"},
      {R"({"args":{}})", "invalid request: `cmd` must be a string"},
      {R"({"cmd":5})", "invalid request: `cmd` must be a string"},
      {R"({"cmd":"count","args":[1]})", "invalid request: `args` must be an object"},
      {"{\"cmd\":\"count\",\"args\":{\"x\":\"" + std::string(5000, 'a') + "\"}}",
       "invalid request: larger than 4096 bytes"},
      // Nesting far below the size cap would otherwise exhaust the stack.
      {R"({"cmd":"count","args":{"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}}",
       "invalid request: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["ok"], false);
    EXPECT_EQ((*answer)["error"], c.error);
  }
  // Three of the requests above name count, and none of them ran it.
  EXPECT_EQ(app.state<Counter>().calls, 0);
}

TEST_F(ChannelTest, ServiceOperationsFollowTheGrant) {
  EXPECT_EQ(call_cmd("plugin:sql|load", json::object(), "main")["value"], 7);
  EXPECT_EQ(call_cmd("plugin:sql|load", json::object(), "dashboard")["value"], 7);
  EXPECT_EQ(call_cmd("plugin:sql|load", json::object(), "capture-overlay-0")["error"],
            "plugin:sql|load not allowed in window \"capture-overlay-0\"");
  EXPECT_EQ(call_cmd("plugin:machine-uid|get_machine_uid", json::object())["error"],
            "plugin:machine-uid|get_machine_uid not allowed in window \"main\"");
  // This name is not in the table, yet the answer is "not allowed" rather than "not found": the
  // grant decides before the lookup.
  EXPECT_EQ(call_cmd("plugin:window|hide", {{"label", "main"}})["error"],
            "plugin:window|hide not allowed in window \"main\"");
  // The application's own commands are not restricted by the grant.
  EXPECT_EQ(call_cmd("count", json::object(), "capture-overlay-0")["ok"], true);
}

TEST_F(ChannelTest, EventsGoToAllWindowsOrToOneLabel) {
  app.events().emit("update-state-changed", {{"phase", "idle"}});
  app.events().emit_to("dashboard", "navigate", "/audio");
  // Delivery goes through the loop, so it has to run before the scripts are counted.
  loop.run_pending();
  auto scripts = [&](const char* label) { return windows.window(label)->scripts; };
  ASSERT_EQ(scripts("main").size(), 1u);
  // One from the broadcast and one addressed to it.
  ASSERT_EQ(scripts("dashboard").size(), 2u);
  ASSERT_EQ(scripts("capture-overlay-0").size(), 1u);
  EXPECT_EQ(scripts("main")[0], Events::dispatch_script("update-state-changed", {{"phase", "idle"}}));
  // The first half of the script tests for the handler, so a page that has not defined it ignores
  // the event instead of throwing.
  EXPECT_EQ(scripts("dashboard")[1],
            R"(window.__quillora_event&&window.__quillora_event({"event":"navigate","payload":"/audio"}))");
}

}  // namespace
}  // namespace quillora::shell
