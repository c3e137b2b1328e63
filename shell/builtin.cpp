// The shell's own command groups that the page reaches through the grants:
// application information, events and the basic window requests.
#include "app.hpp"

namespace shell {

namespace {

void reply_status(Invocation& inv, const Status& st) {
  if (st) inv.reply->ok(nullptr);
  else inv.reply->err(st.error());
}

// Window commands address the calling window unless a "label" is given.
Window* target_window(Invocation& inv) {
  std::string label = inv.origin.window_label;
  if (auto it = inv.args.find("label"); it != inv.args.end() && it->is_string()) label = it->get<std::string>();
  return inv.app->window(label);
}

}  // namespace

void register_builtin_commands(std::map<std::string, PluginCommand>& t) {
  t["plugin:app|version"] = [](Invocation& inv) { inv.reply->ok(inv.app->config().version); };
  t["plugin:app|name"] = [](Invocation& inv) { inv.reply->ok(inv.app->config().product_name); };
  t["plugin:app|identifier"] = [](Invocation& inv) { inv.reply->ok(inv.app->config().identifier); };
  t["plugin:app|shell_version"] = [](Invocation& inv) { inv.reply->ok("1.0.0"); };
  t["plugin:app|bundle_type"] = [](Invocation& inv) { inv.reply->ok(nullptr); };

  // Listeners live in the page; every event reaches every window with the
  // bridge, so listen and unlisten only acknowledge.
  t["plugin:event|listen"] = [](Invocation& inv) { inv.reply->ok(nullptr); };
  t["plugin:event|unlisten"] = [](Invocation& inv) { inv.reply->ok(nullptr); };
  auto emit = [](Invocation& inv) {
    auto name = arg_string(inv, "event");
    if (!name) return inv.reply->err(name.error());
    inv.app->emit(name.value(), inv.args.value("payload", json(nullptr)));
    inv.reply->ok(nullptr);
  };
  t["plugin:event|emit"] = emit;
  t["plugin:event|emit_to"] = emit;

  t["plugin:window|close"] = [](Invocation& inv) {
    Window* w = target_window(inv);
    reply_status(inv, w ? w->close() : Status{});
  };
  t["plugin:window|show"] = [](Invocation& inv) {
    Window* w = target_window(inv);
    reply_status(inv, w ? w->show() : Status{});
  };
  t["plugin:window|set_focus"] = [](Invocation& inv) {
    Window* w = target_window(inv);
    reply_status(inv, w ? w->set_focus() : Status{});
  };
  t["plugin:window|is_visible"] = [](Invocation& inv) {
    Window* w = target_window(inv);
    if (!w) return inv.reply->err("window not found");
    auto v = w->is_visible();
    if (v) inv.reply->ok(v.value());
    else inv.reply->err(v.error());
  };
}

}  // namespace shell
