// Real windows: GTK 3 top-levels, each holding a WebKitGTK web view that loads
// the interface from our asset scheme under the content policy. Views are
// locked down: navigation only within our origin, no new windows, permission
// requests denied. Panels are override-redirect X windows: unmanaged, so they
// sit on every workspace, stay out of the taskbar and never take the focus by a
// click; the backend keeps them on top itself. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/assets.h"
#include "shell/gtk/x11_desktop.h"
#include "shell/window_backend.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace quillora::shell::gtk {

struct WebViewSettings {
  std::string content_security_policy;
  std::string application_name;
  std::string application_version;
  std::string data_directory;  // web storage (local storage) lives here
  bool automation = false;     // only with --automation: lets WebDriver drive the views
  bool development = false;    // developer tools and console output
  // Hands a link the page tried to follow outside our origin to the system browser.
  std::function<void(const std::string& url)> open_external;
  // Called when the driver closes the view it was given: an automated run ends with it.
  std::function<void()> automation_ended;
};

class GtkWindowBackend final : public WindowBackend {
 public:
  // `desktop` (none without an X display) keeps panels on top after restacking and focuses them.
  GtkWindowBackend(const AssetStore& assets, WebViewSettings settings, X11Desktop* desktop);
  ~GtkWindowBackend() override;

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<std::string> title(std::string_view label) const override;
  Result<void> set_title(std::string_view label, const std::string& title) override;
  void destroy(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<void> set_outer_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_inner_size(std::string_view label, double width, double height) override;
  Result<LogicalRect> frame(std::string_view label) const override;
  Result<void> set_frame(std::string_view label, LogicalRect frame) override;
  Result<void> make_panel(std::string_view label, std::function<void(bool)> focus_listener) override;
  Result<void> set_level(std::string_view label, WindowLevel level) override;
  Result<void> order_front(std::string_view label) override;
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  void set_close_handler(std::string_view label, std::function<void()> handler) override;
  Result<void> set_content_protected(std::string_view label, bool enabled) override;
  Result<void> exclude_from_capture(std::string_view label) override;
  Result<void> set_activation_policy(ActivationPolicy policy) override;
  std::vector<std::string> withdraw_for_capture() override;
  void restore_withdrawn(const std::vector<std::string>& labels) override;
  Result<void> snapshot(std::string_view label, std::function<void(Result<std::string>)> done) override;
  void evaluate_script(std::string_view label, std::string script) override;

  struct NativeWindow;

 private:
  NativeWindow* find(std::string_view label) const;
  Result<NativeWindow*> realized(std::string_view label) const;
  void forget(const std::string& label);
  // Puts panels back on top after the window manager restacked other windows.
  void keep_panels_on_top();

  const AssetStore& assets_;
  WebViewSettings settings_;
  WebKitWebContext* context_ = nullptr;
  MessageHandler handler_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  ActivationPolicy activation_policy_ = ActivationPolicy::Regular;
  X11Desktop* desktop_;  // none without an X display

  friend struct Callbacks;
};

}  // namespace quillora::shell::gtk
