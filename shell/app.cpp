#include "app.hpp"

#include <glib-unix.h>

#include <csignal>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <cstdio>
#include <cstring>

namespace shell {

namespace {

// ---- replies -------------------------------------------------------------

// Serialises the reply envelope the page's client reads: {"ok":true,"value":v}
// or {"ok":false,"error":"text"}.
// The value is written straight into the envelope: a large reply (a relay
// body) is never copied into a second JSON value first.
std::string envelope_ok(const json& v) {
  return "{\"ok\":true,\"value\":" + v.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}
std::string envelope_err(const std::string& e) { return json{{"ok", false}, {"error", e}}.dump(-1, ' ', false, json::error_handler_t::replace); }

class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* r, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(envelope_err("command produced no reply"));
  }
  void ok(json value) override {
    if (!answered_.exchange(true)) send(envelope_ok(value));
  }
  void err(std::string text) override {
    if (!answered_.exchange(true)) send(envelope_err(text));
  }

 private:
  void send(std::string text) {
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    App::post_main([r, c, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> answered_{false};
};

bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

// ---- the custom scheme ----------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_uri(uri)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(app->package().assets, path ? path : "/");
  auto bytes = entry ? brotli_decompress(entry->data, entry->size)
                     : Result<std::vector<std::uint8_t>>(Error{"no index page"});
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::string type(media_type_for(entry->path, bytes.value()));
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes.value()));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                          [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  // The page's fetch() sees only real headers, so the type goes there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// ---- per-window glue ------------------------------------------------------

// Copying, comparing, printing and freeing parsed JSON all recurse, so a
// message nested a hundred thousand levels deep would overflow the stack.
// Nothing the page sends needs more than a few levels; this many is plenty.
constexpr int kMaxNesting = 256;

// True when the JSON text opens more than `limit` arrays or objects inside
// each other (brackets inside strings do not count).
bool nesting_depth_exceeds(const char* text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (in_string) {
      if (c == '\\' && p[1]) ++p;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

struct WindowGlue {
  App* app;
  Window* window;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* glue = static_cast<WindowGlue*>(data);
  auto r = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  Invocation inv;
  inv.app = glue->app;
  inv.reply = r;
  inv.origin.window_label = glue->window->label();
  inv.origin.local = is_local_uri(webkit_web_view_get_uri(glue->window->view()));
  if (!jsc_value_is_string(value)) {
    r->err("invalid command call: expected a JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  if (nesting_depth_exceeds(text, kMaxNesting)) {
    g_free(text);
    r->err("invalid command call: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return TRUE;
  }
  // Keys seen per open object, so a key given twice is refused instead of
  // silently keeping the last value.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  json msg = json::parse(
      text,
      [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
                 duplicate.empty())
          duplicate = parsed.get<std::string>();
        return true;
      },
      false);
  g_free(text);
  if (!duplicate.empty() && !msg.is_discarded()) {
    r->err("invalid command call: duplicate field `" + duplicate + "`");
    return TRUE;
  }
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    r->err("invalid command call: malformed JSON");
    return TRUE;
  }
  inv.command = msg["cmd"].get<std::string>();
  inv.args = msg.value("args", json::object());
  if (inv.args.is_null()) inv.args = json::object();
  if (!inv.args.is_object()) {
    r->err("invalid args for command " + inv.command + ": expected an object");
    return TRUE;
  }
  glue->app->dispatch(std::move(inv));
  return TRUE;
}

// The page may only ever show its own origin; links to elsewhere are opened
// by the opener, and a preview window shows only the data it was given.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* glue = static_cast<WindowGlue*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  std::string_view u = uri ? uri : "";
  bool allowed = u == "about:blank" || (glue->window->has_bridge() ? is_local_uri(uri) : u.substr(0, 5) == "data:");
  if (!allowed) {
    std::fprintf(stderr, "[shell] refused navigation of window %s to %.*s\n", glue->window->label().c_str(),
                 static_cast<int>(std::min<std::size_t>(u.size(), 200)), u.data());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);

}  // namespace

// ---- glue that needs App internals -----------------------------------------

struct AppAccess {
  static gboolean delete_event(WindowGlue* g) { return g->app->close_requested(*g->window) ? TRUE : FALSE; }
  static void destroyed(WindowGlue* g) { g->app->window_closed(g->window); }
  static std::vector<WebKitWebView*> bridge_views(App* app) {
    std::vector<WebKitWebView*> views;
    for (auto& w : app->windows_)
      if (w->has_bridge()) views.push_back(w->view());
    return views;
  }
};

namespace {
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return AppAccess::delete_event(static_cast<WindowGlue*>(data));
}
void on_destroy(GtkWidget*, gpointer data) { AppAccess::destroyed(static_cast<WindowGlue*>(data)); }

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App*>(data);
  Window* w = app->window("main");
  return w ? w->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config().package_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}
}  // namespace

