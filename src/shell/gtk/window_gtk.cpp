/*
 * Runs the shell's windows as GTK toplevels that each hold one WebKit view. create_window wires
 * the signals of both to Callbacks, which serve the assets, pass page messages to handler_ and
 * filter navigation. windows_ owns the NativeWindow records, and a record goes away only through
 * the toplevel's "destroy" signal, which calls forget. Panels are windows taken from the window
 * manager's control, so the backend moves, focuses and raises them itself. Methods that need a
 * GdkWindow go through realized first.
 */
#include "shell/gtk/window_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include "base/json.h"

#include "shell/url.h"

namespace quillora::shell::gtk {

// The record behind one label. Signal handlers receive its raw address, so it must stay on the
// heap at one place until the "destroy" signal erases it. The GTK pointers are not freed through
// it: the toplevel is destroyed by GTK and takes the view along.
struct GtkWindowBackend::NativeWindow {
  GtkWindowBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fixed_size = false;  // sized by its view's size request
  bool panel = false;
  WindowLevel level = WindowLevel::Normal;
  bool content_protected = false;
  GdkRectangle withdrawn_from{};  // where it was when withdrawn for a capture
  std::function<void(bool)> focus_listener;
  std::function<void()> close_handler;
};

namespace {

constexpr const char* kHandlerName = "quillora";

constexpr const char* kNoCaptureExclusion =
    "X11 has no way to keep a window out of other programs' screen capture; it stays visible to screenshots "
    "and screen sharing";

std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

// Null until the widget is realized, which is why outer_rect tests it and other callers realize or
// show the window first.
GdkWindow* gdk_window_of(const GtkWindowBackend::NativeWindow& native) { return gtk_widget_get_window(native.window); }

// The window's outer rectangle: the window manager's frame included, once it has one;
// what GTK will ask for while the window is not on screen.
GdkRectangle outer_rect(const GtkWindowBackend::NativeWindow& native) {
  GdkRectangle rect{};
  GdkWindow* window = gdk_window_of(native);
  if (!window || !gtk_widget_get_mapped(native.window)) {
    gtk_window_get_position(GTK_WINDOW(native.window), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(native.window), &rect.width, &rect.height);
  } else if (native.panel) {
    // A panel has no frame around it, so its own origin and size are already the outer rectangle.
    // All values here are in GDK's logical pixels; callers that report physical ones multiply by
    // the scale factor.
    gdk_window_get_origin(window, &rect.x, &rect.y);
    rect.width = gdk_window_get_width(window);
    rect.height = gdk_window_get_height(window);
  } else {
    gdk_window_get_frame_extents(window, &rect);
  }
  return rect;
}

std::string page_url(const std::string& route) {
  // An empty route becomes "/" and "settings" becomes "/settings"; a route that already starts
  // with a slash is kept.
  std::string path = route.empty() || route.front() != '/' ? "/" + route : route;
  return asset_origin() + path;
}

// Runs before any page script, in the top frame only: tells the page which window it is in.
std::string bootstrap_script(const std::string& label) {
  // Going through JSON quotes and escapes the label, so one that contains a quotation mark still
  // forms a valid script literal.
  json internals = {{"label", label}};
  return "Object.defineProperty(window,'__QUILLORA_INTERNALS__',{value:Object.freeze(" + internals.dump() +
         "),writable:false,configurable:false});";
}

}  // namespace

// Signal and scheme callbacks with the C signatures GTK and WebKit expect. The data pointer is the
// backend for context-wide callbacks and the NativeWindow for those of one window, so each
// connection must pass the matching kind.
struct Callbacks {
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    auto asset = backend->assets_.serve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_path(request));
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto size = static_cast<gint64>(asset->bytes.size());
    // Copies the bytes, since WebKit may read the stream after this function has returned and the
    // asset is gone.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", backend->settings_.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Takes over the headers, so they are not released below. The response, the stream and the
    // bytes are each held by their next user, and only the local references are dropped.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    // A string message is passed on as it stands; any other value is serialised, so the object {a:
    // 1} arrives as {"a":1}. A value without a JSON form may give null, which becomes an empty
    // request.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string request = text ? text : "";
    g_free(text);
    if (!native->backend->handler_) return FALSE;
    // The answer may come after this callback has returned, so the context and the reply are kept
    // alive by extra references. The answer function releases both, which means the handler must
    // call it exactly once: never calling it leaks them, and a second call would use released
    // objects.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    native->backend->handler_(native->label, std::move(request), [context, reply](std::string answer) {
      // The answer has to be JSON text, so a plain string must arrive with its quotes.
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
    // Responses carry no navigation action, so they must be settled before the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation within the view can be allowed here. A request for a new window goes on to
    // the link rule even when its address would be allowed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links the user followed to the web open in the system browser; nothing else leaves.
    bool followed_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    // The address is opened outside at most; whatever happens here, the view itself stays on its
    // page because the decision is ignored next.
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

