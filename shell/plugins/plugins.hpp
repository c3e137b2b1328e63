// The shell's plugins that the page reaches as "plugin:<group>|<command>".
#pragma once
#include <string>
#include <vector>

#include "../app.hpp"

namespace shell::plugins {

Plugin sql();
Plugin store();
Plugin http();
Plugin opener();
Plugin updater();
Plugin dialog();
Plugin process();
Plugin autostart(std::vector<std::string> args, std::string entry_name);
Plugin fs();
Plugin os();
Plugin secrets();

// Verifies the downloaded update `rid` and writes it over `target`.
Status install_pending_update(App& app, std::int64_t rid, const std::string& target);

// True when the page may read this resolved path: the program's own
// folders and what the user picked in a dialog.
bool path_readable(const App& app, const std::string& resolved);

// The opener's link-click script, added to the page of the window "main".
extern const char* const kLinkClickScript;

}  // namespace shell::plugins
