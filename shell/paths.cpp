/*
 * Works out where things are on a Linux desktop: the application's own directories, the command
 * line and executable of the running process, and path patterns that start with a variable. Base
 * directories come from GLib and process details from /proc. expand_path_variable relies on
 * app_dir for the application variables, and own_executable passes its link through
 * executable_from_link. Directories are only named here, not created or checked for existence.
 */
#include "paths.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace shell {

std::string app_dir(AppDir kind, std::string_view identifier) {
  const char* base = nullptr;
  switch (kind) {
    case AppDir::Data:
    // Data and LocalData share one directory, so files stored under either kind meet in the same
    // place.
    case AppDir::LocalData: base = g_get_user_data_dir(); break;
    case AppDir::Config: base = g_get_user_config_dir(); break;
    case AppDir::Cache: base = g_get_user_cache_dir(); break;
    case AppDir::Log: base = g_get_user_state_dir(); break;
  }
  std::string dir = std::string(base) + "/" + std::string(identifier);
  if (kind == AppDir::Log) dir += "/logs";
  return dir;
}

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a NUL byte, so empty ones are kept: "a\0\0b\0" gives "a", "" and "b". An
  // unreadable file gives an empty list.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) args.push_back(all.substr(start));
  return args;
}

std::string executable_from_link(std::string link) {
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix to the link once the running file has been unlinked, for instance when
  // it is replaced on disk. A link that consists of the suffix alone is left as it is.
  if (link.size() > deleted.size() && link.ends_with(deleted)) link.resize(link.size() - deleted.size());
  return link;
}

std::optional<std::string> own_executable() {
  std::error_code ec;
  // The error_code overload reports a failed read through ec instead of throwing.
  std::string link = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || link.empty()) return std::nullopt;
  return executable_from_link(std::move(link));
}

std::optional<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier) {
  if (pattern.empty() || pattern.front() != '$') return std::string(pattern);
  auto slash = pattern.find('/');
  std::string_view var = pattern.substr(0, slash);
  // The rest keeps its slash, so "$HOME/x/y" splits into "$HOME" and "/x/y" and can be joined
  // again without adding a separator.
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
  auto user_dir = [](GUserDirectory d) -> std::optional<std::string> {
    const char* p = g_get_user_special_dir(d);
    // GLib returns null for a special directory that is not set up.
    if (!p) return std::nullopt;
    return std::string(p);
  };
  std::optional<std::string> base;
  if (var == "$APPDATA") base = app_dir(AppDir::Data, identifier);
  else if (var == "$APPLOCALDATA") base = app_dir(AppDir::LocalData, identifier);
  else if (var == "$APPCONFIG") base = app_dir(AppDir::Config, identifier);
  else if (var == "$APPCACHE") base = app_dir(AppDir::Cache, identifier);
  else if (var == "$APPLOG") base = app_dir(AppDir::Log, identifier);
  else if (var == "$HOME") base = std::string(g_get_home_dir());
  else if (var == "$DOWNLOAD") base = user_dir(G_USER_DIRECTORY_DOWNLOAD);
  else if (var == "$DOCUMENT") base = user_dir(G_USER_DIRECTORY_DOCUMENTS);
  else if (var == "$DESKTOP") base = user_dir(G_USER_DIRECTORY_DESKTOP);
  else if (var == "$PICTURE") base = user_dir(G_USER_DIRECTORY_PICTURES);
  // Reached both for an unset user directory and for an unknown variable; names must match whole,
  // so "$HOMEX/a" gives nullopt.
  if (!base) return std::nullopt;
  return *base + std::string(rest);
}

}  // namespace shell
