#include "capture/screen_tasks.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "base/base64.h"
#include "base/image.h"
#include "base/utf8.h"
#include "overlay/capture_protection.h"
#include "overlay/window_manager.h"

namespace quillora::capture {
namespace {

std::string picker_label(std::size_t index) { return std::string(kPickerPrefix) + std::to_string(index); }

using shell::physical_origin;
using shell::physical_size;

// Main thread: every picker goes (destroyed, no close request), with the pictures, and the
// application that was in front gets the focus back.
void close_pickers(shell::App& app) {
  auto& state = app.state<CaptureState>();
  for (const auto& label : app.windows().window_labels()) {
    if (label.starts_with(kPickerPrefix)) app.windows().destroy(label);
  }
  {
    std::lock_guard lock(state.pictures_mutex);
    state.pictures.clear();
  }
  state.overlays_open = false;
  std::optional<int> front;
  {
    std::lock_guard lock(state.front_mutex);
    front = std::exchange(state.previous_front, std::nullopt);
  }
  if (front) app.desktop().activate_process(*front);
}

// Main thread: keeps the overlay out of the shot when protection is off; answers whether it had to.
bool engage_temp_protection(shell::App& app) {
  if (overlay::CONTENT_PROTECTED.load() || !app.windows().has_window(overlay::kMainLabel)) return false;
  if (auto on = app.windows().set_content_protected(overlay::kMainLabel, true); !on) {
    std::fprintf(stderr, "T14b: failed to enable temp content protection: %s\n", on.error().c_str());
    return false;
  }
  return true;
}

void release_temp_protection(shell::App& app) {
  if (auto off = app.windows().set_content_protected(overlay::kMainLabel, false); !off) {
    std::fprintf(stderr, "T14b: failed to restore content protection: %s\n", off.error().c_str());
  }
}

// Photographs one display (our windows are kept out of it by keep_out_of_shot).
shell::Task<Result<base::RgbaImage>> shoot(shell::App& app, shell::Monitor monitor) {
  auto photograph = [&app, monitor] {
    return app.desktop().capture_screen(physical_origin(monitor), physical_size(monitor));
  };
  auto picture = co_await shell::on_main(app.loop(), photograph);
  co_return picture;
}

// What keeps our own windows out of the photographs, undone after them: the
// overlay's borrowed protection, and where that cannot work (X11) our windows withdrawn.
struct ShotGuard {
  bool protection_borrowed = false;
  std::vector<std::string> withdrawn;
};

shell::Task<ShotGuard> keep_out_of_shot(shell::App& app) {
  auto engage = [&app] { return ShotGuard{engage_temp_protection(app), app.windows().withdraw_for_capture()}; };
  auto guard = co_await shell::on_main(app.loop(), engage);
  if (guard.protection_borrowed || !guard.withdrawn.empty()) {
    co_await shell::sleep_for(app.state<CaptureState>().timings.protection_settle);
  }
  co_return guard;
}

shell::Task<void> put_back_after_shot(shell::App& app, const ShotGuard& guard) {
  auto release = [&app, &guard] {
    if (guard.protection_borrowed) release_temp_protection(app);
    app.windows().restore_withdrawn(guard.withdrawn);
  };
  co_await shell::on_main(app.loop(), release);
}

// The displays photographed in order with our windows kept out; the first
// failure ends it, and its error names the display's place in the list.
struct Photographs {
  std::vector<base::RgbaImage> pictures;
  std::optional<std::pair<std::size_t, std::string>> failure;
};

shell::Task<Photographs> photograph(shell::App& app, std::vector<shell::Monitor> displays) {
  auto keeping_out = keep_out_of_shot(app);
  auto guard = co_await std::move(keeping_out);
  Photographs taken;
  for (std::size_t i = 0; i < displays.size() && !taken.failure; ++i) {
    auto shot = shoot(app, displays[i]);
    auto picture = co_await std::move(shot);
    if (picture) {
      taken.pictures.push_back(std::move(*picture));
    } else {
      taken.failure.emplace(i, picture.error());
    }
  }
  auto putting_back = put_back_after_shot(app, guard);
  co_await std::move(putting_back);
  co_return taken;
}

shell::Task<Result<void>> deliver(shell::App& app, base::RgbaImage picture, std::optional<SelectionCoords> selection,
                                  std::string comment, std::string style, bool collect) {
  auto encode = [picture = std::move(picture), selection]() -> Result<std::string> {
    auto cut =
        selection ? base::crop(picture, selection->x, selection->y, selection->width, selection->height) : picture;
    return encode_shot(cut);
  };
  auto image = co_await app.runtime().spawn_blocking(std::move(encode));
  if (!image) co_return fail(image.error());
  app.events().emit_to(overlay::kMainLabel, kScreenTaskCapturedEvent,
                       json{{"image", *image}, {"comment", comment}, {"style", style}, {"collect", collect}});
  co_return Result<void>{};
}

shell::WindowOptions picker_options(std::size_t index, const shell::Monitor& monitor) {
  return shell::WindowOptions{.label = picker_label(index),
                              .route = "/",
                              .title = "Screen Capture",
                              .width = monitor.width,
                              .height = monitor.height,
                              .visible = false,
                              .decorated = false,
                              .transparent = true,
                              .resizable = false,
                              .composited = true};
}

// Replaces the pickers with one per display, the primary one focused.
shell::Task<Result<void>> open_pickers(shell::App& app, std::vector<shell::Monitor> monitors) {
  auto& state = app.state<CaptureState>();
  auto destroy_pickers = [&app] {
    for (const auto& label : app.windows().window_labels()) {
      if (label.starts_with(kPickerPrefix)) app.windows().destroy(label);
    }
  };
  co_await shell::on_main(app.loop(), destroy_pickers);
  std::optional<std::string> primary;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto create = [&app, i, monitor = monitors[i]]() -> Result<void> {
      QUILLORA_TRY(app.windows().create_window(picker_options(i, monitor)));
      auto label = picker_label(i);
      app.windows().set_close_handler(label, [] {});  // pickers close only through the interface
      (void)app.windows().set_outer_position(label, physical_origin(monitor));
      (void)app.windows().set_content_protected(label, true);
      return {};
    };
    auto created = co_await shell::on_main(app.loop(), create);
    if (!created) {
      state.overlays_open = false;
      co_return fail("Failed to create overlay window " + std::to_string(i) + ": " + created.error());
    }
    co_await shell::sleep_for(state.timings.picker_settle);
    bool is_primary = monitors[i].primary;
    auto show = [&app, label = picker_label(i), is_primary] {
      (void)app.windows().show(label);
      (void)app.windows().set_level(label, shell::WindowLevel::Floating);
      if (is_primary) (void)app.windows().focus(label);
    };
    co_await shell::on_main(app.loop(), show);
    if (is_primary && !primary) primary = picker_label(i);
  }
  co_await shell::sleep_for(state.timings.picker_settle);
  if (primary) {
    auto refocus = [&app, label = *primary] { (void)app.windows().focus(label); };
    co_await shell::on_main(app.loop(), refocus);
  }
  co_return Result<void>{};
}

}  // namespace