  // A null view tells WebKit that no window is created for window.open and its like.
  static GtkWidget* deny_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    auto* backend = native->backend;
    // Must be read before the destroy: that runs on_destroy, which frees the native record.
    // Afterwards only the local copies of the backend and this flag may be used.
    bool automated_main = backend->settings_.automation && native->label == "main";
    gtk_widget_destroy(native->window);
    if (automated_main && backend->settings_.automation_ended) backend->settings_.automation_ended();
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    // Returning FALSE lets GTK go on and destroy the window. With a close handler the answer is
    // TRUE, so the window stays until the handler or someone else hides or destroys it.
    if (!native->close_handler) return FALSE;
    native->close_handler();
    return TRUE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    if (native->focus_listener) native->focus_listener(true);
    // FALSE lets GTK's own focus handling run as well; stopping the event here would keep the view
    // from learning about its focus.
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    if (native->focus_listener) native->focus_listener(false);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* native = static_cast<GtkWindowBackend::NativeWindow*>(data);
    // Frees the record, so nothing may touch it after this call.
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
    // The automation session gets the existing main window's view and no new one; null if that
    // window is gone.
    return main ? main->view : nullptr;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, backend->settings_.application_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that are not present keep their zero: "1.4" gives 1, 4 and 0.
    std::sscanf(backend->settings_.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), backend);
  }
};

GtkWindowBackend::GtkWindowBackend(const AssetStore& assets, WebViewSettings settings, X11Desktop* desktop)
    : assets_(assets), settings_(std::move(settings)), desktop_(desktop) {
  std::string cache = settings_.data_directory + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", settings_.data_directory.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAssetScheme);
  // The context keeps this pointer for each asset request, so the backend must not move once it is
  // constructed.
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), Callbacks::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages of the custom scheme then count as a secure context, and the next call lets cross-origin
  // requests to it follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (desktop_) desktop_->set_stacking_handler([this] { keep_panels_on_top(); });
  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::automation_started), this);
  }
}

GtkWindowBackend::~GtkWindowBackend() {
  // The handler captures this backend, so it is detached before any window goes. The loop that
  // follows ends because each destroy triggers forget, which removes the entry. The context is
  // released last, after the views that use it.
  if (desktop_) desktop_->set_stacking_handler(nullptr);
  while (!windows_.empty()) destroy(windows_.begin()->first);
  g_object_unref(context_);
}

