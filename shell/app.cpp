// The application: building it, its windows, the main loop and exit.
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app_internal.hpp"
#include "software_rendering.hpp"

namespace shell {

namespace {

// The page asks for the generic "sans-serif" family; here it becomes the
// desktop's interface font, so the page looks like the rest of the desktop.
// (The CSS "system-ui" family gives the same font but costs the page's first
// layout ~20 ms more in WebKitGTK.)
void use_desktop_font(WebKitSettings* settings) {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  if (!name) return;
  PangoFontDescription* desc = pango_font_description_from_string(name);
  // family points into desc, so the setting is applied before desc is freed. A font name such as
  // "Sans 11" yields "Sans"; a name without a family leaves the WebKit setting as it was.
  const char* family = pango_font_description_get_family(desc);
  if (family && *family) webkit_settings_set_sans_serif_font_family(settings, family);
  pango_font_description_free(desc);
  g_free(name);
}

}  // namespace

// ---- App --------------------------------------------------------------------

void register_builtin_commands(std::map<std::string, PluginCommand>& table);

Result<std::unique_ptr<App>> App::build(Builder builder, Package package) {
  if (package.config.identifier.empty()) return Error{"the package has no identifier"};
  // That is 4096 bytes. create_window builds the pixbuf with these fixed dimensions, so the size
  // is settled here, before a window can be made.
  if (package.icon_rgba.size() != 32 * 32 * 4) return Error{"the package's window icon is not 32 x 32 RGBA"};
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<App> app(new App());
  app->package_ = std::move(package);
  app->builder_ = std::move(builder);
  register_builtin_commands(app->plugin_commands_);
  for (auto& p : app->builder_.plugins_) {
    // Assignment lets the later entry win: a plugin command replaces a built-in or earlier plugin
    // command of the same name. A plugin's commands are in the table before its init runs, and the
    // first init that fails ends the build.
    for (auto& [name, cmd] : p.commands) app->plugin_commands_[name] = cmd;
    if (p.init) {
      if (auto st = p.init(*app); !st) return Error{"plugin " + p.name + " failed to initialise: " + st.error()};
    }
  }
  return app;
}

// The body runs before the members are destroyed, so trays_ still exists during the first call.
// loop_ is null when run was never called or found no display.
App::~App() {
  Tray::forget_host_handlers(this);
  if (loop_) g_main_loop_unref(loop_);
}

// The Window stays owned by windows_, so the pointer dangles once window_closed erases that entry.
// Look the label up again rather than keeping the result.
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
  // One limit is enough to install the hints, and an unset one then becomes 1 pixel: 400 by 0
  // gives a minimum of 400 by 1.
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = std::max(cfg.min_width, 1);
    hints.min_height = std::max(cfg.min_height, 1);
    gtk_window_set_geometry_hints(GTK_WINDOW(gw), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (cfg.transparent) {
    // The visual must be chosen before the window is realized, which happens at the latest when it
    // is shown. On a screen without an RGBA visual the window keeps its default one.
    GdkScreen* screen = gtk_widget_get_screen(gw);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(gw, rgba);
    gtk_widget_set_app_paintable(gw, TRUE);
  }
  const auto& icon = package_.icon_rgba;
  // The bytes are not copied, so the memory behind icon_rgba must stay valid as long as the
  // window's icon is in use. One row is 32 * 4 = 128 bytes.
  GBytes* icon_bytes = g_bytes_new_static(icon.data(), icon.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(GTK_WINDOW(gw), pix);
  g_object_unref(pix);
  g_bytes_unref(icon_bytes);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  bool automated = builder_.automation_ && cfg.label == "main";
  if (with_bridge) {
    std::vector<std::string> scripts = builder_.user_scripts_;
    // Scripts are added in list order, so the drag script goes ahead of the user scripts and the
    // ones for software drawing come last.
    scripts.insert(scripts.begin(), kDragRegionScript);
    if (gl_is_software_only()) {
      scripts.push_back(kSoftwareDrawingMark);
      if (automated) scripts.push_back(kAutomationFrameTicker);
    }
    for (const auto& js : scripts) {
      WebKitUserScript* us = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
    }
    // The signal is connected before the handler is registered, so that no message arrives without
    // a listener. The name after "::" must equal the registered one.
    g_signal_connect(ucm, "script-message-with-reply-received::kestrix", G_CALLBACK(on_script_message), glue);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrix", nullptr);
  }
  // These three properties can only be set at construction, which is why the content manager and
  // its scripts are prepared first. The view holds its own reference to ucm, so the local one can
  // be dropped next.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automated, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("KESTRIX_DEVTOOLS") != nullptr);
  use_desktop_font(settings);
  apply_rendering_policy(settings);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), glue);
  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete_event), glue);
  // This connection alone frees glue, when its closure is released. The others pass the same
  // pointer as plain data, so adding a destroy callback to one of them would delete it twice.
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
  // raw stays valid when windows_ grows, because the vector moves the unique_ptrs and not the
  // Window objects.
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
    // The window's draws of the view: the first after the page's first-frame
    // mark puts that frame on screen.
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                             std::printf("[startup] drawn\n");
                             std::fflush(stdout);
                             return FALSE;
                           }), nullptr);
  }
  webkit_web_view_load_uri(view, url.c_str());
  // The view is shown even in a hidden window, because showing the window later does not show its
  // children.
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
      // Erasing destroys the Window and invalidates the iterator, so the loop has to stop here and
      // w must not be used afterwards.
      windows_.erase(it);
      break;
    }
  }
  // Hidden windows still count as open; the last one closing ends the loop.
  if (windows_.empty()) exit(0);
}

