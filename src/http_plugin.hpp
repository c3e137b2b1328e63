// The shell's HTTP plugin ("plugin:http|..."), on the relay's client. The
// page itself does not use it; every address is checked against the
// plugin's URL scope.
#pragma once
#include "../shell/app.hpp"

namespace kestrix {

shell::Plugin http_plugin();

}  // namespace kestrix