Result<std::string> encode_shot(const base::RgbaImage& picture) {
  base::RgbaImage sized = picture;
  int longer = std::max(picture.width, picture.height);
  if (longer > kLongestSide) {
    double factor = static_cast<double>(kLongestSide) / longer;
    int width = std::max(1, static_cast<int>(std::round(picture.width * factor)));
    int height = std::max(1, static_cast<int>(std::round(picture.height * factor)));
    auto scaled = base::resize_catmull_rom(picture, width, height);
    if (!scaled) return fail("Failed to encode screenshot: " + scaled.error());
    sized = std::move(*scaled);
  }
  auto jpeg = base::encode_jpeg(sized, 90);
  if (!jpeg) return fail("Failed to encode screenshot: " + jpeg.error());
  return "data:image/jpeg;base64," + base::base64_encode(*jpeg);
}

std::string cut_comment(std::string_view comment) { return base::first_characters(comment, kCommentCharacters); }

Result<void> close_overlay_window(shell::App& app) {
  close_pickers(app);
  return {};
}

shell::Task<Result<void>> start_screen_task(shell::App& app) {
  auto& state = app.state<CaptureState>();
  auto front = [&app] { return app.desktop().frontmost_process(); };
  auto in_front = co_await shell::on_main(app.loop(), front);
  {
    std::lock_guard lock(state.front_mutex);
    state.previous_front = in_front && *in_front != getpid() ? in_front : std::nullopt;
  }
  auto list = [&app] { return app.desktop().monitors(); };
  auto monitors = co_await shell::on_main(app.loop(), list);
  if (monitors.empty()) co_return fail("No monitors found");
  if (state.overlays_open) {
    auto close = [&app] { close_pickers(app); };
    co_await shell::on_main(app.loop(), close);
  }
  state.overlays_open = true;

  auto photographing = photograph(app, monitors);
  auto taken = co_await std::move(photographing);
  if (taken.failure) {
    state.overlays_open = false;
    co_return fail("Failed to capture monitor " + std::to_string(taken.failure->first) + ": " + taken.failure->second);
  }
  std::map<std::uint32_t, base::RgbaImage> pictures;
  for (std::size_t i = 0; i < taken.pictures.size(); ++i) {
    pictures.emplace(static_cast<std::uint32_t>(i), std::move(taken.pictures[i]));
  }
  {
    std::lock_guard lock(state.pictures_mutex);
    state.pictures = std::move(pictures);
  }

  auto opening = open_pickers(app, std::move(monitors));
  auto opened = co_await std::move(opening);
  co_return opened;
}

