// The "window" and "webview" command groups: control of the calling window
// (or the one named by "label") and the page's own extra windows.
#include <gtk/gtk.h>

#include <algorithm>

#include "app.hpp"

namespace shell {

namespace {

// Window commands address the calling window unless a "label" is given.
Window* target_window(Invocation& inv) {
  // A "label" that is not a string is ignored, and the calling window is used. The result is null
  // when the app has no window of that name, which action and query below treat differently.
  std::string label = inv.origin.window_label;
  if (auto it = inv.args.find("label"); it != inv.args.end() && it->is_string()) label = it->get<std::string>();
  return inv.app->window(label);
}

// A command that acts on the target window; a missing window is an error
// for queries and a no-op for actions.
PluginCommand action(Status (Window::*op)()) {
  // The default Status stands for success, so asking to close a window that is already gone gets
  // an ordinary reply. With a window present, the status of op itself is passed on.
  return [op](Invocation& inv) {
    Window* w = target_window(inv);
    reply_status(inv, w ? (w->*op)() : Status{});
  };
}

// Wraps a function that reads one window and returns JSON. The missing window is answered before
// fn runs, so the lambdas registered below can take a reference and need no null check.
PluginCommand query(std::function<json(Window&)> fn) {
  return [fn](Invocation& inv) {
    Window* w = target_window(inv);
    if (!w) return inv.reply->err("window not found");
    inv.reply->ok(fn(*w));
  };
}

// GDK measures monitors in application pixels, while the page is given device pixels, so sizes and
// positions are multiplied by the monitor's own scale: 1920 x 1080 at scale 2 is reported as 3840
// x 2160.
json monitor_json(GdkMonitor* m, int scale_hint) {
  // GDK may have no monitor to give, for instance when no primary one is configured; the page then
  // receives JSON null.
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  (void)scale_hint;
  // The model may be null, and a JSON string cannot be built from a null pointer.
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? model : ""},
          {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
          {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
          {"scaleFactor", scale}};
}

// Turns application pixels into device pixels: 800 x 600 at scale 2 becomes 1600 x 1200.
json size_json(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }

// A page's number as an int, whatever its size.
int clamp_int(double v) {
  // Only NaN differs from itself. It has to be caught first, because clamp would let it through
  // and converting it to int is undefined.
  if (!(v == v)) return 0;
  // The bounds fit a 32-bit int, so the cast cannot overflow: 3e12 becomes 1000000000, and 2.9 is
  // cut to 2.
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// Accepts 1 to 64 bytes of ASCII letters, digits and the four marks below. "preview-1" passes; "my
// window" fails on its space, and so does a label with any non-ASCII letter.
bool valid_label(const std::string& l) {
  if (l.empty() || l.size() > 64) return false;
  for (char c : l) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

}  // namespace

// The message carries no coordinates: Window::start_dragging takes them from the press that
// WindowSignals::press recorded. Travel on either axis is enough, so a move of (3, 3) is still a
// click and (4, 0) starts the drag. The press is forgotten before the message is posted, so one
// press asks for at most one move.
const char* const kDragRegionScript = R"JS((function () {
  // A press on a region marked data-drag-region (outside its controls) starts
  // a window move only once the pointer has travelled a few pixels with the
  // button held: a plain click, and the second click of a double click, stay
  // with the page (a double click on the title bar maximises).
  var SLOP = 4;
  var press = null;
  window.addEventListener('mousedown', function (e) {
    press = null;
    if (e.button !== 0 || e.defaultPrevented || e.detail > 1) return;
    var t = e.target;
    if (!(t instanceof Element)) return;
    if (!t.closest('[data-drag-region]')) return;
    if (t.closest('button, a, input, textarea, select, label, [role="button"], [contenteditable], [data-no-drag]'))
      return;
    press = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', function (e) {
    if (!press) return;
    if (!(e.buttons & 1)) { press = null; return; }
    if (Math.abs(e.screenX - press.x) < SLOP && Math.abs(e.screenY - press.y) < SLOP) return;
    press = null;
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrix;
    if (h) h.postMessage(JSON.stringify({ cmd: 'plugin:window|start_dragging', args: {} }));
  }, true);
  window.addEventListener('mouseup', function () { press = null; }, true);
})();)JS";

