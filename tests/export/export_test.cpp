/*
 * Checks the exports against simulated windows and a save dialog that answers from a queue. A test
 * queues the dialog's answer and the snapshot outcome first, then drives the export coroutine to
 * its end on the fixture's loop. After that it compares the result, the bytes on disk and the
 * requests the dialog recorded. The fixture shares its dialog object with the app's states, so
 * both sides see the same queue and the same requests.
 */
#include "export/export.h"

#include <fstream>
#include <sstream>

#include "run_task.h"
#include "shell/sim/dialogs_sim.h"
#include "sim_app.h"
#include "temp_dir.h"

namespace quillora::exporting {
namespace {

using testing::run_task;

TEST(ExportNames, SlashesAndNulsGoAndAtMost120CharactersStay) {
  EXPECT_EQ(clean_file_name("a/b\\c.md"), "abc.md");
  EXPECT_EQ(clean_file_name("///"), "");
  EXPECT_EQ(clean_file_name(std::string(200, 'x')), std::string(120, 'x'));
  // The NULs go before the length is cut; counted towards the limit, they would leave only 115 of
  // the y's.
  EXPECT_EQ(clean_file_name(std::string(5, '\0') + std::string(130, 'y')), std::string(120, 'y'));
  // "ё" takes two bytes in UTF-8, so the 120 characters kept are 121 bytes long.
  EXPECT_EQ(clean_file_name(std::string(119, 'z') + "ёж"), std::string(119, 'z') + "ё");  // characters, not bytes
}

class Export : public testing::SimApp {
 protected:
  Export() : dialog(std::make_shared<shell::sim::SimSaveDialog>()) {
    app.states().adopt<shell::SaveDialog>(dialog);
    create_overlay();
  }
  // A file that cannot be opened reads as an empty string, so a missing export shows up as a
  // mismatch.
  std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Result<bool> image(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<Result<bool>> result;
    // The closure needs a name: the coroutine reaches its captures through it after each
    // suspension, and a temporary would be gone by then.
    auto task = [&]() -> shell::Task<void> {
      auto export_image = export_window_image_within(app, {"main"}, limit);
      auto answer = co_await std::move(export_image);
      result = std::move(answer);
    };
    app.runtime().spawn(task());
    EXPECT_TRUE(loop.run_until([&] { return result.has_value(); }));
    return result.value_or(fail("did not finish"));
  }

  testing::TempDir dir;
  std::shared_ptr<shell::sim::SimSaveDialog> dialog;
};

TEST_F(Export, MarkdownUpToTheLimitIsWrittenAsReceived) {
  // The heading is 5 bytes long, so the content is exactly at the limit and the "!" added below
  // puts it one byte over.
  std::string content = "# Q\r\n" + std::string(kMaxMarkdownBytes - 5, 'm');
  dialog->answers.push_back(dir.path() / "talk.md");
  EXPECT_EQ(run_task(runtime, export_markdown(app, "a/b\\c.md", content)), true);
  EXPECT_EQ(read(dir.path() / "talk.md"), content);
  ASSERT_EQ(dialog->requests.size(), 1u);
  EXPECT_EQ(dialog->requests[0].proposed_name, "abc.md");
  EXPECT_EQ(dialog->requests[0].filter_name, "Markdown");
  EXPECT_EQ(dialog->requests[0].extensions, std::vector<std::string>{"md"});

  EXPECT_EQ(run_task(runtime, export_markdown(app, "x.md", content + "!")).error(), "Export is too large");
  EXPECT_EQ(dialog->requests.size(), 1u);  // no dialog for a refused export
}

TEST_F(Export, CancellingAnswersFalseAndAnUnwritablePlaceIsAnError) {
  // No answer is queued, which the dialog reports as a cancel.
  EXPECT_EQ(run_task(runtime, export_markdown(app, "", "text")), false);
  dialog->answers.push_back(dir.path());  // a directory
  auto refused = run_task(runtime, export_markdown(app, "x.md", "text"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("cannot open "));
}

TEST_F(Export, TheWindowPictureIsSavedAsPng) {
  windows.snapshot_answer = Result<std::string>(std::string("\x89PNG fake picture"));
  dialog->answers.push_back(dir.path() / "window.png");
  EXPECT_EQ(image(), true);
  EXPECT_EQ(read(dir.path() / "window.png"), "\x89PNG fake picture");
  EXPECT_EQ(dialog->requests.back().proposed_name, "Quillora-window.png");
  EXPECT_EQ(dialog->requests.back().filter_name, "PNG");
}

TEST_F(Export, SnapshotFailuresHaveTheirTexts) {
  windows.snapshot_answer = Result<std::string>(fail("web process gone"));
  EXPECT_EQ(image().error(), "Could not capture this window");
  windows.snapshot_answer = Result<std::string>(std::string());
  EXPECT_EQ(image().error(), "Window image is unavailable or too large");
  // The short limit below keeps the test from waiting the default ten seconds.
  windows.snapshot_answer = std::nullopt;  // never completes
  EXPECT_EQ(image(std::chrono::milliseconds(50)).error(), "Window image capture timed out");
  EXPECT_TRUE(dialog->requests.empty());
  // An error of the snapshot call itself passes through unchanged, while a failed snapshot answer
  // gets the fixed text above.
  windows.fail_next("snapshot", "window not found: main");
  EXPECT_EQ(image().error(), "window not found: main");
}

}  // namespace
}  // namespace quillora::exporting
