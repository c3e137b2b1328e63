// Process start-up, the setup hook, the window-close rule, the second-launch
// hand-over, the tray icon and the command table.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "../shell/app.hpp"

namespace kestrix {

// The process's whole life: builds the shell and runs its loop; never returns.
// `adjust` may change the built package before the shell gets it (the
// update test's program points its updater at a local release server).
[[noreturn]] void run(const std::function<void(shell::Package&)>& adjust = {});

// True when one argument, the program's own name included, is "--autostart".
bool start_hidden_from(const std::vector<std::string>& args);

shell::Status setup_hook(shell::App& app, bool start_hidden);
void handle_run_event(shell::App& app, const shell::RunEvent& event);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Reads the close-to-tray choice: the store "config.json" in the data folder
// first, then a file of that name in the configuration folder; false when
// neither holds a boolean.
bool should_minimize_to_tray(shell::App& app);

// The tray icon "main-tray" with its "Show Window" / "Quit" menu; succeeds
// without change when it exists already.
shell::Status create_tray_icon(shell::App& app);
void handle_tray_menu_event(shell::App& app, const std::string& item_id);

// Before the program hides the window "main": makes sure a way back exists by
// creating the tray icon when it is missing. False when no tray can exist.
bool ensure_way_back(shell::App& app);

// The program's command table; false for a name it does not know.
bool invoke_handler(shell::Invocation& inv);

}  // namespace kestrix