// ---- Window -----------------------------------------------------------------

Status Window::show() {
  if (!window_) return Error{"window not found"};
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}
Status Window::hide() {
  if (!window_) return Error{"window not found"};
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}
Status Window::unminimize() {
  if (!window_) return Error{"window not found"};
  gtk_window_deiconify(window_);
  return {};
}
Status Window::set_focus() {
  if (!window_) return Error{"window not found"};
  gtk_window_present(window_);
  return {};
}
Status Window::close() {
  if (!window_) return Error{"window not found"};
  gtk_window_close(window_);
  return {};
}
Status Window::minimize() {
  if (!window_) return Error{"window not found"};
  gtk_window_iconify(window_);
  return {};
}
Status Window::maximize() {
  if (!window_) return Error{"window not found"};
  gtk_window_maximize(window_);
  return {};
}
Status Window::toggle_maximize() {
  if (!window_) return Error{"window not found"};
  if (maximized_) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
  return {};
}
Status Window::start_dragging() {
  if (!window_) return Error{"window not found"};
  if (last_press_.button != 1) return Error{"no primary-button press to drag from"};
  gtk_window_begin_move_drag(window_, 1, last_press_.root_x, last_press_.root_y, last_press_.time);
  return {};
}
Result<bool> Window::is_visible() const {
  if (!window_) return Error{"window not found"};
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

// ---- window state, resize events and edge resizing ---------------------------

// How close to the edge of an undecorated window a press resizes it.
constexpr int kResizeBorder = 6;

struct WindowSignals {
  static gboolean state(GtkWidget*, GdkEventWindowState* e, gpointer d) {
    auto* w = static_cast<WindowGlue*>(d)->window;
    w->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->focused_ = e->new_window_state & GDK_WINDOW_STATE_FOCUSED;
    return FALSE;
  }
  static gboolean configure(GtkWidget* widget, GdkEventConfigure* e, gpointer d) {
    auto* g = static_cast<WindowGlue*>(d);
    Window* w = g->window;
    if (e->width != w->last_width_ || e->height != w->last_height_) {
      w->last_width_ = e->width;
      w->last_height_ = e->height;
      int scale = gtk_widget_get_scale_factor(widget);
      g->app->emit("window-resized:" + w->label_, json{{"width", e->width * scale}, {"height", e->height * scale}});
    }
    return FALSE;
  }
  // The edge a point of the view lies on, if the window can be resized there.
  static std::optional<GdkWindowEdge> edge_at(Window* w, double x, double y) {
    if (gtk_window_get_decorated(w->window_) || !gtk_window_get_resizable(w->window_) || w->maximized_ ||
        w->fullscreen_)
      return std::nullopt;
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view_));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view_));
    bool l = x < kResizeBorder, r = x >= width - kResizeBorder, t = y < kResizeBorder, b = y >= height - kResizeBorder;
    if (t && l) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (t && r) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (b && l) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (b && r) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (t) return GDK_WINDOW_EDGE_NORTH;
    if (b) return GDK_WINDOW_EDGE_SOUTH;
    if (l) return GDK_WINDOW_EDGE_WEST;
    if (r) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }
  static gboolean press(GtkWidget*, GdkEventButton* e, gpointer d) {
    Window* w = static_cast<WindowGlue*>(d)->window;
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    w->last_press_ = {static_cast<int>(e->button), static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
    if (e->button == 1) {
      if (auto edge = edge_at(w, e->x, e->y)) {
        gtk_window_begin_resize_drag(w->window_, *edge, 1, static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                     e->time);
        return TRUE;
      }
    }
    return FALSE;
  }
  static gboolean motion(GtkWidget* widget, GdkEventMotion* e, gpointer d) {
    Window* w = static_cast<WindowGlue*>(d)->window;
    auto edge = edge_at(w, e->x, e->y);
    if (!edge) return FALSE;
    static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize",
                                  "sw-resize", "s-resize", "se-resize"};
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), names[*edge]);
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
    return TRUE;  // the page does not see pointer moves on the resize border
  }
};

