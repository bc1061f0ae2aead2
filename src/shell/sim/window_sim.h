// In-memory windows for tests: they record what was done to them and the
// scripts evaluated in them, and let a test send channel requests as a page would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/window_backend.h"

namespace quillora::shell::sim {

struct SimWindow {
  WindowOptions options;
  bool visible = false;
  std::vector<std::string> scripts;  // evaluated in the page, in order
};

class SimWindowBackend final : public WindowBackend {
 public:
  explicit SimWindowBackend(std::vector<Monitor> monitors = {{"SIM-1", 0, 0, 1920, 1080, 1.0, true}})
      : monitors_(std::move(monitors)) {}

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<std::string> title(std::string_view label) const override;
  void destroy(std::string_view label) override;
  void evaluate_script(std::string_view label, std::string script) override;
  std::vector<Monitor> monitors() const override { return monitors_; }

  // As the page of window `label` would: posts a request; the answer goes to `reply`.
  void send(const std::string& label, std::string request, Replier reply);
  const SimWindow* window(std::string_view label) const;
  // Makes the next create_window fail with this text.
  void fail_next_create(std::string error) { next_create_error_ = std::move(error); }

 private:
  MessageHandler handler_;
  std::map<std::string, SimWindow, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  std::string next_create_error_;
};

}  // namespace quillora::shell::sim
