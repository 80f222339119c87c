// The framework's own page commands ("webview.setZoom", "window.startResizeDragging", …), decoded once
// for every backend and carried out through the calling window's and webview's typed operations.
#pragma once

#include "platform/app.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Runs one framework command that the channel has let through the window's permissions. Arguments
// are read with the framework's argument readers; a listed command this framework does not carry
// out is refused by name.
std::expected<nlohmann::json, std::string> run_framework_command(std::string_view command, const nlohmann::json& args,
                                                                 Window& window, WebView& webview);

}  // namespace platform
