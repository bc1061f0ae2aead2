/*
 * Tests global shortcuts from their text form to the action they run. The fixture puts a simulated
 * hotkey service into the app's state, update_shortcuts registers a set of bindings with it, and
 * press() then plays a key whose effect is read from the windows, the events or the log. Log lines
 * are part of what is checked, so stderr is captured around the calls that write them.
 */
#include "shortcuts/shortcuts.h"

#include "shell/hotkeys.h"
#include "shell/sim/hotkeys_sim.h"
#include "sim_app.h"

namespace quillora::shortcuts {
namespace {

using shell::Hotkey;

// Several spellings lead to one result: cmd and super both give kSuper, option gives kAlt,
// CommandOrControl gives kControl, and Return becomes enter. Key names come out in lower case.
TEST(HotkeyText, ParsesModifiersThenOneKey) {
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;
  };
  for (auto [text, modifiers, key] : std::vector<Case>{
           {"ctrl+shift+space", shell::kControl | shell::kShift, "space"},
           {"CommandOrControl+Shift+L", shell::kControl | shell::kShift, "l"},
           {"cmd+comma", shell::kSuper, "comma"},
           {"Alt+F4", shell::kAlt, "f4"},
           {"option+Return", shell::kAlt, "enter"},
           {"ctrl+shift+up", shell::kControl | shell::kShift, "up"},
           {"super+5", shell::kSuper, "5"},
       }) {
    auto parsed = shell::parse_hotkey(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (Hotkey{modifiers, key})) << text;
  }
  // These fail, in order, for empty text, an empty part, no key, a modifier after the key, two
  // keys, and two unknown keys.
  for (const char* bad : {"", "ctrl++a", "ctrl+shift", "a+ctrl", "ctrl+a+b", "ctrl+shift+nosuchkey", "ctrl+f25"}) {
    EXPECT_FALSE(shell::parse_hotkey(bad)) << bad;
  }
}

class Shortcuts : public testing::SimApp {
 protected:
  Shortcuts() : hotkeys(std::make_shared<shell::sim::SimHotkeyService>()) {
    // The app and the test share this one service, so a key pressed by the test reaches the
    // handlers that the app registered.
    app.states().adopt<shell::HotkeyService>(hotkeys);
    app.states().emplace<RegisteredShortcuts>();
    // The main window has to exist for the actions, as most of the tests below read its
    // visibility.
    create_overlay();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(setup_shortcut_registry(app));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Global shortcuts state initialized, waiting for frontend config\n");
  }

  // Keeps the bindings in the order given, which decides who gets a combination that is asked for
  // twice. The action is stored both as the entry's name and inside the binding.
  static ShortcutsConfig config(std::vector<std::tuple<std::string, std::string, bool>> bindings) {
    ShortcutsConfig config;
    for (auto& [action, key, enabled] : bindings)
      config.bindings.emplace_back(action, ShortcutBinding{action, key, enabled});
    return config;
  }
  // The text must be a valid hotkey, since the parse result is dereferenced unchecked. Passing
  // false plays the release of the key.
  void press(const char* text, bool pressed = true) { hotkeys->press(*shell::parse_hotkey(text), pressed); }

  std::shared_ptr<shell::sim::SimHotkeyService> hotkeys;
};

TEST_F(Shortcuts, AnInvalidKeyChangesNothingAndDisabledOnesAreSkipped) {
  // A disabled binding is skipped before its key can be refused, and an enabled one with an empty
  // key is skipped as well, so the update succeeds with two entries.
  ASSERT_TRUE(update_shortcuts(app, config({{"toggle_window", "ctrl+shift+space", true},
                                            {"ask_now", "ctrl+shift+enter", true},
                                            {"show_code", "ctrl+shift+nonsense", false},
                                            {"show_design", "", true}})));
  EXPECT_EQ(get_registered_shortcuts(app).dump(),
            R"({"ask_now":"ctrl+shift+enter","toggle_window":"ctrl+shift+space"})");

  ::testing::internal::CaptureStderr();
  // One bad key refuses the whole set: ctrl+shift+w is valid, yet it is not registered either.
  auto refused =
      update_shortcuts(app, config({{"toggle_window", "ctrl+shift+w", true}, {"ask_now", "ctrl+shift+bogus", true}}));
  EXPECT_EQ(refused.error(), "Invalid shortcut 'ctrl+shift+bogus' for action 'ask_now': unknown key 'bogus'");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Updating shortcuts with 2 bindings\nInvalid shortcut 'ctrl+shift+bogus' for action 'ask_now': unknown key "
            "'bogus'\n");
  press("ctrl+shift+space");  // the earlier set still works
  EXPECT_FALSE(windows.window("main")->visible);
}

