// The page message router on any bytes: every message gets exactly one answer, now, whatever the
// handlers do with it (answer, refuse, throw); error answers are plain strings; the envelope is
// always written.
#include "platform/channel.hpp"
#include "platform/permissions.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

platform::Permissions main_window_permissions() {
    std::set<std::string> allowed;
    for (const auto& group : platform::default_permission_groups())
        for (auto command : group.defaults) allowed.emplace(command);
    allowed.emplace("webview.setZoom");
    return {{{"main", std::move(allowed)}}};
}

// Reads every argument the way the program's commands do; the command's name decides the outcome.
bool application(platform::Invoke&& call) {
    for (const auto& [key, _] : call.args.items()) {
        (void)platform::arg_bool(call, key);
        (void)platform::arg_number(call, key);
        (void)platform::arg_id(call, key);
        (void)platform::arg_text(call, key);
    }
    if (call.command.starts_with("throw")) throw std::runtime_error("handler failed");
    if (call.command.starts_with("echo")) {
        call.resolve({true, call.args});
        if (call.command == "echo_twice") call.resolve({false, "second answer"});
        return true;
    }
    if (call.command.starts_with("get")) {
        call.resolve({true, call.args.at("x").get<std::string>()});  // throws when absent or not text
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::Permissions permissions = main_window_permissions();
    std::string_view message(reinterpret_cast<const char*>(data), size);
    platform::ChannelTarget target;
    target.permissions = &permissions;
    target.window_label = "main";
    target.framework = [](std::string_view name, const nlohmann::json& args) -> std::expected<nlohmann::json, std::string> {
        if (name == "webview.setZoom") {
            if (!args.contains("scale")) throw std::invalid_argument("no scale");
            return nullptr;
        }
        return args;
    };
    target.application = application;

    int answers = 0;
    std::string envelope;
    platform::route_message(message, target, [&](platform::Reply reply) {
        ++answers;
        if (!reply.ok && !reply.value.is_string()) std::abort();
        envelope = platform::reply_envelope(reply);
    });
    if (answers != 1) std::abort();
    auto back = nlohmann::json::parse(envelope, nullptr, false);
    if (back.is_discarded() || !back.is_object() || !back.contains("ok")) std::abort();
    return 0;
}
