// The window commands the page may call.
#pragma once
#include "../shell/app.hpp"

namespace kestrix {

// Show, unminimise, focus the window "main"; the first failure ends it.
shell::Status show_window(shell::App& app);
shell::Status hide_window(shell::App& app);
// Show, unminimise and focus, attempting all three and ignoring failures.
void bring_to_front(shell::Window& window);

}  // namespace kestrix
