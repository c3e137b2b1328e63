// Where GL can only be drawn in software, the page is drawn without WebKit's
// compositor (see software_rendering.hpp).
#include "software_rendering.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <glib.h>

namespace shell {

namespace {

bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool find_software_only() {
  // KESTRIX_DRAWING=composited or =software overrides what is found: to see
  // the compositor's drawing on a machine without a GPU (slow there, as each
  // frame goes through a software GL stack), or to avoid it on one where GL
  // misbehaves.
  const char* forced = g_getenv("KESTRIX_DRAWING");
  if (forced && g_strcmp0(forced, "composited") == 0) return false;
  if (forced && g_strcmp0(forced, "software") == 0) return true;
  if (!has_gpu_render_node()) return true;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    // Without DRI an X server hands GL clients a software renderer.
    Display* x = gdk_x11_display_get_xdisplay(display);
    int opcode = 0, event = 0, error = 0;
    bool dri3 = XQueryExtension(x, "DRI3", &opcode, &event, &error);
    bool dri2 = XQueryExtension(x, "DRI2", &opcode, &event, &error);
    return !dri3 && !dri2;
  }
#endif
  return false;
}

}  // namespace

bool gl_is_software_only() {
  static const bool software = find_software_only();
  return software;
}

void apply_rendering_policy(WebKitSettings* settings) {
  if (gl_is_software_only()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (g_strcmp0(g_getenv("KESTRIX_DRAWING"), "composited") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
}

}  // namespace shell
