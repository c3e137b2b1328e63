/*
 * Lets the first process to claim a bus name take over the launches that follow it. The plugin's
 * init asks the session bus for the name and branches on the reply. The owner exports an object
 * whose calls arrive in on_method_call, which answers them and posts the callback to the main
 * loop. A launch that finds the name taken calls that method with its arguments and directory,
 * then ends inside init. When the bus or the request for the name fails, init returns success and
 * the program runs unguarded.
 */
#include "single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

constexpr const char* kInterface =
    "<node><interface name='org.kestrix.SingleInstance'>"
    "<method name='ExecuteCallback'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// Allocated in init and handed to the exported object as its user data; the registration's free
// function deletes it. `app` is not owned and must outlive the registration.
struct Guard {
  App* app;
  SecondInstanceCallback callback;
};

// A D-Bus object path takes only letters, digits and underscores between its slashes:
// "com.morvec.kestrix.app" gives "/com/morvec/kestrix/app" and "a.my-app" gives "/a/my_app". The
// owner and a later launch must derive the same path, or the hand-over finds no object.
std::string object_path(const std::string& identifier) {
  std::string p = "/" + identifier;
  for (auto& c : p) {
    if (c == '.') c = '/';
    else if (!g_ascii_isalnum(c) && c != '/') c = '_';
  }
  return p;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* g = static_cast<Guard*>(data);
  if (g_strcmp0(method, "ExecuteCallback") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return;
  }
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(params, "(as&s)", &iter, &cwd);
  std::vector<std::string> args;
  const gchar* a = nullptr;
  while (g_variant_iter_next(iter, "&s", &a)) args.emplace_back(a);
  g_variant_iter_free(iter);
  // The "&s" formats lend pointers into `params`, which the invocation keeps alive. Returning the
  // value gives up the invocation, so the strings are copied before that.
  std::string dir = cwd ? cwd : "";
  // Answered before the callback runs, so the other launch does not wait for window work.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The callback only asks for window operations; run it on the main loop.
  App* app = g->app;
  auto cb = g->callback;
  // Captures copies rather than the guard or the message, since it runs after this handler has
  // returned.
  App::post_main([app, cb, args, dir] { cb(*app, args, dir); });
}

}  // namespace

std::string single_instance_bus_name(const std::string& identifier) { return identifier + ".SingleInstance"; }

Plugin single_instance_plugin(std::vector<std::string> argv, SecondInstanceCallback callback) {
  Plugin p;
  p.name = "single-instance";
  p.init = [argv = std::move(argv), callback = std::move(callback)](App& app) -> Status {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      // Without a session bus there is nobody to hand over to: run alone.
      std::fprintf(stderr, "[single-instance] no session bus (%s); running without the guard\n",
                   err ? err->message : "unknown error");
      if (err) g_error_free(err);
      return {};
    }
    const std::string name = single_instance_bus_name(app.config().identifier);
    const std::string path = object_path(app.config().identifier);

    // With DO_NOT_QUEUE the bus does not put this process in line for a name that is taken; its
    // reply is then neither 1 nor 4 and leads to the hand-over below.
    GVariant* res = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!res) {
      std::fprintf(stderr, "[single-instance] RequestName failed: %s\n", err->message);
      g_error_free(err);
      g_object_unref(bus);
      return {};
    }
    guint32 reply = 0;
    g_variant_get(res, "(u)", &reply);
    g_variant_unref(res);

    if (reply == 1 /* primary owner */ || reply == 4 /* already owner */) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};
      auto* guard = new Guard{&app, callback};
      guint id = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &vtable, guard,
                                                   [](gpointer d) { delete static_cast<Guard*>(d); }, &err);
      g_dbus_node_info_unref(info);
      if (!id) {
        std::fprintf(stderr, "[single-instance] cannot register: %s\n", err->message);
        g_error_free(err);
      }
      // The name is held for the life of the process, and given up before a
      // restart so the new process becomes the instance.
      app.add_exit_hook([bus, name] {
        // The reference on `bus` is kept on this path, so the pointer is still valid here. The
        // call waits at most 2 seconds, and a failed release is ignored.
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
      });
      return {};
    }

    // Another instance owns the name: hand over and end here, before any
    // window exists.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& a : argv) g_variant_builder_add(&b, "s", a.c_str());
    gchar* cwd = g_get_current_dir();
    GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.kestrix.SingleInstance",
                                              "ExecuteCallback", g_variant_new("(ass)", &b, cwd), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_free(cwd);
    if (r) g_variant_unref(r);
    else {
      std::fprintf(stderr, "[single-instance] hand-over failed: %s\n", err->message);
      g_error_free(err);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // _Exit runs no destructors or exit handlers and leaves stdio buffers unwritten, so pending
    // output is pushed out by hand.
    std::fflush(stdout);
    std::_Exit(0);
  };
  return p;
}

}  // namespace shell
