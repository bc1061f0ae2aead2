// In-memory windows for tests: they record what was done to them and the
// scripts evaluated in them, let a test send channel requests as a page would,
// and make chosen operations fail. They open at the scale of the desktop's
// primary monitor.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/sim/desktop_sim.h"
#include "shell/sim/failures_sim.h"
#include "shell/window_backend.h"

namespace quillora::shell::sim {

struct SimWindow {
  WindowOptions options;
  std::string title;
  bool visible = false;
  LogicalRect frame;
  std::vector<LogicalRect> frames;  // every frame the window was given, in order
  double scale = 1.0;
  bool panel = false;
  std::function<void(bool)> focus_listener;
  WindowLevel level = WindowLevel::Normal;
  int front_orders = 0;
  bool content_protected = false;
  int capture_exclusions = 0;
  std::vector<bool> ignore_switches;  // every ignore-cursor-events switch, in order
  std::function<void()> close_handler;
  std::vector<std::string> scripts;  // evaluated in the page, in order
};

class SimWindowBackend final : public WindowBackend, public InjectedFailures {
 public:
  explicit SimWindowBackend(const SimDesktop& desktop) : desktop_(desktop) {}

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<std::string> title(std::string_view label) const override;
  Result<void> set_title(std::string_view label, const std::string& title) override;
  void destroy(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<void> set_outer_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_inner_size(std::string_view label, double width, double height) override;
  Result<LogicalRect> frame(std::string_view label) const override;
  Result<void> set_frame(std::string_view label, LogicalRect frame) override;
  Result<void> make_panel(std::string_view label, std::function<void(bool)> focus_listener) override;
  Result<void> set_level(std::string_view label, WindowLevel level) override;
  Result<void> order_front(std::string_view label) override;
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  void set_close_handler(std::string_view label, std::function<void()> handler) override;
  Result<void> set_content_protected(std::string_view label, bool enabled) override;
  Result<void> exclude_from_capture(std::string_view label) override;
  Result<void> set_activation_policy(ActivationPolicy policy) override;
  std::vector<std::string> withdraw_for_capture() override;
  void restore_withdrawn(const std::vector<std::string>& labels) override;
  Result<void> snapshot(std::string_view label, std::function<void(Result<std::string>)> done) override;
  void evaluate_script(std::string_view label, std::string script) override;

  // As the page of window `label` would: posts a request; the answer goes to `reply`.
  void send(const std::string& label, std::string request, Replier reply);
  const SimWindow* window(std::string_view label) const;
  SimWindow* window(std::string_view label);
  // As the user would: asks the window to close.
  void request_close(std::string_view label);
  // As the desktop would: the window gains or loses the keyboard focus.
  void set_focused(std::string_view label, bool focused);
  ActivationPolicy activation_policy() const { return activation_policy_; }
  // Whether content protection keeps windows out of captures (as on macOS); without it (as on X11) windows are
  // withdrawn.
  bool capture_exclusion = true;
  // What the next snapshots answer; nothing = they never complete.
  std::optional<Result<std::string>> snapshot_answer;

 private:
  Result<SimWindow*> find(std::string_view label, const std::string& operation);
  Result<const SimWindow*> find(std::string_view label, const std::string& operation) const;

  const SimDesktop& desktop_;
  MessageHandler handler_;
  std::map<std::string, SimWindow, std::less<>> windows_;
  ActivationPolicy activation_policy_ = ActivationPolicy::Regular;
};

}  // namespace quillora::shell::sim