TEST_F(Shortcuts, AComboHeldTwiceFailsForTheLaterActionOnly) {
  // Plays another program that already holds ctrl+shift+s.
  hotkeys->hold_elsewhere(*shell::parse_hotkey("ctrl+shift+s"));
  auto result = update_shortcuts(app, config({{"toggle_window", "ctrl+shift+space", true},
                                              {"ask_now", "ctrl+shift+space", true},
                                              {"screen_task", "ctrl+shift+s", true}}));
  // Unlike an invalid key, a combination that is taken does not undo the rest. The failures are
  // gathered into one error, and toggle_window, which came first, stays registered.
  EXPECT_EQ(result.error(),
            "Some shortcuts could not be registered: ask_now (ctrl+shift+space) - already registered; "
            "screen_task (ctrl+shift+s) - already registered");
  EXPECT_EQ(get_registered_shortcuts(app).dump(), R"({"toggle_window":"ctrl+shift+space"})");
  press("ctrl+shift+space");
  EXPECT_FALSE(windows.window("main")->visible);
}

TEST_F(Shortcuts, AnEmptySetUnregistersEverything) {
  ASSERT_TRUE(update_shortcuts(app, config({{"toggle_window", "ctrl+shift+space", true}})));
  EXPECT_TRUE(check_shortcuts_registered(app));
  // A new set replaces the earlier one, so an empty set leaves nothing registered.
  ASSERT_TRUE(update_shortcuts(app, {}));
  EXPECT_FALSE(check_shortcuts_registered(app));
  EXPECT_TRUE(hotkeys->registered().empty());
}

TEST_F(Shortcuts, PressesRunActionsAndReleasesDoNot) {
  ASSERT_TRUE(update_shortcuts(app, config({{"system_audio", "ctrl+shift+l", true},
                                            {"ask_now", "ctrl+shift+enter", true},
                                            {"Toggle_window", "ctrl+shift+t", true}})));
  // The window starts hidden, so that becoming visible can only come from the press.
  ASSERT_TRUE(windows.hide("main"));
  press("ctrl+shift+l", false);
  EXPECT_FALSE(windows.window("main")->visible);
  ::testing::internal::CaptureStderr();
  press("ctrl+shift+l");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Shortcut triggered: system_audio\n");
  EXPECT_TRUE(windows.window("main")->visible);
  press("ctrl+shift+enter");
  press("ctrl+shift+t");  // not the native toggle_window: forwarded
  std::vector<json> forwarded;
  for (const auto& event : events("main")) {
    if (event.name == "custom-shortcut-triggered") forwarded.push_back(event.payload);
  }
  // The system_audio action has an event of its own, while ask_now is passed on under the general
  // custom-shortcut-triggered name.
  EXPECT_THAT(event_names("main"), ::testing::Contains("toggle-system-audio"));
  EXPECT_THAT(forwarded, ::testing::ElementsAre(json{{"action", "ask_now"}}, json{{"action", "Toggle_window"}}));
  // Had "Toggle_window" matched the native action, the visible window would now be hidden; action
  // names are case-sensitive.
  EXPECT_TRUE(windows.window("main")->visible);
}

TEST_F(Shortcuts, NativeActionsFlipProtectionAndOpenSettings) {
  ::testing::internal::CaptureStderr();
  handle_shortcut_action(app, "toggle_undetectability");
  // SimApp starts with protection on, so one toggle turns it off.
  EXPECT_FALSE(overlay::CONTENT_PROTECTED);
  EXPECT_TRUE(tray.exists("quillora-status"));
  handle_shortcut_action(app, "open_settings");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Toggled content protection -> false\n"));
  EXPECT_TRUE(windows.window("dashboard")->visible);
  auto delivered = events("dashboard");
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().name, "navigate");
  EXPECT_EQ(delivered.back().payload, "/general");

  tray.choose("quillora-status", "quillora-tray-panel");  // the tray goes through the same dispatcher
  EXPECT_FALSE(windows.window("main")->visible);
}

// Validation parses the text and logs a refusal, but does not claim the combination from the
// hotkey service.
TEST_F(Shortcuts, ValidatingAKeyRegistersNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_shortcut_key(""));
  EXPECT_TRUE(validate_shortcut_key("ctrl+comma"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("Invalid shortcut '': "));
  EXPECT_TRUE(hotkeys->registered().empty());
}

}  // namespace
}  // namespace quillora::shortcuts
