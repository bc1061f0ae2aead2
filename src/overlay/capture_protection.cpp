#include "overlay/capture_protection.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "base/image.h"
#include "overlay/window_manager.h"
#include "shell/services.h"
#include "status_tray/status_tray.h"

namespace quillora::overlay {
namespace {

// How the self-test reads the screen: the X server's own pixels, no external tool.
constexpr const char* kSelftestMethod = "x11-getimage";

struct Preset {
  std::string_view name;
  std::string_view title;
};
constexpr std::array<Preset, 6> kDisguises{{{"plain", "Window"},
                                            {"docs", "Documents"},
                                            {"notion", "Notion"},
                                            {"vscode", "Visual Studio Code"},
                                            {"chrome", "Google Chrome"},
                                            {"slack", "Slack"}}};

struct Verdict {
  const char* status;
  const char* reason = nullptr;
};

struct Pixel {
  std::uint8_t red, green, blue, alpha;
};

constexpr std::string_view kOutsideMainDisplay = "window centre is outside the main display";

// Why a shot that could not be sampled proves nothing: the panel on a display the test does not photograph, or no shot.
Verdict unsampled(const std::string& error) {
  return {"inconclusive", error == kOutsideMainDisplay ? "other_display" : "capture_failed"};
}

std::filesystem::path selftest_file() {
  return std::filesystem::temp_directory_path() / ("quillora-selftest-" + std::to_string(getpid()) + ".png");
}

// The primary monitor's pixels, in physical coordinates. Main thread.
struct Shot {
  shell::PhysicalPosition origin;
  base::RgbaImage image;
};

Result<Shot> photograph_main_display(shell::Desktop& desktop) {
  for (const auto& monitor : desktop.monitors()) {
    if (!monitor.primary) continue;
    auto origin = shell::physical_origin(monitor);
    QUILLORA_TRY_ASSIGN(image, desktop.capture_screen(origin, shell::physical_size(monitor)));
    return Shot{origin, std::move(image)};
  }
  return fail("no main display");
}

// Goes through a PNG file as a screenshot tool would hand it over, and reads one pixel.
Result<Pixel> pixel_from_file(const Shot& shot, shell::PhysicalPosition point) {
  auto file = selftest_file();
  if (auto written = base::write_png(file, shot.image); !written) return fail("screenshot: " + written.error());
  auto decoded = base::read_png(file);
  if (!decoded) return fail("decode: " + decoded.error());
  int x = point.x - shot.origin.x;
  int y = point.y - shot.origin.y;
  if (x < 0 || y < 0 || x >= decoded->width || y >= decoded->height) {
    return fail(std::string(kOutsideMainDisplay));
  }
  const auto* p = &decoded->pixels[(static_cast<std::size_t>(y) * decoded->width + x) * 4];
  return Pixel{p[0], p[1], p[2], p[3]};
}

shell::Task<Result<Pixel>> sample_pixel(shell::App& app, shell::PhysicalPosition point) {
  auto photograph = [&app] { return photograph_main_display(app.desktop()); };
  auto shot = co_await shell::on_main(app.loop(), photograph);
  if (!shot) co_return fail("screenshot: " + shot.error());
  auto read = [shot = std::move(*shot), point] { return pixel_from_file(shot, point); };
  auto pixel = co_await app.runtime().spawn_blocking(std::move(read));
  co_return pixel;
}

shell::Task<Result<void>> switch_protection(shell::App& app, bool enabled) {
  auto apply = [&app, enabled] { return apply_content_protection(app, enabled); };
  auto applied = co_await shell::on_main(app.loop(), apply);
  co_return applied;
}

// The control shot (protection off: the pattern must show) and the test shot (protection on).
shell::Task<Result<Verdict>> take_shots(shell::App& app, shell::PhysicalPosition centre, SelftestTimings timings) {
  auto off = co_await switch_protection(app, false);
  if (!off) co_return fail(off.error());
  co_await shell::sleep_for(timings.settle);
  auto control = co_await sample_pixel(app, centre);
  if (!control) co_return unsampled(control.error());
  if (!is_test_pattern(control->red, control->green, control->blue)) {
    co_return Verdict{"inconclusive", "control_not_visible"};
  }
  auto on = co_await switch_protection(app, true);
  if (!on) co_return fail(on.error());
  co_await shell::sleep_for(timings.settle);
  auto test = co_await sample_pixel(app, centre);
  if (!test) co_return unsampled(test.error());
  co_return is_test_pattern(test->red, test->green, test->blue) ? Verdict{"captured"} : Verdict{"hidden"};
}

Result<shell::PhysicalPosition> overlay_centre(shell::WindowBackend& windows) {
  if (!windows.has_window(kMainLabel)) return fail("main window not found");
  QUILLORA_TRY_ASSIGN(position, windows.outer_position(kMainLabel));
  QUILLORA_TRY_ASSIGN(size, windows.outer_size(kMainLabel));
  return shell::PhysicalPosition{std::max(position.x, 0) + size.width / 2, std::max(position.y, 0) + size.height / 2};
}

}  // namespace

Result<void> apply_content_protection(shell::App& app, bool enabled) {
  auto& windows = app.windows();
  if (!windows.has_window(kMainLabel)) return fail("main window not found");
  bool previous = CONTENT_PROTECTED.load();
  QUILLORA_TRY(windows.set_content_protected(kMainLabel, enabled));
  if (auto synced = status_tray::sync(app, enabled); !synced) {
    if (auto restored = windows.set_content_protected(kMainLabel, previous); !restored) {
      std::fprintf(stderr, "Could not restore window protection after tray failure: %s\n", restored.error().c_str());
    }
    return fail(synced.error());
  }
  CONTENT_PROTECTED.store(enabled);
  app.events().emit(kContentProtectionChangedEvent, json{{"enabled", enabled}});
  return {};
}

void apply_sharing_type_none(shell::App& app, std::string_view label) {
  app.run_on_main([&app, label = std::string(label)] {
    if (auto excluded = app.windows().exclude_from_capture(label); !excluded) {
      std::fprintf(stderr, "overlay: capture exclusion unavailable for '%s' window: %s\n", label.c_str(),
                   excluded.error().c_str());
      return;
    }
    std::fprintf(stderr, "overlay: capture exclusion applied to '%s' window (screen-capture exclusion)\n",
                 label.c_str());
  });
}

std::optional<std::string> disguise_title(std::string_view preset) {
  for (const auto& disguise : kDisguises) {
    if (disguise.name == preset) return std::string(disguise.title);
  }
  return std::nullopt;
}

bool is_test_pattern(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return red >= 201 && blue >= 201 && green < 80;
}

bool get_content_protected() { return CONTENT_PROTECTED.load(); }

Result<void> set_content_protected(shell::App& app, bool enabled) { return apply_content_protection(app, enabled); }

Result<void> set_window_disguise(shell::App& app, std::string preset) {
  auto title = disguise_title(preset);
  if (!title) return fail("Unknown disguise preset: " + preset);
  int retitled = 0;
  for (std::string_view label : {kMainLabel, kDashboardLabel}) {
    if (!app.windows().has_window(label)) continue;
    if (auto set = app.windows().set_title(label, *title); !set) {
      return fail("set_title('" + *title + "') failed on '" + std::string(label) + "': " + set.error());
    }
    ++retitled;
  }
  std::fprintf(stderr, "disguise: preset '%s' -> window title '%s' applied to %d window(s)\n", preset.c_str(),
               title->c_str(), retitled);
  return {};
}

shell::Task<Result<json>> run_stealth_selftest(shell::App& app) {
  auto result = co_await run_stealth_selftest_with(app, SelftestTimings{});
  co_return result;
}

shell::Task<Result<json>> run_stealth_selftest_with(shell::App& app, SelftestTimings timings) {
  auto checked_at = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto answer = [&](Verdict verdict) {
    return json{{"status", verdict.status},
                {"reason", verdict.reason ? json(verdict.reason) : json(nullptr)},
                {"os_version", shell::os_version()},
                {"method", kSelftestMethod},
                {"checked_at", checked_at}};
  };
  auto permitted = [&app] { return app.desktop().screen_capture_permitted(); };
  bool may_capture = co_await shell::on_main(app.loop(), permitted);
  if (!may_capture) co_return answer({"inconclusive", "no_permission"});
  auto locate = [&app] { return overlay_centre(app.windows()); };
  auto centre = co_await shell::on_main(app.loop(), locate);
  if (!centre) co_return fail(centre.error());

  bool previous = CONTENT_PROTECTED.load();
  app.events().emit(kStealthSelftestPatternEvent, json{{"on", true}});
  co_await shell::sleep_for(timings.pattern_paint);
  auto verdict = co_await take_shots(app, *centre, timings);

  auto restored = co_await switch_protection(app, previous);
  (void)restored;
  app.events().emit(kStealthSelftestPatternEvent, json{{"on", false}});
  std::error_code ignored;
  std::filesystem::remove(selftest_file(), ignored);
  if (!verdict) co_return fail(verdict.error());
  co_return answer(*verdict);
}

Result<void> open_screen_recording_settings() {
  // The desktop's screen-sharing settings, where the desktop has them.
  auto opened = shell::spawn_detached({"gnome-control-center", "sharing"});
  if (!opened) return fail("open settings: " + opened.error());
  return {};
}

}  // namespace quillora::overlay
