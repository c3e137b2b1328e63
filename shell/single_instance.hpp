// The single-instance guard over the session bus: the first process owns a
// bus name derived from the identifier; a later launch hands its arguments
// and working directory to the owner and exits with status 0.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app.hpp"

namespace shell {

using SecondInstanceCallback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

Plugin single_instance_plugin(std::vector<std::string> argv, SecondInstanceCallback callback);

// "com.morvec.kestrix.app" -> "com.morvec.kestrix.app.SingleInstance"
std::string single_instance_bus_name(const std::string& identifier);

}  // namespace shell
