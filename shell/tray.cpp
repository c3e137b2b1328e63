/*
 * Shows a tray icon with a menu through an indicator library loaded at run time, so the program
 * also starts where none is installed. Two pieces of process-wide state decide whether a tray can
 * be used: the table of library functions and a watch for the tray host on the session bus.
 * Tray::create checks both, writes the icon to a file, builds the GTK menu and passes both to the
 * indicator. Menu clicks come back through the item's stored id to the on_menu option, and host
 * changes go to the registered handlers.
 */
#include "tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace shell {

namespace {

// The few indicator functions we use, resolved once from whichever library
// is installed.
struct IndicatorApi {
  void* (*new_)(const char*, const char*, int) = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
  void (*set_secondary_target)(void*, GtkWidget*) = nullptr;
  // True when the four functions that are called without a check were found. set_title and
  // set_secondary_target may be null and are tested before use.
  bool loaded = false;
};

const IndicatorApi& api() {
  static IndicatorApi a = [] {
    IndicatorApi r;
    const char* libs[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
    void* h = nullptr;
    for (const char* l : libs) {
      // The first library that loads is used. Its handle is not closed, since the function
      // pointers are needed until the process ends.
      if ((h = dlopen(l, RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!h) return r;
    r.new_ = reinterpret_cast<decltype(r.new_)>(dlsym(h, "app_indicator_new"));
    r.set_status = reinterpret_cast<decltype(r.set_status)>(dlsym(h, "app_indicator_set_status"));
    r.set_menu = reinterpret_cast<decltype(r.set_menu)>(dlsym(h, "app_indicator_set_menu"));
    r.set_icon_full = reinterpret_cast<decltype(r.set_icon_full)>(dlsym(h, "app_indicator_set_icon_full"));
    r.set_title = reinterpret_cast<decltype(r.set_title)>(dlsym(h, "app_indicator_set_title"));
    r.set_secondary_target =
        reinterpret_cast<decltype(r.set_secondary_target)>(dlsym(h, "app_indicator_set_secondary_activate_target"));
    r.loaded = r.new_ && r.set_status && r.set_menu && r.set_icon_full;
    return r;
  }();
  return a;
}

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

// Whether a tray host is on the session bus. Desktops show StatusNotifier
// icons through a watcher service; without one (plain GNOME, a bare X
// server) an indicator is never seen, and a window hidden "to the tray"
// could not be brought back.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Has no lock, so handlers must be added and removed on the main thread, where the changes are
// reported.
struct HostWatch {
  bool present = false;
  std::vector<std::pair<const void*, std::function<void(bool)>>> handlers;
};

HostWatch& host_watch();

// Main thread: the watch saw the host come or go.
void host_changed(bool present) {
  HostWatch& h = host_watch();
  // The watch also reports the state it finds at its start, which the first query has usually
  // recorded already; handlers hear only of a change.
  if (h.present == present) return;
  h.present = present;
  // Loops over a copy, because a handler that adds or removes handlers would invalidate the
  // iteration.
  auto handlers = h.handlers;
  for (auto& [owner, f] : handlers) f(present);
}

HostWatch& host_watch() {
  static HostWatch* w = [] {
    auto* hw = new HostWatch();
    // Known at once, then kept up to date by the watch.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // The watch reports only once the main loop runs, so without this query a tray requested
      // during startup would be refused. If the call fails, `present` stays false until the watch
      // reports.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        hw->present = has;
        g_variant_unref(r);
      }
      g_object_unref(bus);
    }
    // These callbacks arrive later from the main loop, when the static is already set and
    // host_changed can reach it.
    g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer) { host_changed(true); },
        [](GDBusConnection*, const gchar*, gpointer) { host_changed(false); }, nullptr, nullptr);
    return hw;
  }();
  return *w;
}

}  // namespace