// Fills the table with handlers keyed by command name; a name already in it is replaced. Handlers
// built by action and query work on the target window, while the plain lambdas address the display
// or the app and so ignore "label".
void register_window_commands(std::map<std::string, PluginCommand>& t) {
  t["plugin:window|close"] = action(&Window::close);
  t["plugin:window|show"] = action(&Window::show);
  t["plugin:window|set_focus"] = action(&Window::set_focus);
  t["plugin:window|minimize"] = action(&Window::minimize);
  t["plugin:window|maximize"] = action(&Window::maximize);
  t["plugin:window|toggle_maximize"] = action(&Window::toggle_maximize);
  // A second name for the same operation; both go by the maximized state last reported to the
  // window.
  t["plugin:window|internal_toggle_maximize"] = action(&Window::toggle_maximize);
  t["plugin:window|start_dragging"] = action(&Window::start_dragging);

  // is_visible gives a Result; a failure to tell is answered as false and not as an error.
  t["plugin:window|is_visible"] = query([](Window& w) { return json(w.is_visible().ok() && w.is_visible().value()); });
  t["plugin:window|is_maximized"] = query([](Window& w) { return json(w.is_maximized()); });
  t["plugin:window|is_minimized"] = query([](Window& w) { return json(w.is_minimized()); });
  t["plugin:window|is_fullscreen"] = query([](Window& w) { return json(w.is_fullscreen()); });
  t["plugin:window|is_focused"] = query([](Window& w) { return json(w.is_focused()); });
  t["plugin:window|is_decorated"] = query([](Window& w) { return json(bool(gtk_window_get_decorated(w.gtk()))); });
  t["plugin:window|is_resizable"] = query([](Window& w) { return json(bool(gtk_window_get_resizable(w.gtk()))); });
  // Answered from the resizable flag, so it agrees with is_resizable at all times.
  t["plugin:window|is_maximizable"] = query([](Window& w) { return json(bool(gtk_window_get_resizable(w.gtk()))); });
  // A constant, but still registered through query, so a label that names no window gets an error
  // here as well.
  t["plugin:window|is_minimizable"] = query([](Window&) { return json(true); });
  t["plugin:window|is_closable"] = query([](Window& w) { return json(bool(gtk_window_get_deletable(w.gtk()))); });
  t["plugin:window|is_enabled"] = query([](Window& w) { return json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk())))); });
  t["plugin:window|is_always_on_top"] = query([](Window&) { return json(false); });
  // GTK returns null for a window without a title; the fallback keeps a null pointer out of the
  // JSON string.
  t["plugin:window|title"] = query([](Window& w) { return json(gtk_window_get_title(w.gtk()) ?: ""); });
  t["plugin:window|scale_factor"] = query([](Window& w) { return json(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk()))); });
  t["plugin:window|theme"] = query([](Window&) {
    // g_object_get writes through this pointer as a gboolean, which is an int, so a C++ bool here
    // would be overrun.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  });
  // Measures the web view and not the window, so whatever else the window draws around the page is
  // left out.
  t["plugin:window|inner_size"] = query([](Window& w) {
    GtkWidget* v = GTK_WIDGET(w.view());
    return size_json(gtk_widget_get_allocated_width(v), gtk_widget_get_allocated_height(v), gtk_widget_get_scale_factor(v));
  });
  t["plugin:window|outer_size"] = query([](Window& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk(), &width, &height);
    return size_json(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk())));
  });
  // Shared by both position commands below. With scale 2, a window at (100, 50) is reported at
  // (200, 100).
  auto position = [](Window& w) {
    int x = 0, y = 0;
    gtk_window_get_position(w.gtk(), &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk()));
    return json{{"x", x * s}, {"y", y * s}};
  };
  t["plugin:window|outer_position"] = query(position);
  t["plugin:window|inner_position"] = query(position);
  t["plugin:window|current_monitor"] = query([](Window& w) {
    // The GdkWindow exists only once the widget is realized. Before that no monitor can be derived
    // from it, and the primary one is reported.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
    return monitor_json(gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d), 1);
  });
  t["plugin:window|primary_monitor"] = [](Invocation& inv) {
    GdkDisplay* d = gdk_display_get_default();
    inv.reply->ok(d ? monitor_json(gdk_display_get_primary_monitor(d), 1) : json(nullptr));
  };
  t["plugin:window|available_monitors"] = [](Invocation& inv) {
    // Starts as an array, so without a display the page gets an empty list and not null.
    json out = json::array();
    if (GdkDisplay* d = gdk_display_get_default()) {
      for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) out.push_back(monitor_json(gdk_display_get_monitor(d, i), 1));
    }
    inv.reply->ok(std::move(out));
  };
  t["plugin:window|monitor_from_point"] = [](Invocation& inv) {
    GdkDisplay* d = gdk_display_get_default();
    auto x = arg_or<double>(inv, "x", 0), y = arg_or<double>(inv, "y", 0);
    // Tests whether the argument could be read, not its value: x is a Result, so a coordinate of 0
    // passes.
    if (!x) return inv.reply->err(x.error());
    if (!y) return inv.reply->err(y.error());
    inv.reply->ok(d ? monitor_json(gdk_display_get_monitor_at_point(d, clamp_int(x.value()), clamp_int(y.value())), 1) : json(nullptr));
  };
  t["plugin:window|cursor_position"] = [](Invocation& inv) {
    GdkDisplay* d = gdk_display_get_default();
    int x = 0, y = 0;
    if (d) gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), nullptr, &x, &y);
    inv.reply->ok(json{{"x", x}, {"y", y}});
  };
  t["plugin:window|get_all_windows"] = [](Invocation& inv) { inv.reply->ok(inv.app->window_labels()); };

  // Extra windows the page opens itself, such as HTML previews: no command
  // bridge, and only the data they were given.
  t["plugin:webview|create_webview_window"] = [](Invocation& inv) {
    auto label = arg_string(inv, "label");
    if (!label) return inv.reply->err(label.error());
    // "main" is reserved because the automation hook and the show and hide commands look the
    // application's own window up by that name.
    if (!valid_label(label.value()) || label.value() == "main")
      return inv.reply->err("invalid window label " + label.value());
    // Without "options" an empty object stands in and the defaults below apply. An explicit null
    // counts as present and is refused by the next check.
    json opts = inv.args.value("options", json::object());
    if (!opts.is_object()) return inv.reply->err("invalid args `options` for command `create_webview_window`: expected an object");
    auto url_arg = field_or<std::string>(inv, opts, "options", "url", "");
    auto title = field_or<std::string>(inv, opts, "options", "title", "Preview");
    auto width = field_or<double>(inv, opts, "options", "width", 800);
    auto height = field_or<double>(inv, opts, "options", "height", 600);
    if (!url_arg) return inv.reply->err(url_arg.error());
    if (!title) return inv.reply->err(title.error());
    if (!width) return inv.reply->err(width.error());
    if (!height) return inv.reply->err(height.error());
    std::string url = url_arg.value();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    // on_decide_policy admits the same two kinds of address in a window without the bridge, so
    // both places must change together.
    if (url.rfind("data:", 0) != 0 && url != "about:blank")
      return inv.reply->err("a preview window shows only data: addresses");
    WindowConfig cfg;
    cfg.label = label.value();
    cfg.url = url;
    cfg.title = title.value();
    // Any number yields a usable size: 0 and NaN become 1, and 1e6 becomes 16384.
    cfg.width = std::clamp(clamp_int(width.value()), 1, 16384);
    cfg.height = std::clamp(clamp_int(height.value()), 1, 16384);
    auto w = inv.app->create_window(cfg, false);
    if (!w) return inv.reply->err(w.error());
    inv.reply->ok(nullptr);
  };
  t["plugin:webview|get_all_webviews"] = [](Invocation& inv) { inv.reply->ok(inv.app->window_labels()); };
  // Copies the handler registered above, so it has to come after inner_size; earlier, the lookup
  // would insert and copy an empty function.
  t["plugin:webview|webview_size"] = t["plugin:window|inner_size"];
  t["plugin:webview|webview_position"] = query([](Window&) { return json{{"x", 0}, {"y", 0}}; });
  t["plugin:webview|internal_toggle_devtools"] = query([](Window& w) {
    WebKitSettings* s = webkit_web_view_get_settings(w.view());
    // Without developer extras the command does nothing, yet still replies null, so the page
    // cannot tell the difference.
    if (!webkit_settings_get_enable_developer_extras(s)) return json(nullptr);
    WebKitWebInspector* insp = webkit_web_view_get_inspector(w.view());
    // Only an inspector docked in the window is closed; one that is hidden or in a window of its
    // own is shown.
    if (webkit_web_inspector_is_attached(insp)) webkit_web_inspector_close(insp);
    else webkit_web_inspector_show(insp);
    return json(nullptr);
  });
}

}  // namespace shell
