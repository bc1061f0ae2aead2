#include "export/export.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "shell/dialogs.h"

namespace quillora::exporting {
namespace {

// Asks where to save and writes the bytes there. Blocking.
Result<bool> save_with_dialog(shell::SaveDialog& dialog, const shell::SaveFileRequest& request,
                              const std::string& bytes) {
  QUILLORA_TRY_ASSIGN(chosen, dialog.save_file(request));
  if (!chosen) return false;
  std::ofstream out(*chosen, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot open " + chosen->string() + ": " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + chosen->string() + ": " + std::strerror(errno));
  return true;
}

// The one-shot hand-over of a snapshot: sent at most once, and only while the command still listens.
struct SnapshotSlot {
  std::mutex mutex;
  std::optional<std::promise<Result<std::string>>> sender;
};

Result<std::string> checked_picture(Result<std::string> png) {
  if (!png) return fail("Could not capture this window");
  if (png->empty() || png->size() > kMaxPictureBytes) return fail("Window image is unavailable or too large");
  return png;
}

}  // namespace

std::string clean_file_name(std::string_view filename) {
  std::string cleaned;
  std::size_t kept = 0;
  base::for_each_character(filename, [&](std::string_view character) {
    if (character != std::string_view("\0", 1) && character != "/" && character != "\\") {
      cleaned.append(character);
      ++kept;
    }
    return kept < kMaxNameCharacters;
  });
  return cleaned;
}

shell::Task<Result<bool>> export_markdown(shell::App& app, std::string filename, std::string content) {
  if (content.size() > kMaxMarkdownBytes) co_return fail("Export is too large");
  auto& dialog = app.state<shell::SaveDialog>();
  auto save = [&dialog, request = shell::SaveFileRequest{clean_file_name(filename), "Markdown", {"md"}},
               content = std::move(content)] { return save_with_dialog(dialog, request, content); };
  auto saved = co_await app.runtime().spawn_blocking(std::move(save));
  co_return saved;
}

shell::Task<Result<bool>> export_window_image(shell::App& app, shell::CallingWindow window) {
  // Built outside the co_await: GCC 12 mishandles temporaries with destructors inside one.
  auto export_image = export_window_image_within(app, std::move(window), std::chrono::seconds(10));
  auto saved = co_await std::move(export_image);
  co_return saved;
}

shell::Task<Result<bool>> export_window_image_within(shell::App& app, shell::CallingWindow window,
                                                     std::chrono::milliseconds snapshot_limit) {
  auto slot = std::make_shared<SnapshotSlot>();
  slot->sender.emplace();
  auto picture = slot->sender->get_future();
  auto ask = [&app, slot, label = window.label]() -> Result<void> {
    return app.windows().snapshot(label, [slot](Result<std::string> png) {
      std::lock_guard lock(slot->mutex);
      if (!slot->sender) return;
      slot->sender->set_value(checked_picture(std::move(png)));
      slot->sender.reset();
    });
  };
  auto asked = co_await shell::on_main(app.loop(), ask);
  if (!asked) co_return fail(asked.error());

  auto wait = [picture = std::move(picture), slot, snapshot_limit]() mutable -> Result<std::string> {
    if (picture.wait_for(snapshot_limit) != std::future_status::ready) {
      std::lock_guard lock(slot->mutex);
      if (slot->sender) {
        slot->sender.reset();  // a late snapshot finds nobody listening
        return fail("Window image capture timed out");
      }
    }
    try {
      return picture.get();
    } catch (const std::future_error&) {
      return fail("Window image capture was cancelled");
    }
  };
  auto png = co_await app.runtime().spawn_blocking(std::move(wait));
  if (!png) co_return fail(png.error());
  auto& dialog = app.state<shell::SaveDialog>();
  auto save = [&dialog, png = std::move(*png)] {
    return save_with_dialog(dialog, {"Quillora-window.png", "PNG", {"png"}}, png);
  };
  auto saved = co_await app.runtime().spawn_blocking(std::move(save));
  co_return saved;
}

}  // namespace quillora::exporting
