/*
 * Simulates windows as records in a map keyed by label, so that a test can read back what the
 * shell did to them. Operations returning a Result use up an injected failure first and then look
 * the window up, mostly through find(). Frames are held in logical units and converted with the
 * window's scale only where physical values go in or out. Focus, close requests and incoming
 * messages are played by the test and reach the handlers the shell installed.
 */
#include "shell/sim/window_sim.h"

#include <cmath>
#include <utility>

namespace quillora::shell::sim {

// The injected failure is taken before the lookup, so it is used up even when the label is
// unknown. The pointer refers to the stored window and must not be kept past destroy().
Result<SimWindow*> SimWindowBackend::find(std::string_view label, const std::string& operation) {
  QUILLORA_TRY(take(operation));
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  return &it->second;
}

Result<const SimWindow*> SimWindowBackend::find(std::string_view label, const std::string& operation) const {
  QUILLORA_TRY(take(operation));
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  return &it->second;
}

Result<void> SimWindowBackend::create_window(const WindowOptions& options) {
  QUILLORA_TRY(take("create_window"));
  if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  SimWindow window{.options = options, .title = options.title, .visible = options.visible};
  // New windows start at the origin, with the requested size taken as logical units.
  window.frame = {0, 0, static_cast<double>(options.width), static_cast<double>(options.height)};
  for (const auto& monitor : desktop_.monitors()) {
    // The scale is that of the primary monitor; without one the window keeps its default scale.
    if (monitor.primary) window.scale = monitor.scale_factor;
  }
  windows_.emplace(options.label, std::move(window));
  return {};
}

bool SimWindowBackend::has_window(std::string_view label) const { return windows_.contains(label); }

std::vector<std::string> SimWindowBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<void> SimWindowBackend::show(std::string_view label) {
  QUILLORA_TRY_ASSIGN(window, find(label, "show"));
  window->visible = true;
  return {};
}

Result<void> SimWindowBackend::hide(std::string_view label) {
  QUILLORA_TRY_ASSIGN(window, find(label, "hide"));
  window->visible = false;
  return {};
}

Result<bool> SimWindowBackend::is_visible(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "is_visible"));
  return window->visible;
}

Result<std::string> SimWindowBackend::title(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "title"));
  return window->title;
}

Result<void> SimWindowBackend::set_title(std::string_view label, const std::string& title) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_title"));
  window->title = title;
  return {};
}

// An unknown label is ignored, and the close handler is not called: that happens only in
// request_close().
void SimWindowBackend::destroy(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

Result<void> SimWindowBackend::focus(std::string_view label) {
  QUILLORA_TRY(find(label, "focus"));
  // Focus is not stored on the window. It shows only as a call to the listener, so focusing a
  // window without one succeeds with no visible effect.
  set_focused(label, true);
  return {};
}

Result<PhysicalPosition> SimWindowBackend::outer_position(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "outer_position"));
  // Logical to physical, rounded to the nearest pixel: x = 100.5 at scale 1.5 is 150.75 and gives
  // 151, where a plain cast would give 150.
  return PhysicalPosition{static_cast<int>(std::lround(window->frame.x * window->scale)),
                          static_cast<int>(std::lround(window->frame.y * window->scale))};
}

Result<PhysicalSize> SimWindowBackend::outer_size(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "outer_size"));
  return PhysicalSize{static_cast<int>(std::lround(window->frame.width * window->scale)),
                      static_cast<int>(std::lround(window->frame.height * window->scale))};
}

Result<double> SimWindowBackend::scale_factor(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "scale_factor"));
  return window->scale;
}

Result<void> SimWindowBackend::set_outer_position(std::string_view label, PhysicalPosition position) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_outer_position"));
  LogicalRect frame = window->frame;
  // The reverse of outer_position(): a physical x of 300 at scale 2 is stored as 150.
  frame.x = position.x / window->scale;
  frame.y = position.y / window->scale;
  window->frame = frame;
  // Each change appends the complete frame, so a test can follow the sequence of moves and sizes
  // and not just the last one.
  window->frames.push_back(frame);
  return {};
}

// Width and height are already logical, so unlike set_outer_position() nothing is divided by the
// scale. The position stays as it was.
Result<void> SimWindowBackend::set_inner_size(std::string_view label, double width, double height) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_inner_size"));
  window->frame.width = width;
  window->frame.height = height;
  window->frames.push_back(window->frame);
  return {};
}

Result<LogicalRect> SimWindowBackend::frame(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(window, find(label, "frame"));
  return window->frame;
}

