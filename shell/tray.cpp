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
  bool loaded = false;
};

const IndicatorApi& api() {
  static IndicatorApi a = [] {
    IndicatorApi r;
    const char* libs[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
    void* h = nullptr;
    for (const char* l : libs) {
      if ((h = dlopen(l, RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!h) return r;
    r.new_ = reinterpret_cast<decltype(r.new_)>(dlsym(h, "app_indicator_new"));
    r.set_status = reinterpret_cast<decltype(r.set_status)>(dlsym(h, "app_indicator_set_status"));
    r.set_menu = reinterpret_cast<decltype(r.set_menu)>(dlsym(h, "app_indicator_set_menu"));
    r.set_icon_full = reinterpret_cast<decltype(r.set_icon_full)>(dlsym(h, "app_indicator_set_icon_full"));
    r.set_title = reinterpret_cast<decltype(r.set_title)>(dlsym(h, "app_indicator_set_title"));
    r.loaded = r.new_ && r.set_status && r.set_menu && r.set_icon_full;
    return r;
  }();
  return a;
}

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

}  // namespace

bool Tray::available() {
  if (g_getenv("KESTRIX_NO_TRAY")) return false;  // lets tests run as on a desktop without one
  return api().loaded;
}

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  if (!available()) return Error{"no tray indicator library is available"};
  const auto& a = api();
  std::unique_ptr<Tray> t(new Tray());
  t->options_ = std::move(options);

  // The indicator takes its image from a file.
  g_mkdir_with_parents(t->options_.icon_dir.c_str(), 0700);
  std::string icon_path = t->options_.icon_dir + "/tray-icon.png";
  GBytes* bytes = g_bytes_new(t->options_.icon_rgba.data(), t->options_.icon_rgba.size());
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
    GtkWidget* mi = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(mi), "kestrix-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer d) {
                         auto* self = static_cast<Tray*>(d);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "kestrix-id"));
                         if (self->options_.on_menu && id) self->options_.on_menu(id);
                       }),
                       t.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);

  void* ind = a.new_(t->options_.id.c_str(), icon_path.c_str(), kCategoryApplicationStatus);
  if (!ind) {
    g_object_unref(menu);
    return Error{"the indicator library failed to create the tray icon"};
  }
  a.set_icon_full(ind, icon_path.c_str(), t->options_.tooltip.c_str());
  if (a.set_title) a.set_title(ind, t->options_.tooltip.c_str());
  a.set_menu(ind, GTK_MENU(menu));
  a.set_status(ind, kStatusActive);
  t->indicator_ = ind;
  t->menu_ = menu;
  return t;
}

Tray::~Tray() {
  if (indicator_) {
    api().set_status(indicator_, kStatusPassive);
    g_object_unref(G_OBJECT(indicator_));
  }
  if (menu_) g_object_unref(G_OBJECT(menu_));
}

}  // namespace shell
