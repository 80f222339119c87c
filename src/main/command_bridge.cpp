/*
 * Routes a page command, by name, to a body that reads its arguments, fetches the managed state it
 * needs, calls the handler and turns the outcome into a reply. `dispatch_command` scans the
 * `commands` table for the first matching name. A command flagged as a task has its call moved
 * into a closure that runs on the app's asynchronous runtime and resolves there. Any other command
 * resolves on the calling thread before `dispatch_command` returns. An unmatched name returns
 * false and leaves the call unresolved.
 */
#include "command_bridge.hpp"

#include "device_proxy.hpp"
#include "platform/runtime.hpp"
#include "smoke.hpp"
#include "socket_relay.hpp"
#include "widget_commands.hpp"

#include <array>
#include <string_view>

namespace quennet {
namespace {

// Every failure reply has a false flag and carries its message as a JSON string.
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

// Commands that act on the page's own window fail with an argument error naming "window" when the
// call has none.
std::expected<platform::Window*, std::string> calling_window(const platform::Invoke& call) {
    if (!call.window) return std::unexpected(platform::argument_error(call.command, "window", "the call came from no window"));
    return call.window.get();
}

platform::Reply set_widget_mode_command(const platform::Invoke& call) {
    auto enabled = platform::arg_bool(call, "enabled");
    if (!enabled) return reject(enabled.error());
    // The four numbers are read in the order x, y, width, height, and the first one missing ends
    // the call; the window is checked only after all arguments have been read.
    double numbers[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto n = platform::arg_number(call, keys[i]);
        if (!n) return reject(n.error());
        numbers[i] = *n;
    }
    auto window = calling_window(call);
    if (!window) return reject(window.error());
    auto state = call.app->managed().get<WidgetWindowState>("widgetState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(set_widget_mode(*enabled, numbers[0], numbers[1], numbers[2], numbers[3], **window, **state));
}

platform::Reply resize_widget_command(const platform::Invoke& call) {
    auto width = platform::arg_number(call, "width");
    if (!width) return reject(width.error());
    auto height = platform::arg_number(call, "height");
    if (!height) return reject(height.error());
    auto window = calling_window(call);
    if (!window) return reject(window.error());
    auto state = call.app->managed().get<WidgetWindowState>("widgetState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(resize_widget(*width, *height, **window, **state));
}

platform::Reply start_widget_drag_command(const platform::Invoke& call) {
    auto window = calling_window(call);
    if (!window) return reject(window.error());
    auto state = call.app->managed().get<WidgetWindowState>("widgetState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(start_widget_drag(**window, **state));
}

platform::Reply window_mode_state_command(const platform::Invoke& call) {
    auto window = calling_window(call);
    if (!window) return reject(window.error());
    auto flags = window_mode_state(**window);
    if (!flags) return reject(flags.error());
    // The page sees the members in this order.
    return {true, nlohmann::ordered_json{
                      {"resizable", flags->resizable}, {"decorated", flags->decorated}, {"maximized", flags->maximized}}};
}

// Needs both the session and the socket state, so a missing entry for either rejects the call
// before any connection is attempted.
platform::Reply live_premier_socket_connect_command(const platform::Invoke& call) {
    auto url = platform::arg_text(call, "url");
    if (!url) return reject(url.error());
    auto socket_id = platform::arg_id(call, "socketId");
    if (!socket_id) return reject(socket_id.error());
    auto session = call.app->managed().get<LivePremierSession>("session", call.command);
    if (!session) return reject(session.error());
    auto state = call.app->managed().get<LivePremierSocketState>("socketState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(live_premier_socket_connect(*url, *socket_id, call.app, **session, **state));
}

platform::Reply live_premier_socket_disconnect_command(const platform::Invoke& call) {
    auto socket_id = platform::arg_id(call, "socketId");
    if (!socket_id) return reject(socket_id.error());
    auto state = call.app->managed().get<LivePremierSocketState>("socketState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(live_premier_socket_disconnect(*socket_id, **state));
}

// A request that parses as JSON but fails to decode is reported as an argument error naming
// "request", wrapping the decoder's own message.
platform::Reply live_premier_request_command(const platform::Invoke& call) {
    auto raw = platform::arg_json(call, "request");
    if (!raw) return reject(raw.error());
    auto request = decode_live_premier_request(*raw);
    if (!request) return reject(platform::argument_error(call.command, "request", request.error()));
    auto session = call.app->managed().get<LivePremierSession>("session", call.command);
    if (!session) return reject(session.error());
    auto response = live_premier_request(*request, **session);
    if (!response) return reject(response.error());
    return {true, response_json(*response)};
}

// One row of the dispatch table; `body` builds the whole reply from the call.
struct Command {
    std::string_view name;
    bool task;  // runs on the asynchronous runtime instead of the user-interface thread
    platform::Reply (*body)(const platform::Invoke&);
};

// Searched front to back, so if a name appeared twice only its first row would ever run.
constexpr std::array commands{
    Command{"live_premier_request", true, live_premier_request_command},
    Command{"smoke_report", false, smoke_report_command},
    Command{"live_premier_socket_connect", true, live_premier_socket_connect_command},
    Command{"live_premier_socket_disconnect", false, live_premier_socket_disconnect_command},
    Command{"set_widget_mode", false, set_widget_mode_command},
    Command{"resize_widget", false, resize_widget_command},
    Command{"start_widget_drag", false, start_widget_drag_command},
    Command{"window_mode_state", false, window_mode_state_command},
};

}  // namespace

// A successful handler replies with a true flag and a null payload; a failed one goes through
// `reject` with its message.
platform::Reply to_invoke_reply(const std::expected<void, std::string>& result) {
    if (result) return {true, nullptr};
    return reject(result.error());
}

bool dispatch_command(platform::Invoke&& call) {
    for (const auto& command : commands) {
        if (command.name != call.command) continue;
        if (command.task) {
            // `app` is read out before `call` is moved into the closure, so nothing touches the
            // moved-from call afterwards.
            auto app = call.app;
            // The closure owns the call, so the body runs and resolves it on the runtime after
            // `dispatch_command` has already returned true.
            app->runtime().spawn([body = command.body, call = std::move(call)] { call.resolve(body(call)); });
        } else {
            call.resolve(command.body(call));
        }
        return true;
    }
    // No row matched; the call has not been resolved, and the caller must handle the unknown name.
    return false;
}

}  // namespace quennet