GtkWindowBackend::NativeWindow* GtkWindowBackend::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkWindowBackend::forget(const std::string& label) {
  // The label may be a reference into the record being erased. It is used for the lookup only, and
  // erasing by iterator avoids reading it while the record is freed.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

Result<void> GtkWindowBackend::create_window(const WindowOptions& options) {
  if (find(options.label)) return fail("a window labelled " + options.label + " already exists");
  // Signals are connected to this address before the record enters windows_. Moving the unique_ptr
  // there at the end does not move the record itself.
  auto native = std::make_unique<NativeWindow>();
  native->backend = this;
  native->label = options.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  // The part after "::" is the signal's detail, which limits the callback to messages sent to this
  // one handler name.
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
  // Pages paint in software unless the window is painted through the compositor: none of them needs
  // 3D or WebGL, and GL (llvmpipe without a GPU) grew the web process by ~75 MB once the dashboard showed.
  if (!options.composited) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // Every view after the first shares its web process (the hidden dashboard's own would cost ~90 MB
  // from the start): a related view takes the context and the automation flag from its relative.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  // The relative and the context can only be given at construction, hence g_object_new. Only the
  // first view names the context and the automation flag.
  native->view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content, "settings", web_settings, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content, "settings", web_settings, "is-controlled-by-automation",
                                             settings_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to both objects, so the local ones can go.
  g_object_unref(content);
  g_object_unref(web_settings);

  g_signal_connect(native->view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), native.get());
  g_signal_connect(native->view, "permission-request", G_CALLBACK(Callbacks::deny_permission), nullptr);
  g_signal_connect(native->view, "create", G_CALLBACK(Callbacks::deny_new_window), nullptr);
  g_signal_connect(native->view, "close", G_CALLBACK(Callbacks::on_view_close), native.get());
  g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(Callbacks::on_web_process_terminated),
                   native.get());

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  native->fixed_size = !options.resizable;
  GtkWindow* window = GTK_WINDOW(native->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_skip_taskbar_hint(window, activation_policy_ == ActivationPolicy::Accessory);
  gtk_window_set_default_size(window, options.width, options.height);
  // A fixed-size window takes its content's natural size, so the view asks for exactly that.
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(native->view), options.width, options.height);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_resizable(window, options.resizable);
  // Setting one minimum is enough to install the hint; 640 by 0 limits the width and leaves the
  // height free.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(native->window);
    // The visual has to be chosen before the window is realized. If the screen has no visual with
    // an alpha channel the default one stays. The view's background must be cleared too, or it
    // would paint over the transparent window.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(native->window, visual);
    gtk_widget_set_app_paintable(native->window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(native->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  g_signal_connect(native->window, "destroy", G_CALLBACK(Callbacks::on_destroy), native.get());
  g_signal_connect(native->window, "delete-event", G_CALLBACK(Callbacks::on_delete), native.get());
  g_signal_connect(native->window, "focus-in-event", G_CALLBACK(Callbacks::on_focus_in), native.get());
  g_signal_connect(native->window, "focus-out-event", G_CALLBACK(Callbacks::on_focus_out), native.get());

  // Loading starts even for a window created hidden, so its page can be ready by the time show is
  // called.
  webkit_web_view_load_uri(native->view, page_url(options.route).c_str());
  gtk_widget_show(GTK_WIDGET(native->view));
  if (options.visible) gtk_widget_show(native->window);
  // Added last, so the search for a related view above can only find an older window.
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
  if (!native) return fail(not_found(label));
  gtk_widget_show(native->window);
  return {};
}

Result<void> GtkWindowBackend::hide(std::string_view label) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  gtk_widget_hide(native->window);
  return {};
}

Result<bool> GtkWindowBackend::is_visible(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  return static_cast<bool>(gtk_widget_get_visible(native->window));
}

Result<std::string> GtkWindowBackend::title(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  const char* text = gtk_window_get_title(GTK_WINDOW(native->window));
  return std::string(text ? text : "");
}

void GtkWindowBackend::destroy(std::string_view label) {
  // No direct erase here: the record leaves windows_ by the same path whether the shell, the page
  // or the user closes the window.
  if (auto* native = find(label)) gtk_widget_destroy(native->window);  // "destroy" forgets it
}

Result<GtkWindowBackend::NativeWindow*> GtkWindowBackend::realized(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  // Creates the GdkWindow without showing anything, so callers can position, shape or measure a
  // window that is still hidden.
  gtk_widget_realize(native->window);
  return native;
}

// Panels are not stacked by the window manager, so they are raised again after each stacking
// change the desktop reports, and also after a level change or a restore. Panels at the Normal
// level are left where they are.
void GtkWindowBackend::keep_panels_on_top() {
  for (auto& [label, native] : windows_) {
    if (!native->panel || native->level == WindowLevel::Normal || !gtk_widget_get_visible(native->window)) continue;
    // The lower level yields to a full-screen application; the overlay level never does.
    if (native->level == WindowLevel::Floating && desktop_ && desktop_->active_window_is_fullscreen()) continue;
    // Panels are raised in the order of windows_, so where two overlap, the one visited last ends
    // up on top.
    gdk_window_raise(gdk_window_of(*native));
  }
}

