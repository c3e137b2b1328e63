// The program's per-user folders: the user's folder of each kind with the
// application identifier appended.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class AppDir { Data, LocalData, Config, Cache, Log };

std::string app_dir(AppDir kind, std::string_view identifier);

// This process's command-line arguments, the program's own name first.
std::vector<std::string> process_args();

// The path of this process's executable file. After an update replaced it,
// the kernel's link names the old, unlinked file with " (deleted)" appended;
// the new file sits at the plain path, which is what this gives.
std::optional<std::string> own_executable();
// The plain path from such a link's text.
std::string executable_from_link(std::string link);

// Expands a leading "$APPDATA", "$HOME", ... variable of a scope pattern;
// nullopt for an unknown variable.
std::optional<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier);

}  // namespace shell
