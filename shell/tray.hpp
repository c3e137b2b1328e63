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

namespace shell {

// A pointer event on the tray icon, as far as the platform reports it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class State { Up, Down } state = State::Up;
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::string icon_dir;  // where the icon image is written for the indicator
};

class Tray {
 public:
  // True when an indicator library can be loaded at all.
  static bool available();
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  const std::string& id() const { return options_.id; }

 private:
  Tray() = default;
  TrayOptions options_;
  void* indicator_ = nullptr;
  void* menu_ = nullptr;
};

}  // namespace shell
