// The shell's own command groups that the page reaches through the grants:
// application information, events and the basic window requests.
#include "app.hpp"

namespace shell {

void register_window_commands(std::map<std::string, PluginCommand>& t);
namespace plugins {
void register_path_commands(std::map<std::string, PluginCommand>& t);
}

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

  register_window_commands(t);
  plugins::register_path_commands(t);
}

}  // namespace shell
