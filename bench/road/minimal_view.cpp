// The smallest GTK + WebKitGTK program that shows one web view: the yardstick
// the app's memory and start-up are measured against. It shows a small page,
// prints the wall-clock time of its first paint (as the page's own paint timing
// has it) and stays open until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; font: 14px sans-serif; background: #202230; color: #eee; }
  p { padding: 12px 16px; }
</style></head><body><p>One web view.</p></body></html>)";

// The page's first paint in milliseconds since the epoch, or 0 while it has not painted.
constexpr const char* kFirstPaint =
    "(() => { const [paint] = performance.getEntriesByType('paint');"
    " return paint ? performance.timeOrigin + paint.startTime : 0; })()";

void ask_first_paint(WebKitWebView* view);

void on_first_paint(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  double painted = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  if (painted > 0) {
    std::printf("first-paint %.0f\n", painted);
    std::fflush(stdout);
    return;
  }
  g_timeout_add(
      10,
      [](gpointer data) {
        ask_first_paint(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      view);
}

void ask_first_paint(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, kFirstPaint, -1, nullptr, nullptr, nullptr, on_first_paint, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) ask_first_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 120);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