shell::Task<Result<void>> finish_screen_task(shell::App& app, std::optional<SelectionCoords> coords,
                                             std::uint32_t monitor_index, std::string comment, std::string style,
                                             std::optional<bool> collect) {
  auto& state = app.state<CaptureState>();
  std::optional<base::RgbaImage> picture;
  {
    std::lock_guard lock(state.pictures_mutex);
    if (auto it = state.pictures.find(monitor_index); it != state.pictures.end()) picture = std::move(it->second);
  }
  auto close = [&app] { close_pickers(app); };
  co_await shell::on_main(app.loop(), close);
  if (!picture) co_return fail("No captured image found for monitor " + std::to_string(monitor_index));
  {
    std::lock_guard lock(state.last_mutex);
    state.last_region = LastRegion{style, monitor_index, static_cast<std::uint32_t>(picture->width),
                                   static_cast<std::uint32_t>(picture->height), coords};
  }
  auto delivery = deliver(app, std::move(*picture), coords, cut_comment(comment), style, collect.value_or(false));
  auto delivered = co_await std::move(delivery);
  co_return delivered;
}

shell::Task<Result<void>> repeat_screen_task(shell::App& app, std::optional<bool> collect) {
  auto& state = app.state<CaptureState>();
  std::optional<LastRegion> last;
  {
    std::lock_guard lock(state.last_mutex);
    last = state.last_region;
  }
  if (!last) co_return fail("no_previous_region");
  auto list = [&app] { return app.desktop().monitors(); };
  auto monitors = co_await shell::on_main(app.loop(), list);
  if (last->display >= monitors.size()) co_return fail("display_changed");
  auto photographing = photograph(app, {monitors[last->display]});
  auto taken = co_await std::move(photographing);
  if (taken.failure) co_return fail("Failed to capture monitor: " + taken.failure->second);
  auto picture = std::move(taken.pictures.front());
  if (static_cast<std::uint32_t>(picture.width) != last->width ||
      static_cast<std::uint32_t>(picture.height) != last->height) {
    co_return fail("display_changed");
  }
  auto delivery = deliver(app, std::move(picture), last->selection, "", last->style, collect.value_or(false));
  auto delivered = co_await std::move(delivery);
  co_return delivered;
}

}  // namespace quillora::capture

namespace quillora::shell {

std::optional<capture::SelectionCoords> ArgType<capture::SelectionCoords>::decode(const json& value) {
  if (!value.is_object()) return std::nullopt;
  capture::SelectionCoords coords;
  for (auto [key, field] :
       {std::pair{"x", &coords.x}, {"y", &coords.y}, {"width", &coords.width}, {"height", &coords.height}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    *field = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return coords;
}

}  // namespace quillora::shell
