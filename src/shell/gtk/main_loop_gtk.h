// The GTK main loop (GLib's default main context).
#pragma once

#include <glib.h>

#include <thread>

#include "shell/main_loop.h"

namespace quillora::shell::gtk {

class GtkMainLoop final : public MainLoop {
 public:
  GtkMainLoop();
  ~GtkMainLoop() override;

  void post(std::move_only_function<void()> closure) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == owner_; }
  int run() override;
  void quit(int status) override;

 private:
  // The constructing thread counts as the main thread, so construct the loop there.
  std::thread::id owner_;
  GMainLoop* loop_;
  // Set by quit's closure on the loop's thread before run returns it.
  int status_ = 0;
};

}  // namespace quillora::shell::gtk
