// The page-to-host command channel, shared by every backend: decoding a page message, the permission
// check on framework commands, routing to the application's handler, the reply envelope with its
// one-answer guard, and the script that delivers a host event to the page.
#pragma once

#include "platform/context.hpp"
#include "platform/invoke.hpp"

#include <exception>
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
// Never throws: without the memory for the text, the envelope carries that failure instead.
std::string reply_envelope(const Reply& reply);

// resolve behind a guard that lets only the first reply through; later ones are dropped. The first
// reply counts even when resolve throws, so a failure while answering never leads to a second
// answer. Dropping the guard unanswered answers nothing.
Resolver answer_once(Resolver resolve);

// The script that hands a host event to the page's interface object. The name is written as a JSON
// string literal, which is also a JavaScript one; payload_json must be JSON text and goes in as is.
// Throws nlohmann::json::type_error when the name is not UTF-8.
std::string event_script(std::string_view event, std::string_view payload_json);

// One decoded page message.
struct PageMessage {
    enum class Kind { command, framework };
    Kind kind = Kind::command;
    std::string name;
    nlohmann::json args;  // an object
};

// The page's arguments are flat records; nothing it sends nests deeper than this.
inline constexpr int max_message_depth = 32;

// message is the JSON text the page posted: {"kind":"command"|"framework","name":…,"args":{…}}, with
// "args" optional. The error says what was malformed.
std::expected<PageMessage, std::string> decode_page_message(std::string_view message);

// Decodes and routes one page message. The resolver is called exactly once, now or later; a
// malformed message is answered with an error and reaches no handler.
void route_message(std::string_view message, ChannelTarget& target, Resolver resolve);

// The text an exception thrown while handling a page message is answered with.
std::string failure_text(std::exception_ptr error);

}  // namespace platform
