// The "path" command group: the program's and the user's folders, and path
// text operations.
#include <glib.h>

#include <filesystem>

#include "../paths.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace {

namespace fs = std::filesystem;

// Tells the page where well-known folders are and does path arithmetic on text. Folder names map
// to variables that expand_path_variable expands, except Temp, which comes from GLib; an unknown
// name gives nullopt, which the command turns into an error. The other commands work on the
// strings through std::filesystem::path, without asking whether a path exists or following links;
// only resolve also reads the process's current folder. register_path_commands adds them to the
// caller's table.
std::optional<std::string> directory(const std::string& name, const std::string& id) {
  static const std::map<std::string, std::string> vars = {
      {"AppData", "$APPDATA"},   {"AppLocalData", "$APPLOCALDATA"}, {"AppConfig", "$APPCONFIG"},
      {"AppCache", "$APPCACHE"}, {"AppLog", "$APPLOG"},             {"Home", "$HOME"},
      {"Download", "$DOWNLOAD"}, {"Document", "$DOCUMENT"},         {"Desktop", "$DESKTOP"},
      {"Picture", "$PICTURE"}};
  if (name == "Temp") return std::string(g_get_tmp_dir());
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return expand_path_variable(it->second, id);
}

PluginCommand on_path(std::function<json(const fs::path&)> fn) {
  return [fn](Invocation& inv) {
    auto p = arg_string(inv, "path");
    if (!p) return inv.reply->err(p.error());
    inv.reply->ok(fn(fs::path(p.value())));
  };
}

Result<std::vector<std::string>> paths_arg(const Invocation& inv) {
  auto it = inv.args.find("paths");
  if (it == inv.args.end() || !it->is_array()) return Error{"invalid args `paths` for command `" + inv.command + "`: expected a list"};
  std::vector<std::string> out;
  for (const auto& p : *it) {
    // One entry of another type fails the whole list; nothing is skipped.
    if (!p.is_string()) return Error{"invalid args `paths` for command `" + inv.command + "`: expected texts"};
    out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

void register_path_commands(std::map<std::string, PluginCommand>& t) {
  t["plugin:path|resolve_directory"] = [](Invocation& inv) {
    auto name = arg_string(inv, "directory");
    if (!name) return inv.reply->err(name.error());
    auto dir = directory(name.value(), inv.app->config().identifier);
    if (!dir) return inv.reply->err("unknown directory " + name.value());
    fs::path p(*dir);
    // A sub-path that is missing or not text is ignored, and the folder itself is answered.
    if (auto sub = inv.args.find("path"); sub != inv.args.end() && sub->is_string()) p /= sub->get<std::string>();
    inv.reply->ok(p.lexically_normal().string());
  };
  t["plugin:path|basename"] = on_path([](const fs::path& p) { return json(p.filename().string()); });
  t["plugin:path|dirname"] = on_path([](const fs::path& p) { return json(p.parent_path().string()); });
  t["plugin:path|extname"] = on_path([](const fs::path& p) {
    std::string e = p.extension().string();
    // extension() keeps the dot: "a.tar.gz" gives ".gz", answered as "gz". A name like ".profile"
    // has no extension, and the test for empty keeps substr(1) from throwing.
    return json(e.empty() ? e : e.substr(1));
  });
  t["plugin:path|is_absolute"] = on_path([](const fs::path& p) { return json(p.is_absolute()); });
  t["plugin:path|normalize"] = on_path([](const fs::path& p) { return json(p.lexically_normal().string()); });
  t["plugin:path|join"] = [](Invocation& inv) {
    auto parts = paths_arg(inv);
    if (!parts) return inv.reply->err(parts.error());
    fs::path out;
    // An absolute part discards what came before it: "a", "/b", "c" give "/b/c". Normalising then
    // folds the dots, so "a", "../b" give "b".
    for (const auto& p : parts.value()) out /= p;
    inv.reply->ok(out.lexically_normal().string());
  };
  t["plugin:path|resolve"] = [](Invocation& inv) {
    auto parts = paths_arg(inv);
    if (!parts) return inv.reply->err(parts.error());
    std::error_code ec;
    // Starting from the current folder makes relative parts absolute: in /home/u, "x" gives
    // "/home/u/x".
    fs::path out = fs::current_path(ec);
    for (const auto& p : parts.value()) out /= p;
    inv.reply->ok(out.lexically_normal().string());
  };
}

}  // namespace shell::plugins
