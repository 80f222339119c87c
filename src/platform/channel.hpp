// The page-to-host command channel, shared by every backend: decoding a page message, the permission
// check on framework commands, routing to the application's handler, and the reply envelope.
#pragma once

#include "platform/context.hpp"
#include "platform/invoke.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The backend's own page commands for one webview ("webview.setZoom", "window.startResizeDragging", …).
using FrameworkCall = std::function<std::expected<nlohmann::json, std::string>(std::string_view command,
                                                                               const nlohmann::json& args)>;

struct ChannelTarget {
    const Permissions* permissions = nullptr;
    std::string window_label;
    FrameworkCall framework;
    std::function<bool(Invoke&&)> application;
    Invoke base;  // window and app of the calling webview; command, args and resolver are filled in
};

// The envelope the page-side interface object unwraps: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(const Reply& reply);

// message is the JSON text the page posted: {"kind":"command"|"framework","name":…,"args":{…}}.
// The resolver is called exactly once, now or later.
void route_message(std::string_view message, ChannelTarget& target, Resolver resolve);

}  // namespace platform
