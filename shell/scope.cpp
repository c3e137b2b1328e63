/*
 * Decides whether a path or URL is covered by a list of JSON scope entries. One matching entry is
 * enough, malformed entries are skipped, and an empty list covers nothing. path_in_scope expects a
 * path that resolve_path has already made canonical, and it resolves the fixed front of each
 * pattern the same way before glob_match compares the two texts.
 */
#include "scope.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "paths.hpp"

namespace shell {

namespace fs = std::filesystem;

bool glob_match(std::string_view p, std::string_view t, char sep) {
  // Iterative matcher with backtracking for the last star seen.
  size_t pi = 0, ti = 0, star_p = std::string_view::npos, star_t = 0;
  bool star_deep = false;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_deep = pi + 1 < p.size() && p[pi + 1] == '*';
      pi += star_deep ? 2 : 1;
      // "**/" also matches nothing at all, so "a/**/b" matches "a/b".
      if (star_deep && pi < p.size() && p[pi] == sep && glob_match(p.substr(pi + 1), t.substr(ti), sep)) return true;
      star_p = pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
      continue;
    }
    if (star_p != std::string_view::npos && (star_deep || t[star_t] != sep)) {
      pi = star_p;
      ti = ++star_t;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

Result<std::string> resolve_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error{"path contains a NUL byte"};
  if (path.empty()) return Error{"path is empty"};
  fs::path p{std::string(path)};
  if (!p.is_absolute()) return Error{"path must be absolute: " + std::string(path)};
  p = p.lexically_normal();
  // Resolve the longest existing prefix, then append the rest.
  fs::path existing = p, rest;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and canonical()
  // then reports an error instead of the link passing as a plain new name.
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    rest = existing.filename() / rest;
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  fs::path canon = fs::canonical(existing, ec);
  if (ec) return Error{"cannot resolve path " + std::string(path) + ": " + ec.message()};
  fs::path out = rest.empty() ? canon : (canon / rest).lexically_normal();
  // Joining a name with the initially empty rest leaves a slash at the end, so a path not yet on
  // disk arrives here as "/a/new/".
  std::string s = out.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool path_in_scope(const std::string& resolved, const std::vector<nlohmann::json>& entries,
                   const std::string& identifier) {
  for (const auto& e : entries) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
    auto expanded = expand_path_variable(e["path"].get<std::string>(), identifier);
    if (!expanded) continue;
    // The folder part of the pattern is resolved like the path, so a home
    // folder behind a symbolic link still matches.
    std::string pattern = *expanded;
    auto wildcard = pattern.find('*');
    std::string base = pattern.substr(0, wildcard);
    std::string tail = wildcard == std::string::npos ? "" : pattern.substr(wildcard);
    bool trailing_slash = !base.empty() && base.back() == '/';
    if (!base.empty() && base.front() == '/') {
      if (auto rb = resolve_path(base); rb.ok()) base = rb.value() + (trailing_slash && rb.value() != "/" ? "/" : "");
    }
    if (glob_match(base + tail, resolved)) return true;
  }
  return false;
}

bool url_in_scope(std::string_view url, const std::vector<nlohmann::json>& entries) {
  for (const auto& e : entries) {
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
    // In a URL pattern "*" spans any characters.
    if (glob_match(e["url"].get<std::string>(), url, '\0')) return true;
  }
  return false;
}

}  // namespace shell
