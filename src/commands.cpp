#include "commands.hpp"

#include "lib.hpp"

namespace kestrix {

shell::Status show_window(shell::App& app) {
  shell::Window* w = app.window("main");
  if (!w) return {};
  if (auto st = w->show(); !st) return st;
  if (auto st = w->unminimize(); !st) return st;
  return w->set_focus();
}

shell::Status hide_window(shell::App& app) {
  shell::Window* w = app.window("main");
  if (!w) return {};
  // Hidden, the window comes back only through the tray icon: with no tray
  // on this desktop it is minimised instead, so it stays in the window list.
  if (!ensure_way_back(app)) return w->minimize();
  return w->hide();
}

void bring_to_front(shell::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

}  // namespace kestrix