// ---- App --------------------------------------------------------------------

void register_builtin_commands(std::map<std::string, PluginCommand>& table);

Result<std::unique_ptr<App>> App::build(Builder builder, Package package) {
  if (package.config.identifier.empty()) return Error{"the package has no identifier"};
  if (package.icon_rgba.size() != 32 * 32 * 4) return Error{"the package's window icon is not 32 x 32 RGBA"};
  std::unique_ptr<App> app(new App());
  app->package_ = std::move(package);
  app->builder_ = std::move(builder);
  register_builtin_commands(app->plugin_commands_);
  for (auto& p : app->builder_.plugins_) {
    for (auto& [name, cmd] : p.commands) app->plugin_commands_[name] = cmd;
    if (p.init) {
      if (auto st = p.init(*app); !st) return Error{"plugin " + p.name + " failed to initialise: " + st.error()};
    }
  }
  return app;
}

App::~App() {
  Tray::forget_host_handlers(this);
  if (loop_) g_main_loop_unref(loop_);
}

Window* App::window(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label_ == label) return w.get();
  }
  return nullptr;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label_);
  return out;
}

Result<Window*> App::create_window(const WindowConfig& cfg, bool with_bridge) {
  if (window(cfg.label)) return Error{"a window with label " + cfg.label + " already exists"};
  auto w = std::make_unique<Window>();
  w->app_ = this;
  w->label_ = cfg.label;
  w->bridge_ = with_bridge;
  auto* glue = new WindowGlue{this, w.get()};

  GtkWidget* gw = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gw), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gw), cfg.width, cfg.height);
  gtk_window_set_decorated(GTK_WINDOW(gw), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(gw), cfg.resizable);
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gw);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(gw, rgba);
    gtk_widget_set_app_paintable(gw, TRUE);
  }
  const auto& icon = package_.icon_rgba;
  GBytes* icon_bytes = g_bytes_new_static(icon.data(), icon.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(GTK_WINDOW(gw), pix);
  g_object_unref(pix);
  g_bytes_unref(icon_bytes);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (with_bridge) {
    std::vector<std::string> scripts = builder_.user_scripts_;
    scripts.insert(scripts.begin(), kDragRegionScript);
    for (const auto& js : scripts) {
      WebKitUserScript* us = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
    }
    g_signal_connect(ucm, "script-message-with-reply-received::kestrix", G_CALLBACK(on_script_message), glue);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrix", nullptr);
  }
  bool automated = builder_.automation_ && cfg.label == "main";
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automated, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("KESTRIX_DEVTOOLS") != nullptr);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), glue);
  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete_event), glue);
  g_signal_connect_data(gw, "destroy", G_CALLBACK(on_destroy), glue,
                        [](gpointer d, GClosure*) { delete static_cast<WindowGlue*>(d); }, GConnectFlags(0));
  g_signal_connect(gw, "window-state-event", G_CALLBACK(WindowSignals::state), glue);
  g_signal_connect(gw, "configure-event", G_CALLBACK(WindowSignals::configure), glue);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(WindowSignals::press), glue);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(WindowSignals::motion), glue);
  gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(view));

  w->window_ = GTK_WINDOW(gw);
  w->view_ = view;
  Window* raw = w.get();
  windows_.push_back(std::move(w));

  std::string url = cfg.url;
  if (url.find(':') == std::string::npos) url = std::string(kOrigin) + "/" + url;
  if (g_getenv("KESTRIX_TRACE_STARTUP")) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       std::printf("[startup] load event %d at %.0f ms\n", int(e), g_get_monotonic_time() / 1000.0);
                       std::fflush(stdout);
                     }), nullptr);
    std::printf("[startup] view created at %.0f ms\n", g_get_monotonic_time() / 1000.0);
  }
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (cfg.visible) {
    gtk_widget_show(gw);
    if (cfg.focus) gtk_window_present(GTK_WINDOW(gw));
  }
  return raw;
}