Result<void> GtkWindowBackend::set_title(std::string_view label, const std::string& title) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  gtk_window_set_title(GTK_WINDOW(native->window), title.c_str());
  return {};
}

Result<void> GtkWindowBackend::focus(std::string_view label) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  if (!gtk_widget_get_visible(native->window)) return fail("the window is hidden");
  GdkWindow* window = gdk_window_of(*native);
  // The window manager does not give focus to an unmanaged window, so the X connection has to set
  // it directly.
  if (native->panel && desktop_) return desktop_->focus(gdk_x11_window_get_xid(window));
  // Window managers may turn down an activation whose timestamp is older than the user's last
  // input; a time fetched from the server is current.
  gtk_window_present_with_time(GTK_WINDOW(native->window), gdk_x11_get_server_time(window));
  return {};
}

Result<PhysicalPosition> GtkWindowBackend::outer_position(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  int scale = gtk_widget_get_scale_factor(native->window);
  auto extents = outer_rect(*native);
  // GDK reports logical pixels: x = 100 at a scale of 2 is 200 physical pixels.
  return PhysicalPosition{extents.x * scale, extents.y * scale};
}

Result<PhysicalSize> GtkWindowBackend::outer_size(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  int scale = gtk_widget_get_scale_factor(native->window);
  auto extents = outer_rect(*native);
  return PhysicalSize{extents.width * scale, extents.height * scale};
}

Result<double> GtkWindowBackend::scale_factor(std::string_view label) const {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  return static_cast<double>(gtk_widget_get_scale_factor(native->window));
}

Result<void> GtkWindowBackend::set_outer_position(std::string_view label, PhysicalPosition position) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  int scale = gtk_widget_get_scale_factor(native->window);
  // Integer division back to logical pixels drops the remainder: 301 at a scale of 2 becomes 150,
  // which outer_position then reports as 300.
  gtk_window_move(GTK_WINDOW(native->window), position.x / scale, position.y / scale);
  if (native->panel) gdk_window_move(gdk_window_of(*native), position.x / scale, position.y / scale);
  return {};
}

Result<void> GtkWindowBackend::set_inner_size(std::string_view label, double width, double height) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  int w = static_cast<int>(std::lround(width));
  int h = static_cast<int>(std::lround(height));
  // Tested after rounding, so a width of 0.4 is refused as zero while 0.5 rounds up to 1.
  if (w <= 0 || h <= 0) return fail("the size must be positive");
  // GTK sizes a window that is not resizable from its content's request, so the view's request has
  // to change or the resize would have no effect.
  if (native->fixed_size) gtk_widget_set_size_request(GTK_WIDGET(native->view), w, h);
  gtk_window_resize(GTK_WINDOW(native->window), w, h);
  if (native->panel) gdk_window_resize(gdk_window_of(*native), w, h);
  return {};
}

Result<LogicalRect> GtkWindowBackend::frame(std::string_view label) const {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  auto extents = outer_rect(*native);
  return LogicalRect{static_cast<double>(extents.x), static_cast<double>(extents.y), static_cast<double>(extents.width),
                     static_cast<double>(extents.height)};
}