bool Tray::available() {
  if (g_getenv("KESTRIX_NO_TRAY")) return false;  // lets tests run as on a desktop without one
  // The library is checked first, so without one the bus is neither queried nor watched.
  return api().loaded && host_watch().present;
}

// The handler is not told the present state, only later changes; available() answers for now.
// `owner` is just a key for removal and is not dereferenced.
void Tray::on_host_change(const void* owner, std::function<void(bool)> handler) {
  host_watch().handlers.emplace_back(owner, std::move(handler));
}

// Drops every handler registered under this owner. Call it before anything those handlers captured
// goes away.
void Tray::forget_host_handlers(const void* owner) {
  std::erase_if(host_watch().handlers, [owner](const auto& h) { return h.first == owner; });
}

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  if (!available()) return Error{"no tray is available on this desktop"};
  const auto& a = api();
  std::unique_ptr<Tray> t(new Tray());
  t->options_ = std::move(options);

  // The indicator takes its image from a file.
  g_mkdir_with_parents(t->options_.icon_dir.c_str(), 0700);
  std::string icon_path = t->options_.icon_dir + "/tray-icon.png";
  GBytes* bytes = g_bytes_new(t->options_.icon_rgba.data(), t->options_.icon_rgba.size());
  // The image is read as 32 by 32 pixels of 8-bit RGBA: 32 * 4 = 128 bytes a row, 4096 in all.
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  GError* err = nullptr;
  gboolean saved = gdk_pixbuf_save(pix, icon_path.c_str(), "png", &err, nullptr);
  g_object_unref(pix);
  if (!saved) {
    std::string msg = std::string("cannot write the tray image: ") + (err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return Error{msg};
  }

  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : t->options_.menu) {
    // An empty id makes a separator, which gets no click handler and stays out of items_.
    GtkWidget* mi = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(mi), "kestrix-id", g_strdup(item.id.c_str()), g_free);
      // The raw Tray pointer stays valid when the unique_ptr passes to the caller, since the
      // object itself does not move.
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer d) {
                         auto* self = static_cast<Tray*>(d);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "kestrix-id"));
                         if (self->options_.on_menu && id) self->options_.on_menu(id);
                       }),
                       t.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    if (!item.id.empty()) t->items_.push_back(mi);
  }
  gtk_widget_show_all(menu);
  // Turns the menu's floating reference into one that the Tray owns and its destructor gives back.
  g_object_ref_sink(menu);

  void* ind = a.new_(t->options_.id.c_str(), icon_path.c_str(), kCategoryApplicationStatus);
  if (!ind) {
    g_object_unref(menu);
    return Error{"the indicator library failed to create the tray icon"};
  }
  a.set_icon_full(ind, icon_path.c_str(), t->options_.tooltip.c_str());
  if (a.set_title) a.set_title(ind, t->options_.tooltip.c_str());
  a.set_menu(ind, GTK_MENU(menu));
  if (a.set_secondary_target && !t->options_.secondary_item.empty()) {
    // The library wants the widget itself, so the id is looked up among the items. An id that
    // matches none leaves the icon without a secondary action.
    for (GtkWidget* mi : t->items_) {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "kestrix-id"));
      if (id && t->options_.secondary_item == id) a.set_secondary_target(ind, mi);
    }
  }
  // Activated last, once the image and the menu are in place.
  a.set_status(ind, kStatusActive);
  t->indicator_ = ind;
  t->menu_ = menu;
  return t;
}

Tray::~Tray() {
  // The indicator may keep the menu alive after this: its items must not
  // call back into a tray that is gone.
  for (GtkWidget* mi : items_) g_signal_handlers_disconnect_by_data(mi, this);
  if (indicator_) {
    // Hidden explicitly, as dropping this reference does not destroy the indicator while something
    // else holds one.
    api().set_status(indicator_, kStatusPassive);
    g_object_unref(G_OBJECT(indicator_));
  }
  if (menu_) g_object_unref(G_OBJECT(menu_));
}

}  // namespace shell