// Without a handler prevent stays false and the window closes. AppAccess::delete_event turns true
// into TRUE, which stops GTK from destroying the window.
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
  // With no display, run ends here before a loop exists, so neither the exit hooks nor the Exit
  // event run.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)\n");
    return 1;
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (std::string(g_get_user_data_dir()) + "/" + package_.config.identifier + "/webview").c_str(),
      "base-cache-directory", (std::string(g_get_user_cache_dir()) + "/" + package_.config.identifier + "/webview").c_str(),
      nullptr);
  // create_window hands context_ to each view, so the context and its scheme handler must be ready
  // before the idle callback below opens the first window.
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
    // GLib runs this callback from the main loop, not inside the signal handler, so ordinary code
    // is allowed in it. G_SOURCE_CONTINUE keeps it installed for further signals.
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          static_cast<App*>(d)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Queued here and run once by the loop: the Ready event, then the configured windows, then the
  // setup hook, which can therefore find those windows by label. A failing hook asks the loop to
  // end with code 1 and leaves setup_done_ false.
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
  // exit only stops the loop; the hooks and then the Exit event follow here, so the event handler
  // sees the state after the hooks have run.
  run_exit_hooks();
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  return exit_code_;
}

// An id already present counts as success and the new options are dropped. The id is copied first
// because create takes options by move.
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
    // Comparing and appending under one lock keeps two threads from both adding the same notice.
    // The lock ends before emit, so code that emit runs can call notices() without deadlock.
    std::lock_guard l(notices_mu_);
    for (const auto& n : notices_)
      if (n == notice) return;  // told once is enough
    notices_.push_back(notice);
  }
  emit("kestrix://file-notice", notice);
}

json App::notices() const {
  // The returned copy is made while the lock is still held, so the caller can read it freely.
  std::lock_guard l(notices_mu_);
  return notices_;
}

void App::allow_path(const std::string& resolved) {
  std::lock_guard l(picked_mu_);
  picked_.push_back(resolved);
}

bool App::path_picked(const std::string& resolved) const {
  std::lock_guard l(picked_mu_);
  // The slash required after the prefix keeps siblings out: with "/home/docs" picked,
  // "/home/docs/a.txt" passes and "/home/docs2/a.txt" does not. The comparison is plain text, so
  // both paths must have been resolved the same way.
  for (const auto& p : picked_) {
    if (resolved == p) return true;
    // A picked folder opens what lies inside it.
    if (resolved.size() > p.size() && resolved.compare(0, p.size(), p) == 0 && resolved[p.size()] == '/') return true;
  }
  return false;
}

void App::run_exit_hooks() {
  // Taking the list out first makes a second call a no-op, and a hook that adds another hook does
  // not disturb the loop. Such a late hook waits for the next call.
  auto hooks = std::move(exit_hooks_);
  exit_hooks_.clear();
  for (auto& h : hooks) h();
}

void App::exit(int code) {
  // A later call overwrites the code. Before run has created the loop, this only records it.
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void App::post_main(std::function<void()> fn) {
  // The callback may run after this function has returned, so fn lives on the heap. The destroy
  // callback deletes it once the call is done, whether it ran at once or from the loop.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace shell