Result<void> GtkWindowBackend::set_frame(std::string_view label, LogicalRect frame) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  GdkWindow* window = gdk_window_of(*native);
  // For a window that is not on screen this is GTK's own size, so the decoration comes out as zero
  // and the frame size is taken as the content size.
  auto extents = outer_rect(*native);
  int content_width = 0, content_height = 0;
  gtk_window_get_size(GTK_WINDOW(native->window), &content_width, &content_height);
  if (native->panel) content_width = extents.width, content_height = extents.height;
  // The content is the frame less the window manager's decoration (none on panels).
  int w = static_cast<int>(std::lround(frame.width)) - (extents.width - content_width);
  // If the outer height is 640 around a content height of 610, the decoration takes 30, and a
  // frame height of 600 asks for 570 of content.
  int h = static_cast<int>(std::lround(frame.height)) - (extents.height - content_height);
  int x = static_cast<int>(std::lround(frame.x));
  int y = static_cast<int>(std::lround(frame.y));
  if (w <= 0 || h <= 0) return fail("the size must be positive");
  // A pure move skips the size calls, so the page is not laid out again for nothing.
  bool resized = w != content_width || h != content_height;
  if (resized) {
    if (native->fixed_size) gtk_widget_set_size_request(GTK_WIDGET(native->view), w, h);
    gtk_window_resize(GTK_WINDOW(native->window), w, h);
  }
  gtk_window_move(GTK_WINDOW(native->window), x, y);
  // A panel has no window manager in between: one configure request moves and resizes it.
  if (native->panel) {
    if (resized) {
      gdk_window_move_resize(window, x, y, w, h);
    } else {
      gdk_window_move(window, x, y);
    }
  }
  return {};
}

Result<void> GtkWindowBackend::make_panel(std::string_view label, std::function<void(bool)> focus_listener) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(native->window))) return fail("panels need an X11 display");
  GtkWindow* window = GTK_WINDOW(native->window);
  bool visible = gtk_widget_get_visible(native->window);
  // The window manager decides whether to manage a window when it is mapped. A visible window is
  // therefore unmapped first and mapped again at the end, after the override flag is set.
  if (visible) gtk_widget_hide(native->window);
  // Nobody resizes an unmanaged window but us: let GTK follow our requests exactly.
  int width = 0, height = 0;
  // Read before the size request is cleared, so that the window keeps its present size through the
  // change.
  gtk_window_get_size(window, &width, &height);
  // From here on set_inner_size and set_frame no longer put a size request on the view, which
  // would otherwise act as a lower limit when the panel shrinks.
  native->fixed_size = false;
  gtk_widget_set_size_request(GTK_WIDGET(native->view), -1, -1);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_resize(window, width, height);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  // The override flag belongs to the GdkWindow, which may not exist yet if the window has never
  // been shown.
  gtk_widget_realize(native->window);
  // Unmanaged: the window manager neither decorates, focuses, stacks nor moves it between workspaces.
  gdk_window_set_override_redirect(gdk_window_of(*native), TRUE);
  native->panel = true;
  native->focus_listener = std::move(focus_listener);
  if (visible) gtk_widget_show(native->window);
  return {};
}

Result<void> GtkWindowBackend::set_level(std::string_view label, WindowLevel level) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  // Stored for panels above all, since keep_panels_on_top reads it on each later stacking change.
  // Going back to Normal lowers nothing; the panel is just no longer raised.
  native->level = level;
  if (native->panel) {
    keep_panels_on_top();
  } else {
    // A managed window can only ask its window manager to be kept above, so all levels over Normal
    // have the same effect here.
    gtk_window_set_keep_above(GTK_WINDOW(native->window), level != WindowLevel::Normal);
  }
  return {};
}

Result<void> GtkWindowBackend::order_front(std::string_view label) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  // Shows and raises without asking for activation, in contrast to focus.
  gtk_widget_show(native->window);
  gdk_window_raise(gdk_window_of(*native));
  return {};
}

Result<void> GtkWindowBackend::set_ignore_cursor_events(std::string_view label, bool ignore) {
  QUILLORA_TRY_ASSIGN(native, realized(label));
  if (ignore) {
    // An empty input region lets pointer events pass through to whatever lies beneath; the null
    // region in the other branch gives the whole window its input back.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(native->window, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(native->window, nullptr);
  }
  return {};
}

void GtkWindowBackend::set_close_handler(std::string_view label, std::function<void()> handler) {
  // An unknown label is ignored. An empty handler brings back the default, where a close request
  // destroys the window.
  if (auto* native = find(label)) native->close_handler = std::move(handler);
}

