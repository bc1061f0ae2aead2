// What the window backend needs from the X server beyond GTK: global pointer
// events (XInput2 raw events, delivered wherever the pointer is), notice of
// restacking and focus changes, whether the active window is full-screen,
// focusing unmanaged windows, and reading the screen's pixels. It keeps its own
// connection, watched by the GLib main loop. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/window_backend.h"

typedef struct _XDisplay Display;

namespace quillora::shell::gtk {

class X11Desktop {
 public:
  // Nothing when there is no X display (or it lacks XInput 2.2).
  static std::unique_ptr<X11Desktop> open();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // Pointer events are delivered to the handler while watching is on.
  void set_pointer_handler(std::function<void(PointerEvent)> handler) { pointer_handler_ = std::move(handler); }
  void watch_pointer(bool on);
  // Called after the window manager restacked windows or moved the focus.
  void set_stacking_handler(std::function<void()> handler) { stacking_handler_ = std::move(handler); }

  // Key grabs on the root window (system-wide hotkeys). The handler hears every
  // press and release of a grabbed key with the modifier state (lock bits removed).
  void set_key_handler(std::function<void(unsigned keycode, unsigned modifiers, bool pressed)> handler) {
    key_handler_ = std::move(handler);
  }
  // 0 when the keysym has no key on this keyboard.
  unsigned keycode_for(const std::string& keysym_name);
  // Grabs the key with every combination of Caps Lock and Num Lock; "already registered" when another client holds it.
  Result<void> grab_key(unsigned keycode, unsigned modifiers);
  void ungrab_key(unsigned keycode, unsigned modifiers);

  bool active_window_is_fullscreen();
  // The process (_NET_WM_PID) of the active window, and asking the window manager to activate a process's window.
  std::optional<int> active_process();
  void activate_process(int pid);
  // Gives an unmanaged (override-redirect) window the keyboard focus.
  Result<void> focus(unsigned long window);
  Result<base::RgbaImage> capture(PhysicalPosition origin, PhysicalSize size);

 private:
  explicit X11Desktop(Display* display, int xi_opcode);
  static int on_readable(int fd, unsigned condition, void* self);
  void drain();

  Display* display_;
  int xi_opcode_;
  unsigned source_ = 0;
  unsigned idle_ = 0;
  bool left_down_ = false;
  unsigned long stacking_atom_ = 0;
  unsigned long active_atom_ = 0;
  std::function<void(PointerEvent)> pointer_handler_;
  std::function<void()> stacking_handler_;
  std::function<void(unsigned, unsigned, bool)> key_handler_;
};

}  // namespace quillora::shell::gtk
