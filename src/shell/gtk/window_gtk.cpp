#include "shell/gtk/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/url.h"

namespace quillora::shell::gtk {

struct GtkWindowBackend::NativeWindow {
  GtkWindowBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

constexpr const char* kHandlerName = "quillora";

std::string page_url(const std::string& route) {
  std::string path = route.empty() || route.front() != '/' ? "/" + route : route;
  return asset_origin() + path;
}

// Runs before any page script, in the top frame only: tells the page which window it is in.
std::string bootstrap_script(const std::string& label) {
  nlohmann::json internals = {{"label", label}};
  return "Object.defineProperty(window,'__QUILLORA_INTERNALS__',{value:Object.freeze(" + internals.dump() +
         "),writable:false,configurable:false});";
}

}  // namespace

struct Callbacks {
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    auto asset = backend->assets_.serve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                  webkit_uri_scheme_request_get_path(request));
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto size = static_cast<gint64>(asset->bytes.size());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                backend->settings_.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string request = text ? text : "";
    g_free(text);
    if (!native->backend->handler_) return FALSE;
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    native->backend->handler_(native->label, std::move(request), [context, reply](std::string answer) {
      JSCValue* result = jsc_value_new_from_json(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links the user followed to the web open in the system browser; nothing else leaves.
    bool followed_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (followed_link && opener_allows(uri) && native->backend->settings_.open_external) {
      native->backend->settings_.open_external(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static GtkWidget* deny_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    auto* backend = native->backend;
    bool automated_main = backend->settings_.automation && native->label == "main";
    gtk_widget_destroy(native->window);
    if (automated_main && backend->settings_.automation_ended) backend->settings_.automation_ended();
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    native->backend->forget(native->label);
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    std::fprintf(stderr, "Web process of window %s ended; reloading\n", native->label.c_str());
    webkit_web_view_reload(view);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    auto* main = backend->find("main");
    return main ? main->view : nullptr;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, backend->settings_.application_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(backend->settings_.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), backend);
  }
};

GtkWindowBackend::GtkWindowBackend(const AssetStore& assets, WebViewSettings settings)
    : assets_(assets), settings_(std::move(settings)) {
  std::string cache = settings_.data_directory + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", settings_.data_directory.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), Callbacks::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::automation_started), this);
  }
}

GtkWindowBackend::~GtkWindowBackend() {
  while (!windows_.empty()) destroy(windows_.begin()->first);
  g_object_unref(context_);
}

GtkWindowBackend::NativeWindow* GtkWindowBackend::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkWindowBackend::forget(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

Result<void> GtkWindowBackend::create_window(const WindowOptions& options) {
  if (find(options.label)) return fail("a window labelled " + options.label + " already exists");
  auto native = std::make_unique<NativeWindow>();
  native->backend = this;
  native->label = options.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(Callbacks::on_message), native.get());
  WebKitUserScript* bootstrap =
      webkit_user_script_new(bootstrap_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bootstrap);
  webkit_user_script_unref(bootstrap);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, settings_.development);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, settings_.development);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);

  native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", web_settings, "is-controlled-by-automation",
                                              settings_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web_settings);

  g_signal_connect(native->view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), native.get());
  g_signal_connect(native->view, "permission-request", G_CALLBACK(Callbacks::deny_permission), nullptr);
  g_signal_connect(native->view, "create", G_CALLBACK(Callbacks::deny_new_window), nullptr);
  g_signal_connect(native->view, "close", G_CALLBACK(Callbacks::on_view_close), native.get());
  g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(Callbacks::on_web_process_terminated),
                   native.get());

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(native->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  // A fixed-size window takes its content's natural size, so the view asks for exactly that.
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(native->view), options.width, options.height);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_resizable(window, options.resizable);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(native->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(native->window, visual);
    gtk_widget_set_app_paintable(native->window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(native->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  g_signal_connect(native->window, "destroy", G_CALLBACK(Callbacks::on_destroy), native.get());

  webkit_web_view_load_uri(native->view, page_url(options.route).c_str());
  gtk_widget_show(GTK_WIDGET(native->view));
  if (options.visible) gtk_widget_show(native->window);
  windows_.emplace(options.label, std::move(native));
  return {};
}

bool GtkWindowBackend::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkWindowBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<void> GtkWindowBackend::show(std::string_view label) {
  auto* native = find(label);
  if (!native) return fail("window not found: " + std::string(label));
  gtk_widget_show(native->window);
  return {};
}

Result<void> GtkWindowBackend::hide(std::string_view label) {
  auto* native = find(label);
  if (!native) return fail("window not found: " + std::string(label));
  gtk_widget_hide(native->window);
  return {};
}

Result<bool> GtkWindowBackend::is_visible(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail("window not found: " + std::string(label));
  return static_cast<bool>(gtk_widget_get_visible(native->window));
}

Result<std::string> GtkWindowBackend::title(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail("window not found: " + std::string(label));
  const char* text = gtk_window_get_title(GTK_WINDOW(native->window));
  return std::string(text ? text : "");
}

void GtkWindowBackend::destroy(std::string_view label) {
  if (auto* native = find(label)) gtk_widget_destroy(native->window);  // "destroy" forgets it
}

void GtkWindowBackend::evaluate_script(std::string_view label, std::string script) {
  auto* native = find(label);
  if (!native) return;
  webkit_web_view_evaluate_javascript(native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::vector<Monitor> GtkWindowBackend::monitors() const {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const char* model = gdk_monitor_get_model(monitor);
    list.push_back(Monitor{model ? model : "Monitor " + std::to_string(i), geometry.x, geometry.y, geometry.width,
                           geometry.height, static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                           static_cast<bool>(gdk_monitor_is_primary(monitor))});
  }
  return list;
}

}  // namespace quillora::shell::gtk