Result<void> GtkWindowBackend::set_content_protected(std::string_view label, bool enabled) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  native->content_protected = enabled;
  return {};
}

Result<void> GtkWindowBackend::exclude_from_capture(std::string_view label) {
  if (!find(label)) return fail(not_found(label));
  // A known window gets a failure too, so callers must not take the error as a sign that the label
  // is wrong.
  return fail(kNoCaptureExclusion);
}

Result<void> GtkWindowBackend::set_activation_policy(ActivationPolicy policy) {
  // Kept for windows created later, which read it in create_window. The loop updates the existing
  // ones but passes over panels, which stay off the taskbar under either policy.
  activation_policy_ = policy;
  for (auto& [label, native] : windows_) {
    if (!native->panel)
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(native->window), policy == ActivationPolicy::Accessory);
  }
  return {};
}

// X11 cannot keep a window out of a capture: our shown windows are unmapped
// for it instead, and the unmaps reach the server before this returns.
std::vector<std::string> GtkWindowBackend::withdraw_for_capture() {
  std::vector<std::string> withdrawn;
  for (auto& [label, native] : windows_) {
    if (!gtk_widget_get_visible(native->window)) continue;
    // Measured while still mapped; once hidden, outer_rect would return GTK's remembered position
    // instead of the one on screen.
    native->withdrawn_from = outer_rect(*native);
    gtk_widget_hide(native->window);
    // Only windows that were visible are listed, so handing the list to restore_withdrawn does not
    // reveal one that was hidden before.
    withdrawn.push_back(label);
  }
  if (!withdrawn.empty()) gdk_display_sync(gdk_display_get_default());
  return withdrawn;
}

void GtkWindowBackend::restore_withdrawn(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    auto* native = find(label);
    // A window may have been destroyed during the capture; its label is skipped.
    if (!native) continue;
    GtkWindow* window = GTK_WINDOW(native->window);
    bool focus_on_map = gtk_window_get_focus_on_map(window);
    // Mapping a window normally gives it the focus, which would take it from the application the
    // user is in. The earlier setting is put back after the show.
    gtk_window_set_focus_on_map(window, FALSE);
    // Set before the show so that the window is mapped at its old place. A panel is moved once
    // more on its GdkWindow afterwards, since no window manager places it.
    gtk_window_move(window, native->withdrawn_from.x, native->withdrawn_from.y);
    gtk_widget_show(native->window);
    if (native->panel) gdk_window_move(gdk_window_of(*native), native->withdrawn_from.x, native->withdrawn_from.y);
    gtk_window_set_focus_on_map(window, focus_on_map);
  }
  // Mapping the windows again changes the stacking order, so the panels are raised once all of
  // them are back.
  keep_panels_on_top();
}

namespace {

// Cairo delivers the PNG in pieces; each is appended to the string passed as closure.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes over the function that snapshot allocated, so it is freed on each way out of this
  // callback.
  std::unique_ptr<std::function<void(Result<std::string>)>> done(
      static_cast<std::function<void(Result<std::string>)>*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    std::string text = error ? error->message : "no snapshot";
    if (error) g_error_free(error);
    (*done)(fail(text));
    return;
  }
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
  // Released before the status is checked, so the failure path does not need its own cleanup.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    (*done)(fail(cairo_status_to_string(status)));
    return;
  }
  (*done)(std::move(png));
}

}  // namespace

Result<void> GtkWindowBackend::snapshot(std::string_view label, std::function<void(Result<std::string>)> done) {
  auto* native = find(label);
  if (!native) return fail(not_found(label));
  // The callback runs later, from the main loop, and reports through done. For an unknown label
  // done is never called; the returned failure is the only answer.
  webkit_web_view_get_snapshot(native->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, new std::function<void(Result<std::string>)>(std::move(done)));
  return {};
}

void GtkWindowBackend::evaluate_script(std::string_view label, std::string script) {
  auto* native = find(label);
  if (!native) return;
  // The length is passed, so the script is not cut at a zero byte. No callback is given: the
  // script's result and its errors are not reported to the caller.
  webkit_web_view_evaluate_javascript(native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quillora::shell::gtk
