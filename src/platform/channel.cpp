#include "platform/channel.hpp"

#include "platform/permissions.hpp"

namespace platform {

std::string reply_envelope(const Reply& reply) {
    nlohmann::ordered_json out;
    out["ok"] = reply.ok;
    out[reply.ok ? "value" : "error"] = reply.value;
    return out.dump();
}

void route_message(std::string_view message, ChannelTarget& target, Resolver resolve) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
        resolve({false, "malformed page message"});
        return;
    }
    std::string name = parsed["name"].get<std::string>();
    nlohmann::json args = parsed.value("args", nlohmann::json::object());
    if (!args.is_object()) args = nlohmann::json::object();

    if (parsed.value("kind", "") == "framework") {
        if (!is_framework_command(name)) {
            resolve({false, command_not_found(name)});
            return;
        }
        if (target.permissions == nullptr || !target.permissions->allows(target.window_label, name)) {
            resolve({false, name + " not allowed on window \"" + target.window_label + "\""});
            return;
        }
        auto result = target.framework(name, args);
        resolve(result ? Reply{true, std::move(*result)} : Reply{false, result.error()});
        return;
    }

    Invoke call = target.base;
    call.command = name;
    call.args = std::move(args);
    call.resolve = resolve;
    if (!target.application || !target.application(std::move(call))) resolve({false, command_not_found(name)});
}

}  // namespace platform
