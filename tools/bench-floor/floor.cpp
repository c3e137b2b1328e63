// The start-up benchmark's floor: a bare GTK 3 window with one WebKitGTK view
// that loads a trivial page from a custom secure scheme, the least any
// program of this kind pays. It prints "[startup] first render" with the
// page's timeline when the page begins its first frame, and "[startup] drawn"
// each time the window draws the view, as the program does under
// KESTRIX_TRACE_STARTUP, so the benchmark times both the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "../../shell/software_rendering.hpp"

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title></head>"
    "<body><p>floor</p><script>requestAnimationFrame(() => "
    "window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ frame: performance.now() })));</script>"
    "</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, body, std::strlen(kPage), "text/html");
  g_object_unref(body);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::printf("[startup] first render\n%s\n", text);
  g_free(text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench-floor: no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The same drawing choice as the program, so both are timed alike.
  shell::apply_rendering_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           std::printf("[startup] drawn\n");
                           std::fflush(stdout);
                           return FALSE;
                         }), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
