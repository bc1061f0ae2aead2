#include "shell/sim/window_sim.h"

#include <utility>

namespace quillora::shell::sim {

Result<void> SimWindowBackend::create_window(const WindowOptions& options) {
  if (!next_create_error_.empty()) return fail(std::exchange(next_create_error_, {}));
  if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
  windows_.emplace(options.label, SimWindow{options, options.visible, {}});
  return {};
}

bool SimWindowBackend::has_window(std::string_view label) const { return windows_.contains(label); }

std::vector<std::string> SimWindowBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<void> SimWindowBackend::show(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  it->second.visible = true;
  return {};
}

Result<void> SimWindowBackend::hide(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  it->second.visible = false;
  return {};
}

Result<bool> SimWindowBackend::is_visible(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  return it->second.visible;
}

Result<std::string> SimWindowBackend::title(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  return it->second.options.title;
}

void SimWindowBackend::destroy(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void SimWindowBackend::evaluate_script(std::string_view label, std::string script) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.scripts.push_back(std::move(script));
}

void SimWindowBackend::send(const std::string& label, std::string request, Replier reply) {
  if (handler_) handler_(label, std::move(request), std::move(reply));
}

const SimWindow* SimWindowBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

}  // namespace quillora::shell::sim
