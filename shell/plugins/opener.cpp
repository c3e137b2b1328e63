// Opens addresses and files in the desktop's handlers, within the opener's
// scope.
#include <gio/gio.h>

#include "../scope.hpp"
#include "plugins.hpp"

namespace shell::plugins {

// Hands addresses to the desktop's default handlers and shows files in the file manager. The page
// script watches primary-button clicks on links; when one qualifies and leaves the page's origin,
// it stops the navigation and posts an open_url command, while a click the page has already
// cancelled is left alone. open_url tests the address against the grants on this side, so the
// script's protocol list is not what sets the limit. reveal_item_in_dir goes by the fs plugin's
// read scope instead, and asks the file manager over D-Bus before it falls back to opening the
// folder.
const char* const kLinkClickScript = R"JS((function () {
  // Links that leave the page (target "_blank", or Ctrl/Shift held) to an
  // http:, https:, mailto: or tel: address open in the desktop's handler.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName && el.tagName.toUpperCase() === 'A' && el.href) { a = el; break; }
    }
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (url.origin === window.location.origin) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrix;
    if (h) h.postMessage(JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } }));
  });
})();)JS";

Plugin opener() {
  Plugin p;
  p.name = "opener";
  auto& c = p.commands;
  c["plugin:opener|open_url"] = [](Invocation& inv) {
    auto url = arg_string(inv, "url");
    if (!url) return inv.reply->err(url.error());
    auto scope = inv.app->package().grants.scope_for(inv.command);
    // An address needs a match in allow and none in deny, so a denied one is refused even when an
    // allowed pattern covers it.
    if (!url_in_scope(url.value(), scope.allow) || url_in_scope(url.value(), scope.deny))
      return inv.reply->err("Not allowed to open url " + url.value());
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.value().c_str(), nullptr, &err)) {
      std::string msg = std::string("Failed to open url: ") + (err ? err->message : "no handler");
      if (err) g_error_free(err);
      return inv.reply->err(msg);
    }
    inv.reply->ok(nullptr);
  };
  c["plugin:opener|reveal_item_in_dir"] = [](Invocation& inv) {
    auto path = arg_string(inv, "path");
    if (!path) return inv.reply->err(path.error());
    // Resolved first because path_readable compares resolved paths.
    auto resolved = resolve_path(path.value());
    if (!resolved) return inv.reply->err(resolved.error());
    // Only what the page may read can be shown; the answer for anything else
    // says nothing of whether it exists.
    if (!path_readable(*inv.app, resolved.value())) return inv.reply->err("forbidden path: " + path.value());
    if (!g_file_test(resolved.value().c_str(), G_FILE_TEST_EXISTS)) return inv.reply->err("path does not exist: " + path.value());
    GFile* file = g_file_new_for_path(resolved.value().c_str());
    gchar* uri = g_file_get_uri(file);
    // The file manager's own interface selects the item; failing that, the
    // folder opens.
    GError* err = nullptr;
    // Without a session bus this is null, and the code goes straight on to opening the folder.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
      // The ^as format reads a null-terminated array, so the closing nullptr is needed.
      const gchar* uris[] = {uri, nullptr};
      // Waits at most 3000 ms for the reply. The error is not collected, since a failure only
      // leads to the fallback.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                3000, nullptr, nullptr);
      if (r) {
        shown = true;
        g_variant_unref(r);
      }
      g_object_unref(bus);
    }
    if (!shown) {
      GFile* parent = g_file_get_parent(file);
      // The root folder has no parent, so its own address is opened. g_strdup makes a separate
      // copy because uri and parent_uri are each freed.
      gchar* parent_uri = parent ? g_file_get_uri(parent) : g_strdup(uri);
      // Only this call fills err, so the message below is about opening the folder, not about
      // D-Bus.
      shown = g_app_info_launch_default_for_uri(parent_uri, nullptr, &err);
      g_free(parent_uri);
      if (parent) g_object_unref(parent);
    }
    g_free(uri);
    g_object_unref(file);
    if (!shown) {
      std::string msg = std::string("Failed to reveal item: ") + (err ? err->message : "no file manager");
      if (err) g_error_free(err);
      return inv.reply->err(msg);
    }
    inv.reply->ok(nullptr);
  };
  return p;
}

}  // namespace shell::plugins
