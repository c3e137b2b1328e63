/*
 * Parses the capability JSON once into sets and maps, then answers from them whether a command may
 * run and with which scope entries. from_json stores each group and command as
 * "plugin:group|command", so ids must arrive spelled that way to match. allows needs a granted id,
 * a listed window label and, in a local-only table, a local origin. scope_for checks no permission
 * itself, so call it only after allows has passed the call.
 */
#include "acl.hpp"

namespace shell {

std::string acl_refusal(std::string_view command_id) {
  return "Command " + std::string(command_id) + " not allowed by ACL";
}

// The bar is required too: "plugin:window" without one gives an empty view. The result points into
// the characters behind id, so it must not outlive them.
std::string_view plugin_group(std::string_view id) {
  constexpr std::string_view prefix = "plugin:";
  if (id.substr(0, prefix.size()) != prefix) return {};
  id.remove_prefix(prefix.size());
  auto bar = id.find('|');
  return bar == std::string_view::npos ? std::string_view{} : id.substr(0, bar);
}

Result<GrantTable> GrantTable::from_json(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"capabilities: not a JSON object"};
  GrantTable t;
  try {
    for (const auto& w : doc.at("windows")) t.windows_.insert(w.get<std::string>());
    t.local_only_ = doc.value("context", "local") == "local";
    for (const auto& [group, cmds] : doc.at("commands").items()) {
      for (const auto& c : cmds) t.commands_.insert("plugin:" + group + "|" + c.get<std::string>());
    }
    for (const auto& s : doc.value("scopes", nlohmann::json::array())) {
      auto& list = t.numbered_[s.at("command").get<std::string>()];
      for (const auto& e : s.at("allow")) list.push_back(e);
    }
    // items() keeps a reference to the object it walks, so the value() result needs a name that
    // outlives the loop.
    const nlohmann::json plugin_scopes = doc.value("pluginScopes", nlohmann::json::object());
    for (const auto& [group, s] : plugin_scopes.items()) {
      Scope sc;
      for (const auto& e : s.value("allow", nlohmann::json::array())) sc.allow.push_back(e);
      for (const auto& e : s.value("deny", nlohmann::json::array())) sc.deny.push_back(e);
      t.plugin_wide_[group] = std::move(sc);
    }
  } catch (const nlohmann::json::exception& e) {
    return Error{std::string("capabilities: ") + e.what()};
  }
  return t;
}

bool GrantTable::contains(std::string_view id) const { return commands_.find(id) != commands_.end(); }

bool GrantTable::allows(std::string_view id, const CallOrigin& origin) const {
  if (!contains(id)) return false;
  if (windows_.find(origin.window_label) == windows_.end()) return false;
  return origin.local || !local_only_;
}

Scope GrantTable::scope_for(std::string_view id) const {
  Scope out;
  if (auto it = numbered_.find(id); it != numbered_.end()) out.allow = it->second;
  if (auto it = plugin_wide_.find(plugin_group(id)); it != plugin_wide_.end()) {
    out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
    out.deny = it->second.deny;
  }
  return out;
}

}  // namespace shell