void App::window_closed(Window* w) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == w) {
      windows_.erase(it);
      break;
    }
  }
  // Hidden windows still count as open; the last one closing ends the loop.
  if (windows_.empty()) exit(0);
}

bool App::close_requested(Window& w) {
  WindowEvent ev{WindowEventKind::CloseRequested};
  if (builder_.window_event_) builder_.window_event_(w, ev);
  return ev.prevent;
}

void App::open_configured_windows() {
  for (const auto& cfg : package_.config.windows) {
    auto r = create_window(cfg, true);
    if (!r) std::fprintf(stderr, "[shell] failed to create window %s: %s\n", cfg.label.c_str(), r.error().c_str());
  }
}

int App::run(std::function<void(App&, const RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)\n");
    return 1;
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (std::string(g_get_user_data_dir()) + "/" + package_.config.identifier + "/webview").c_str(),
      "base-cache-directory", (std::string(g_get_user_cache_dir()) + "/" + package_.config.identifier + "/webview").c_str(),
      nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  // One local page and no browsing: the smallest caches serve it.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  if (builder_.automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  // A session ending or a kill request ends the loop the normal way, so
  // pending settings are saved before the process goes.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          static_cast<App*>(d)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer d) -> gboolean {
        auto* app = static_cast<App*>(d);
        if (app->on_run_event_) app->on_run_event_(*app, RunEvent{RunEventKind::Ready});
        app->open_configured_windows();
        if (app->builder_.setup_) {
          if (auto st = app->builder_.setup_(*app); !st) {
            std::fprintf(stderr, "error while running the setup hook: %s\n", st.error().c_str());
            app->exit(1);
            return G_SOURCE_REMOVE;
          }
        }
        app->setup_done_ = true;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  run_exit_hooks();
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  return exit_code_;
}

Status App::add_tray(TrayOptions options) {
  if (has_tray(options.id)) return {};
  std::string id = options.id;
  auto t = Tray::create(std::move(options));
  if (!t) return Error{t.error()};
  trays_[id] = std::move(t.value());
  return {};
}

void App::report_notice(json notice) {
  {
    std::lock_guard l(notices_mu_);
    for (const auto& n : notices_)
      if (n == notice) return;  // told once is enough
    notices_.push_back(notice);
  }
  emit("kestrix://file-notice", notice);
}

json App::notices() const {
  std::lock_guard l(notices_mu_);
  return notices_;
}

void App::allow_path(const std::string& resolved) {
  std::lock_guard l(picked_mu_);
  picked_.push_back(resolved);
}

bool App::path_picked(const std::string& resolved) const {
  std::lock_guard l(picked_mu_);
  for (const auto& p : picked_) {
    if (resolved == p) return true;
    // A picked folder opens what lies inside it.
    if (resolved.size() > p.size() && resolved.compare(0, p.size(), p) == 0 && resolved[p.size()] == '/') return true;
  }
  return false;
}

void App::run_exit_hooks() {
  auto hooks = std::move(exit_hooks_);
  exit_hooks_.clear();
  for (auto& h : hooks) h();
}

