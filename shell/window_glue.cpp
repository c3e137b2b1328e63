// Window glue: navigation policy, close and destroy signals, automation,
// the window requests, and window state, resize events and edge resizing.
#include <algorithm>
#include <cstdio>

#include "app_internal.hpp"

namespace shell {

// The page may only ever show its own origin; links to elsewhere are opened
// by the opener, and a preview window shows only the data it was given.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* glue = static_cast<WindowGlue*>(data);
  // FALSE leaves the decision to WebKit's default handling. TRUE, as returned below, says it has
  // been dealt with here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Requests for a new window are dropped whatever their address; extra windows come only from
    // the create_webview_window command.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  // A string_view cannot be built from a null pointer, so a missing address is replaced first.
  std::string_view u = uri ? uri : "";
  // about:blank is open to both kinds of window. Beyond it, a window with the bridge may load
  // local addresses only, and one without it data: addresses only.
  bool allowed = u == "about:blank" || (glue->window->has_bridge() ? is_local_uri(uri) : u.substr(0, 5) == "data:");
  if (!allowed) {
    // The view need not end in a NUL, hence the explicit length. The cap of 200 bytes keeps a long
    // data: address from flooding the log.
    std::fprintf(stderr, "[shell] refused navigation of window %s to %.*s\n", glue->window->label().c_str(),
                 static_cast<int>(std::min<std::size_t>(u.size(), 200)), u.data());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The returned value decides the window's fate: TRUE keeps it open, FALSE lets GTK go on to
// destroy it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return AppAccess::delete_event(static_cast<WindowGlue*>(data));
}
void on_destroy(GtkWidget*, gpointer data) { AppAccess::destroyed(static_cast<WindowGlue*>(data)); }

// Automation drives the existing main window and gets no fresh view; with no such window the
// answer is null.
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
  // The session holds its own reference, so the one from the constructor is given up here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

// ---- Window -----------------------------------------------------------------

Status Window::show() {
  // The Window object can exist while window_ is null. Each request in this group checks for that
  // first and reports an error, so GTK is not handed a null window.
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
  // Works like the user's close button: it raises delete-event, so on_delete_event can still keep
  // the window.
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
  // maximized_ follows the window-state events, so a toggle goes by the last state reported and
  // not by a request still under way.
  if (maximized_) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
  return {};
}
Status Window::start_dragging() {
  if (!window_) return Error{"window not found"};
  // The window manager needs the button, root position and time of a real press. After a right
  // click, for example, the recorded button is 3 and the request is refused.
  if (last_press_.button != 1) return Error{"no primary-button press to drag from"};
  gtk_window_begin_move_drag(window_, 1, last_press_.root_x, last_press_.root_y, last_press_.time);
  return {};
}
Result<bool> Window::is_visible() const {
  if (!window_) return Error{"window not found"};
  // GTK's visible flag tells shown from hidden; a minimised window still counts as visible.
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

// ---- window state, resize events and edge resizing ---------------------------

// How close to the edge of an undecorated window a press resizes it.
constexpr int kResizeBorder = 6;

// The event carries the complete new state, so all four flags are replaced each time. FALSE lets
// other handlers see the event too.
gboolean WindowSignals::state(GtkWidget*, GdkEventWindowState* e, gpointer d) {
  auto* w = static_cast<WindowGlue*>(d)->window;
  w->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  w->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  w->focused_ = e->new_window_state & GDK_WINDOW_STATE_FOCUSED;
  return FALSE;
}
gboolean WindowSignals::configure(GtkWidget* widget, GdkEventConfigure* e, gpointer d) {
  auto* g = static_cast<WindowGlue*>(d);
  Window* w = g->window;
  // Configure events also arrive when the window merely moves; comparing with the last size keeps
  // those from being sent as resizes.
  if (e->width != w->last_width_ || e->height != w->last_height_) {
    w->last_width_ = e->width;
    w->last_height_ = e->height;
    int scale = gtk_widget_get_scale_factor(widget);
    g->app->emit("window-resized:" + w->label_, json{{"width", e->width * scale}, {"height", e->height * scale}});
  }
  return FALSE;
}
// The edge a point of the view lies on, if the window can be resized there.
std::optional<GdkWindowEdge> WindowSignals::edge_at(Window* w, double x, double y) {
  // A decorated window has the window manager's own borders to resize by, and a maximized or
  // fullscreen one has no free edge.
  if (gtk_window_get_decorated(w->window_) || !gtk_window_get_resizable(w->window_) || w->maximized_ ||
      w->fullscreen_)
    return std::nullopt;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view_));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view_));
  // In a view 800 wide, x from 0 up to 6 is the left border and x from 794 on is the right one.
  // Corners satisfy two flags, so they are tested before the single edges; otherwise a press at
  // (2, 3) would count as the top edge.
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
gboolean WindowSignals::press(GtkWidget*, GdkEventButton* e, gpointer d) {
  Window* w = static_cast<WindowGlue*>(d)->window;
  // GDK sends extra events for double and triple clicks on top of the plain presses; those are
  // ignored.
  if (e->type != GDK_BUTTON_PRESS) return FALSE;
  // Recorded for every button and before the edge test, because Window::start_dragging later
  // depends on it.
  w->last_press_ = {static_cast<int>(e->button), static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
  if (e->button == 1) {
    if (auto edge = edge_at(w, e->x, e->y)) {
      gtk_window_begin_resize_drag(w->window_, *edge, 1, static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                   e->time);
      // TRUE keeps the press from the page, so its drag-region script cannot start a move while
      // the window is being resized.
      return TRUE;
    }
  }
  return FALSE;
}
gboolean WindowSignals::motion(GtkWidget* widget, GdkEventMotion* e, gpointer d) {
  Window* w = static_cast<WindowGlue*>(d)->window;
  auto edge = edge_at(w, e->x, e->y);
  if (!edge) return FALSE;
  // Indexed by GdkWindowEdge, so the order must follow that enum: north-west is 0, north 1,
  // north-east 2, west 3, down to south-east 7.
  static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize",
                                "sw-resize", "s-resize", "se-resize"};
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), names[*edge]);
  gdk_window_set_cursor(gw, c);
  // The window keeps its own reference to the cursor. The pointer is null when the theme lacks
  // that name.
  if (c) g_object_unref(c);
  return TRUE;  // the page does not see pointer moves on the resize border
}

}  // namespace shell