Result<void> SimWindowBackend::set_frame(std::string_view label, LogicalRect frame) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_frame"));
  window->frame = frame;
  window->frames.push_back(frame);
  return {};
}

// Marks the window as a panel and installs the listener that set_focused() calls; a second call
// replaces the listener.
Result<void> SimWindowBackend::make_panel(std::string_view label, std::function<void(bool)> focus_listener) {
  QUILLORA_TRY_ASSIGN(window, find(label, "make_panel"));
  window->panel = true;
  window->focus_listener = std::move(focus_listener);
  return {};
}

Result<void> SimWindowBackend::set_level(std::string_view label, WindowLevel level) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_level"));
  window->level = level;
  return {};
}

// Shows a hidden window too. The counter separates this from show(), which sets the same flag.
Result<void> SimWindowBackend::order_front(std::string_view label) {
  QUILLORA_TRY_ASSIGN(window, find(label, "order_front"));
  window->visible = true;
  ++window->front_orders;
  return {};
}

Result<void> SimWindowBackend::set_ignore_cursor_events(std::string_view label, bool ignore) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_ignore_cursor_events"));
  // Every switch is recorded in order, repeated values included, so a test can check when the
  // window let clicks through.
  window->ignore_switches.push_back(ignore);
  return {};
}

// There is no Result to carry an error, so an unknown label is silently ignored.
void SimWindowBackend::set_close_handler(std::string_view label, std::function<void()> handler) {
  if (auto* window = this->window(label)) window->close_handler = std::move(handler);
}

Result<void> SimWindowBackend::set_content_protected(std::string_view label, bool enabled) {
  QUILLORA_TRY_ASSIGN(window, find(label, "set_content_protected"));
  window->content_protected = enabled;
  return {};
}

Result<void> SimWindowBackend::exclude_from_capture(std::string_view label) {
  QUILLORA_TRY_ASSIGN(window, find(label, "exclude_from_capture"));
  // Counts the requests only; visibility is untouched.
  ++window->capture_exclusions;
  return {};
}

Result<void> SimWindowBackend::set_activation_policy(ActivationPolicy policy) {
  // The policy belongs to the whole application, so there is no window to look up.
  QUILLORA_TRY(take("set_activation_policy"));
  activation_policy_ = policy;
  return {};
}

// Hides the visible windows and returns their labels for restore_withdrawn(). When
// capture_exclusion is set, nothing is hidden and the list is empty.
std::vector<std::string> SimWindowBackend::withdraw_for_capture() {
  std::vector<std::string> withdrawn;
  if (capture_exclusion) return withdrawn;
  for (auto& [label, window] : windows_) {
    // Windows already hidden stay off the list, otherwise restoring would show them.
    if (!window.visible) continue;
    window.visible = false;
    withdrawn.push_back(label);
  }
  return withdrawn;
}

void SimWindowBackend::restore_withdrawn(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    // A window destroyed since it was withdrawn is skipped.
    if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
  }
}

// The callback runs before this returns, not later. It is not called when the lookup fails, nor
// when the test has set no answer, although the latter still returns success.
Result<void> SimWindowBackend::snapshot(std::string_view label, std::function<void(Result<std::string>)> done) {
  QUILLORA_TRY(find(label, "snapshot"));
  if (snapshot_answer) done(*snapshot_answer);
  return {};
}

// Scripts are recorded for the test and not run.
void SimWindowBackend::evaluate_script(std::string_view label, std::string script) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.scripts.push_back(std::move(script));
}

// Plays a message from the window's page. Without a handler the request is dropped and no reply is
// given.
void SimWindowBackend::send(const std::string& label, std::string request, Replier reply) {
  if (handler_) handler_(label, std::move(request), std::move(reply));
}

const SimWindow* SimWindowBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

SimWindow* SimWindowBackend::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Acts as the user closing the window. An installed close handler takes the place of the default,
// so the window stays unless that handler destroys it.
void SimWindowBackend::request_close(std::string_view label) {
  auto* window = this->window(label);
  if (!window) return;
  if (window->close_handler) {
    window->close_handler();
  } else {
    destroy(label);
  }
}

// Both focus() and a test playing a focus change come through here; unknown labels and windows
// without a listener are ignored.
void SimWindowBackend::set_focused(std::string_view label, bool focused) {
  if (auto* window = this->window(label); window && window->focus_listener) window->focus_listener(focused);
}

}  // namespace quillora::shell::sim
