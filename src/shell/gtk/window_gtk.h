// Real windows: GTK 3 top-levels, each holding a WebKitGTK web view that loads
// the interface from our asset scheme under the content policy. Views are
// locked down: navigation only within our origin, no new windows, permission
// requests denied. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/assets.h"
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
  GtkWindowBackend(const AssetStore& assets, WebViewSettings settings);
  ~GtkWindowBackend() override;

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<std::string> title(std::string_view label) const override;
  void destroy(std::string_view label) override;
  void evaluate_script(std::string_view label, std::string script) override;
  std::vector<Monitor> monitors() const override;

  struct NativeWindow;

 private:
  NativeWindow* find(std::string_view label) const;
  void forget(const std::string& label);

  const AssetStore& assets_;
  WebViewSettings settings_;
  WebKitWebContext* context_ = nullptr;
  MessageHandler handler_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;

  friend struct Callbacks;
};

}  // namespace quillora::shell::gtk
