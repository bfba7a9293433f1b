#pragma once
// The data files of config/ and icons/, embedded by the build (generated config_data.cpp).
#include <cstdint>
#include <span>
#include <string_view>

namespace trevane::shell::data {

std::string_view app_json();                       // config/app.json
std::string_view capability_json();                // config/capabilities/main.json
std::string_view permission_catalogue_json();      // config/permissions.json
std::span<const std::uint8_t> window_icon_rgba();  // the file app.json names as "windowIcon"

}  // namespace trevane::shell::data
