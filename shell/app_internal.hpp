// What the pieces of the shell's application share among themselves: the
// glue a window's signals carry, App internals for that glue, and the
// callbacks each piece hands to GTK and WebKit. Not for use outside shell/.
#pragma once
#include <optional>
#include <vector>

#include "app.hpp"

namespace shell {

// What a window's signal handlers get as their data.
struct WindowGlue {
  App* app;
  Window* window;
};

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

// Page serving (page_serving.cpp).
bool is_local_uri(const char* uri);
void serve_asset(WebKitURISchemeRequest* request, gpointer app);

// The command bridge (bridge.cpp).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer glue);

// Window glue (window_glue.cpp).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer glue);
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer glue);
void on_destroy(GtkWidget*, gpointer glue);
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app);

// Window state, resize events and edge resizing (window_glue.cpp).
struct WindowSignals {
  static gboolean state(GtkWidget*, GdkEventWindowState* e, gpointer glue);
  static gboolean configure(GtkWidget* widget, GdkEventConfigure* e, gpointer glue);
  static std::optional<GdkWindowEdge> edge_at(Window* w, double x, double y);
  static gboolean press(GtkWidget*, GdkEventButton* e, gpointer glue);
  static gboolean motion(GtkWidget* widget, GdkEventMotion* e, gpointer glue);
};

}  // namespace shell
