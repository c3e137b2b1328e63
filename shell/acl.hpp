// The capability check: every "plugin:" command passes only when a grant
// names it for the calling window's label and the calling page's origin.
#pragma once
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace shell {

// Who is calling: the label of the window whose web view sent the call, and
// whether the page was served from the embedded files (the local origin).
struct CallOrigin {
  std::string window_label;
  bool local = false;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class GrantTable {
 public:
  // Reads the resolved capability: {"windows": [...], "context": "local",
  // "commands": {group: [command, ...]}, "scopes": [{number, command, allow}],
  // "pluginScopes": {group: {allow, deny}}}.
  static Result<GrantTable> from_json(std::string_view text);

  bool allows(std::string_view command_id, const CallOrigin& origin) const;
  // The scope entries a passing call carries: its numbered scopes, then the
  // plugin-wide scope of its group.
  Scope scope_for(std::string_view command_id) const;
  std::size_t size() const { return commands_.size(); }
  bool contains(std::string_view command_id) const;

 private:
  std::set<std::string, std::less<>> commands_;
  std::set<std::string, std::less<>> windows_;
  bool local_only_ = true;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> numbered_;
  std::map<std::string, Scope, std::less<>> plugin_wide_;
};

std::string acl_refusal(std::string_view command_id);

// "plugin:window|close" -> "window"; empty for a command outside the plugins.
std::string_view plugin_group(std::string_view command_id);

}  // namespace shell
