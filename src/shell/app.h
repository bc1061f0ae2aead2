// The application handle that commands, services and background tasks receive:
// the main loop, windows, the desktop around them, tray, runtime, events and the state registry.
#pragma once

#include <atomic>
#include <functional>

#include "shell/desktop.h"
#include "shell/events.h"
#include "shell/main_loop.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window_backend.h"

namespace quillora::shell {

// Application-level events the shell hands to the application after its own handling.
enum class RunEvent {
  Reopen,  // the user asked for the already running application again
};

class App {
 public:
  App(MainLoop& loop, WindowBackend& windows, Desktop& desktop, TrayBackend& tray, Runtime& runtime)
      : loop_(loop), windows_(windows), desktop_(desktop), tray_(tray), runtime_(runtime), events_(loop, windows) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  MainLoop& loop() { return loop_; }
  WindowBackend& windows() { return windows_; }
  Desktop& desktop() { return desktop_; }
  TrayBackend& tray() { return tray_; }
  Runtime& runtime() { return runtime_; }
  Events& events() { return events_; }
  StateRegistry& states() { return states_; }

  template <class T>
  T& state() const {
    return states_.get<T>();
  }

  void run_on_main(std::move_only_function<void()> closure) { loop_.post(std::move(closure)); }
  void exit(int status) { loop_.quit(status); }
  // Ends the program so that the launch starts it again (after an update).
  void restart() {
    restart_requested_ = true;
    loop_.quit(0);
  }
  bool restart_requested() const { return restart_requested_; }

  void set_run_event_handler(std::function<void(App&, RunEvent)> handler) { run_event_handler_ = std::move(handler); }
  void deliver(RunEvent event) {
    if (run_event_handler_) run_event_handler_(*this, event);
  }

 private:
  MainLoop& loop_;
  WindowBackend& windows_;
  Desktop& desktop_;
  TrayBackend& tray_;
  Runtime& runtime_;
  Events events_;
  StateRegistry states_;
  std::function<void(App&, RunEvent)> run_event_handler_;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace quillora::shell
