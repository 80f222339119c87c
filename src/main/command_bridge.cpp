#include "command_bridge.hpp"

#include "platform/runtime.hpp"
#include "smoke.hpp"

#include <array>
#include <string_view>

namespace quennet {
namespace {

platform::Reply reject(std::string message) { return {false, nlohmann::json(std::move(message))}; }

// Each body reads its decode order item by item; the first missing item ends the call.
platform::Reply smoke_report_command(const platform::Invoke& call) {
    auto ok = platform::arg_bool(call, "ok");
    if (!ok) return reject(ok.error());
    auto report = platform::arg_text(call, "report");
    if (!report) return reject(report.error());
    auto mode = call.app->managed().get<SmokeMode>("smokeMode", call.command);
    if (!mode) return reject(mode.error());
    return to_invoke_reply(smoke_report(*ok, *report, *call.app, **mode));
}

struct Command {
    std::string_view name;
    bool task;  // runs on the asynchronous runtime instead of the user-interface thread
    platform::Reply (*body)(const platform::Invoke&);
};

constexpr std::array commands{
    Command{"smoke_report", false, smoke_report_command},
};

}  // namespace

platform::Reply to_invoke_reply(const std::expected<void, std::string>& result) {
    if (result) return {true, nullptr};
    return reject(result.error());
}

bool dispatch_command(platform::Invoke&& call) {
    for (const auto& command : commands) {
        if (command.name != call.command) continue;
        if (command.task) {
            auto app = call.app;
            app->runtime().spawn([body = command.body, call = std::move(call)] { call.resolve(body(call)); });
        } else {
            call.resolve(command.body(call));
        }
        return true;
    }
    return false;
}

}  // namespace quennet
