/*
 * Exercises the tray item through the simulated app, with sync() creating or hiding it,
 * set_status_tray_language() relabelling it and menu choices acting on the windows and the main
 * loop. Each fixture test starts with the overlay window and a visible item in place, and reads
 * the results back from the simulated tray, windows and loop.
 */
#include "status_tray/status_tray.h"

#include "sim_app.h"

namespace quillora::status_tray {
namespace {

TEST(TrayLanguage, OnlyLowerCaseEnSelectsEnglish) {
  // A region after the language is accepted, capitals are not. "e" and the empty text cover input
  // shorter than the two letters compared.
  for (auto [language, english] : std::vector<std::pair<const char*, bool>>{
           {"en", true}, {"en-US", true}, {"EN", false}, {"e", false}, {"ru", false}, {"", false}}) {
    EXPECT_EQ(selects_english(language), english) << language;
  }
}

class StatusTray : public testing::SimApp {
 protected:
  void SetUp() override {
    create_overlay();
    ASSERT_TRUE(sync(app, false));
  }
  std::vector<std::string> labels() {
    std::vector<std::string> labels;
    for (const auto& entry : tray.item(kTrayId)->item.menu) labels.push_back(entry.label);
    return labels;
  }
};

TEST_F(StatusTray, TheItemCarriesItsIdTooltipAndRussianMenu) {
  const auto* item = tray.item(kTrayId);
  EXPECT_EQ(item->item.tooltip, "Квиллора · Quillora");
  std::vector<std::string> ids;
  for (const auto& entry : item->item.menu) ids.push_back(entry.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("quillora-tray-open", "quillora-tray-panel", "quillora-tray-quit"));
  EXPECT_THAT(labels(), ::testing::ElementsAre("Открыть Квиллору", "Показать / скрыть панель", "Выйти из Квиллоры"));
}

TEST_F(StatusTray, ALanguageChangeReachesAHiddenItem) {
  ASSERT_TRUE(sync(app, true));
  // The new labels must be set while the item is hidden, or it would come back in the old
  // language.
  ASSERT_TRUE(set_status_tray_language(app, "en-US"));
  EXPECT_FALSE(tray.item(kTrayId)->visible);
  EXPECT_EQ(labels().front(), "Open Quillora");
  tray.fail_next("set_menu", "menu broke");
  // A failing menu update is handed to the caller, text unchanged.
  EXPECT_EQ(set_status_tray_language(app, "ru").error(), "menu broke");
}

TEST_F(StatusTray, TheMenuOpensTheDashboardTogglesThePanelAndQuits) {
  tray.choose(kTrayId, "quillora-tray-open");
  ASSERT_NE(windows.window("dashboard"), nullptr);
  EXPECT_TRUE(windows.window("dashboard")->visible);

  tray.choose(kTrayId, "quillora-tray-panel");
  // The overlay was showing, so the toggle hides it.
  EXPECT_FALSE(windows.window("main")->visible);

  windows.fail_next("show", "no display");
  ::testing::internal::CaptureStderr();
  tray.choose(kTrayId, "quillora-tray-open");
  // A menu choice has no caller to return an error to, so the failure goes to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not open Quillora from tray: Failed to show dashboard window: no display\n");

  tray.choose(kTrayId, "something-else");
  // An unknown entry is ignored; the loop has no exit status until quit sets it to 0.
  EXPECT_FALSE(loop.exit_status());
  tray.choose(kTrayId, "quillora-tray-quit");
  EXPECT_EQ(loop.exit_status(), 0);
}

}  // namespace
}  // namespace quillora::status_tray
