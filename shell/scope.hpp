// Scope checks for paths and URLs: glob patterns where "*" matches within
// one path level and "**" at any depth, and path resolution that removes
// "..", follows symbolic links and refuses NUL bytes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace shell {

// Glob match; with `separator` '/', "*" stops at '/', "**" does not.
bool glob_match(std::string_view pattern, std::string_view text, char separator = '/');

// The absolute, normalised path with symbolic links resolved. A path that
// does not exist yet resolves through its nearest existing parent.
Result<std::string> resolve_path(std::string_view path);

// True when the resolved path matches one of the scope's {"path": pattern}
// entries, after the pattern's leading "$HOME"-style variable is expanded.
bool path_in_scope(const std::string& resolved, const std::vector<nlohmann::json>& entries,
                   const std::string& identifier);

// True when the URL matches one of the scope's {"url": pattern} entries.
bool url_in_scope(std::string_view url, const std::vector<nlohmann::json>& entries);

}  // namespace shell
