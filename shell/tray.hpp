// Tray icons through the desktop's indicator library, loaded at run time so
// the program starts on desktops without it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace shell {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
};

// Middle clicks activate the menu item named by TrayOptions::secondary_item
// (the indicator reports no plain left click: that opens the menu).
struct TrayOptions {
  std::string id;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::string secondary_item;  // id of the item a middle click activates
  std::string icon_dir;  // where the icon image is written for the indicator
};

class Tray {
 public:
  // True when an icon would be seen: an indicator library loads and a tray
  // host (a StatusNotifier watcher) is on the session bus. The first call
  // starts watching the bus.
  static bool available();
  // Called on the main thread when a tray host comes or goes, until the
  // owner's handlers are forgotten.
  static void on_host_change(const void* owner, std::function<void(bool present)> handler);
  static void forget_host_handlers(const void* owner);
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  const std::string& id() const { return options_.id; }

 private:
  Tray() = default;
  TrayOptions options_;
  std::vector<GtkWidget*> items_;  // menu items whose handlers point here
  void* indicator_ = nullptr;
  void* menu_ = nullptr;
};

}  // namespace shell
