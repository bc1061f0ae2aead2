/*
 * Asks for a save path from a worker thread while the dialog lives on the main thread. save_file
 * posts the dialog's construction and blocks on a future; on_response fulfils the promise behind
 * it and so wakes the caller. Any response other than accept yields an empty optional, which is an
 * answer and not an error.
 */
#include "shell/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <future>

namespace quillora::shell::gtk {
namespace {

using Answer = std::optional<std::filesystem::path>;

struct Pending {
  std::promise<Answer> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Answer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->answer.set_value(std::move(chosen));
  // Allocated in save_file and owned by the dialog's response from then on. The waiting future
  // keeps the result alive by itself, so the promise can go.
  delete pending;
}

}  // namespace

Result<std::optional<std::filesystem::path>> GtkSaveDialog::save_file(const SaveFileRequest& request) {
  // The posted closure could not run while its own thread sat in get(), so waiting here would
  // deadlock.
  if (loop_.on_main_thread()) return fail("the save dialog cannot wait on the main thread");
  auto* pending = new Pending;
  auto answer = pending->answer.get_future();
  loop_.post([request, pending] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const auto& extension : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  return answer.get();
}

}  // namespace quillora::shell::gtk
