// The autostart entry's file and content, exposed for tests.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins {

std::string autostart_entry_path(const std::string& entry_name);
std::string autostart_entry(const std::string& entry_name, const std::string& exe, const std::vector<std::string>& args);
std::optional<std::string> bcp47_from_posix(std::string_view posix);

}  // namespace shell::plugins
