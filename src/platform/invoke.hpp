// One page command as the framework hands it to the application's command handler, and the typed
// reading of its arguments.
#pragma once

#include "platform/app.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The one answer to a call: a JSON result, or a rejection whose value the page receives as is
// (the application always rejects with a JSON string).
struct Reply {
    bool ok = true;
    nlohmann::ordered_json value;  // records keep their declared member order
};

// Sends the answer back to the calling page. May be called from any thread, at most once.
using Resolver = std::function<void(Reply)>;

struct Invoke {
    std::string command;
    nlohmann::json args;             // always an object; a call without arguments has {}
    std::shared_ptr<Window> window;  // the calling webview's window
    std::shared_ptr<App> app;
    Resolver resolve;
};

// The framework's argument error: names the key and the command and says what was wrong.
std::string argument_error(std::string_view command, std::string_view key, std::string_view what);
// The framework's rejection for a command nobody handles.
std::string command_not_found(std::string_view command);

// Typed argument readers. Keys are exact and case-sensitive.
std::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key);
std::expected<double, std::string> arg_number(const Invoke& call, std::string_view key);
std::expected<std::uint64_t, std::string> arg_id(const Invoke& call, std::string_view key);
std::expected<std::string, std::string> arg_text(const Invoke& call, std::string_view key);
// The raw JSON value under key, for record arguments with their own decoders.
std::expected<nlohmann::json, std::string> arg_json(const Invoke& call, std::string_view key);

}  // namespace platform