void App::exit(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void App::post_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

namespace {

// Events on their way to the pages, in the order they were emitted. A stream
// can emit thousands of events a second, and each script evaluation costs the
// main thread and the web process far more than the event it carries. So the
// events go out in batches, one script per batch, with at most two batches on
// their way to the page at once: while the page is busy, events pile up into
// the next batch instead of into a queue of scripts.
struct EventQueue {
  std::mutex mu;
  std::vector<std::pair<App*, std::string>> messages;  // JS string literals
  bool scheduled = false;  // a delivery is posted to the main thread
  int in_flight = 0;       // scripts sent and not yet run
};

EventQueue& event_queue() {
  static EventQueue* queue = new EventQueue();  // outlives threads still emitting at exit
  return *queue;
}

constexpr std::size_t kMaxBatchScript = 1 << 20;
// Two batches may be on their way at once, so one can be sent while the page
// runs the other.
constexpr int kMaxInFlight = 2;

void deliver_queued_events();

void batch_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  bool more;
  {
    std::lock_guard lock(event_queue().mu);
    --event_queue().in_flight;
    more = event_queue().in_flight < kMaxInFlight && !event_queue().messages.empty() && !event_queue().scheduled;
  }
  if (more) deliver_queued_events();
}

// Main thread: sends what is queued, unless two batches are on their way. Each
// event is handed to the page's dispatcher on its own, as a script of its own
// would, so one failing handler cannot cost the events after it.
void deliver_queued_events() {
  std::vector<std::pair<App*, std::string>> messages;
  {
    std::lock_guard lock(event_queue().mu);
    event_queue().scheduled = false;
    if (event_queue().in_flight >= kMaxInFlight) return;  // batch_done sends the rest
    messages.swap(event_queue().messages);
  }
  std::string script;
  App* target = nullptr;
  auto send = [&] {
    if (script.empty()) return;
    script += "})()";
    for (WebKitWebView* view : AppAccess::bridge_views(target)) {
      {
        std::lock_guard lock(event_queue().mu);
        ++event_queue().in_flight;
      }
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, batch_done, nullptr);
    }
    script.clear();
  };
  for (const auto& [app, literal] : messages) {
    if (app != target || script.size() > kMaxBatchScript) {
      send();
      target = app;
    }
    if (script.empty())
      script = "(()=>{const f=m=>{try{const d=window.__kestrix_event;d&&d(m)}catch(e){console.error(e)}};";
    script += "f(";
    script += literal;
    script += ");";
  }
  send();
}

}  // namespace

void App::emit(const std::string& event, const json& payload) {
  if (builder_.on_emit_) builder_.on_emit_(event, payload);
  json msg{{"event", event}, {"payload", payload}};
  // The message travels as a JS string literal, which JSON text of a string is.
  std::string literal = json(msg.dump(-1, ' ', false, json::error_handler_t::replace)).dump();
  bool post;
  {
    std::lock_guard lock(event_queue().mu);
    EventQueue& q = event_queue();
    q.messages.emplace_back(this, std::move(literal));
    post = !q.scheduled && q.in_flight < kMaxInFlight;
    if (post) q.scheduled = true;
  }
  if (post) post_main(deliver_queued_events);
}

void App::dispatch(Invocation inv) {
  auto reply = inv.reply;
  if (inv.args.is_null()) inv.args = json::object();
  try {
    if (!plugin_group(inv.command).empty()) {
      if (!package_.grants.allows(inv.command, inv.origin)) return reply->err(acl_refusal(inv.command));
      auto it = plugin_commands_.find(inv.command);
      if (it == plugin_commands_.end()) return reply->err(unknown_command(inv.command));
      it->second(inv);
      return;
    }
    // The program's own commands answer only the window "main" at the local
    // origin.
    if (inv.origin.window_label != "main" || !inv.origin.local) return reply->err(acl_refusal(inv.command));
    if (!builder_.invoke_ || !builder_.invoke_(inv)) reply->err(unknown_command(inv.command));
  } catch (const std::exception& e) {
    reply->err(std::string("command ") + inv.command + " failed: " + e.what());
  } catch (...) {
    reply->err(std::string("command ") + inv.command + " failed");
  }
}

}  // namespace shell
