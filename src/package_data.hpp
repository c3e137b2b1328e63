// Data compiled into the program by the build: the configuration and grants
// (JSON text), the Brotli asset table of the built front end, and the raw
// 32 x 32 RGBA window icon.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "../shell/assets.hpp"

namespace kestrix::package_data {

std::string_view config_json();
std::string_view capabilities_json();
shell::AssetTable assets();
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace kestrix::package_data
