// Native → interface events. The page's dispatcher delivers each one to the
// listeners of its name. Callable from any thread; delivery happens on the main thread.
#pragma once

#include "base/json.h"

#include <string>
#include <string_view>

#include "shell/main_loop.h"
#include "shell/window_backend.h"

namespace quillora::shell {

class Events {
 public:
  Events(MainLoop& loop, WindowBackend& windows) : loop_(loop), windows_(windows) {}

  // To every window.
  void emit(std::string_view event, const json& payload);
  // Only to the windows with this label.
  void emit_to(std::string_view label, std::string_view event, const json& payload);

  // The script that hands one event to a page's dispatcher.
  static std::string dispatch_script(std::string_view event, const json& payload);

 private:
  void deliver(std::string target_label, std::string script);

  MainLoop& loop_;
  WindowBackend& windows_;
};

}  // namespace quillora::shell
