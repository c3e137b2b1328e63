// The program's own process: exit, and restart after an update.
#include <glib.h>

#include <filesystem>
#include <string_view>

#include "../paths.hpp"
#include "plugins.hpp"

namespace shell::plugins {

Plugin process() {
  Plugin p;
  p.name = "process";
  auto& c = p.commands;
  c["plugin:process|exit"] = [](Invocation& inv) {
    int code = 0;
    if (auto it = inv.args.find("code"); it != inv.args.end() && it->is_number_integer()) code = it->get<int>();
    inv.reply->ok(nullptr);
    inv.app->exit(code);
  };
  c["plugin:process|restart"] = [](Invocation& inv) {
    // After an update this is the new executable, not the running one.
    auto own = own_executable();
    if (!own) return inv.reply->err("cannot find the program's executable");
    std::string exe = *own;
    // Save what is pending and give up the single-instance name first, so
    // the new process becomes the instance instead of handing over to us.
    inv.app->run_exit_hooks();
    std::vector<std::string> args = process_args();
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "--automation") argv.push_back(args[i].data());
    }
    argv.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
      std::string msg = std::string("cannot restart: ") + err->message;
      g_error_free(err);
      return inv.reply->err(msg);
    }
    inv.reply->ok(nullptr);
    inv.app->exit(0);
  };
  return p;
}

}  // namespace shell::plugins
