// The application package: configuration, capability grants, embedded
// front-end files and the default window icon, all compiled into the program.
#pragma once
#include "../shell/app.hpp"

namespace kestrix {

// Builds the package from the compiled-in data. Fails only if that data is
// inconsistent, which the build's own tests rule out.
shell::Result<shell::Package> build_application_context();

}  // namespace kestrix
