// The window system behind a small interface: real GTK/WebKitGTK windows in
// shell/gtk, in-memory windows in shell/sim. Every method runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace quillora::shell {

struct WindowOptions {
  std::string label;
  std::string route = "/";  // the interface route the page opens at
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool decorated = true;
  bool transparent = false;
  bool resizable = true;
};

struct Monitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
  bool primary = false;
};

// Answers one channel request with the JSON text of {ok, value|error}; called once, on the main thread.
using Replier = std::move_only_function<void(std::string answer_json)>;

// Receives one channel request: the label of the view it came from (set by the
// backend, never by the page) and the request text.
using MessageHandler = std::function<void(const std::string& label, std::string request, Replier reply)>;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual void set_message_handler(MessageHandler handler) = 0;

  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<std::string> title(std::string_view label) const = 0;
  virtual void destroy(std::string_view label) = 0;

  // Runs a script in the window's page (events travel this way).
  virtual void evaluate_script(std::string_view label, std::string script) = 0;

  virtual std::vector<Monitor> monitors() const = 0;
};

}  // namespace quillora::shell
