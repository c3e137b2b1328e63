// The back end's one read of a user setting: "minimizeToTrayOnClose".
#include <fstream>
#include <optional>
#include <sstream>

#include "../shell/paths.hpp"
#include "lib.hpp"

namespace kestrix {

namespace {

// The boolean inside "config" wins over a top-level one; anything that is
// not a JSON boolean counts as no value.
std::optional<bool> lookup(const nlohmann::json& root) {
  if (!root.is_object()) return std::nullopt;
  if (auto c = root.find("config"); c != root.end() && c->is_object()) {
    if (auto v = c->find("minimizeToTrayOnClose"); v != c->end() && v->is_boolean()) return v->get<bool>();
  }
  if (auto v = root.find("minimizeToTrayOnClose"); v != root.end() && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

}  // namespace

bool should_minimize_to_tray(shell::App& app) {
  const std::string& id = app.config().identifier;
  auto store = app.stores().open(shell::app_dir(shell::AppDir::Data, id) + "/config.json");
  if (auto v = lookup(store->snapshot())) return *v;

  std::ifstream in(shell::app_dir(shell::AppDir::Config, id) + "/config.json", std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
  if (parsed.is_discarded()) return false;
  return lookup(parsed).value_or(false);
}

}  // namespace kestrix
