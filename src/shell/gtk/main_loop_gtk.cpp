/*
 * Runs posted closures one at a time on GLib's default main context; quit is itself a posted
 * closure.
 */
#include "shell/gtk/main_loop_gtk.h"

namespace quillora::shell::gtk {

GtkMainLoop::GtkMainLoop() : owner_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkMainLoop::~GtkMainLoop() { g_main_loop_unref(loop_); }

void GtkMainLoop::post(std::move_only_function<void()> closure) {
  using Closure = std::move_only_function<void()>;
  // The destroy callback frees the closure whether it ran or its source was dropped.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Closure*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Closure(std::move(closure)), [](gpointer data) { delete static_cast<Closure*>(data); });
}

int GtkMainLoop::run() {
  g_main_loop_run(loop_);
  return status_;
}

void GtkMainLoop::quit(int status) {
  // Posting lets a quit requested before run still take effect.
  post([this, status] {
    status_ = status;
    g_main_loop_quit(loop_);
  });
}

}  // namespace quillora::shell::gtk
