#include "app/command_bridge.hpp"

#include "device/device_proxy.hpp"
#include "device/socket_relay.hpp"
#include "platform/channel.hpp"
#include "platform/runtime.hpp"
#include "selftest/smoke.hpp"
#include "widget/widget_commands.hpp"

#include <array>
#include <exception>
#include <string_view>

namespace quennet {
namespace {

platform::Reply reject(std::string message) { return {false, nlohmann::json(std::move(message))}; }

// The call's failure for the exception being handled: a body that throws, running out of memory
// included, fails its call instead of ending the process.
platform::Reply failure_reply() { return reject(platform::failure_text(std::current_exception())); }

// Answers with what make() gives, or with the failure it meets.
template <class Make>
void answer(const platform::Resolver& resolve, Make&& make) {
    platform::Reply reply;
    try {
        reply = make();
    } catch (...) {
        reply = failure_reply();
    }
    resolve(std::move(reply));
}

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

std::expected<platform::Window*, std::string> calling_window(const platform::Invoke& call) {
    if (!call.window) return std::unexpected(platform::argument_error(call.command, "window", "the call came from no window"));
    return call.window.get();
}

platform::Reply set_widget_mode_command(const platform::Invoke& call) {
    auto enabled = platform::arg_bool(call, "enabled");
    if (!enabled) return reject(enabled.error());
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

// Answered once the window has its size back, so the page knows when the repaint is over.
void repaint_widget_later(platform::Invoke&& call) {
    auto window = calling_window(call);
    if (!window) return call.resolve(reject(window.error()));
    auto state = call.app->managed().get<WidgetWindowState>("widgetState", call.command);
    if (!state) return call.resolve(reject(state.error()));
    auto started = repaint_widget(**window, **state, [resolve = call.resolve] {
        answer(resolve, [] { return to_invoke_reply({}); });
    });
    if (!started) call.resolve(reject(started.error()));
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

// The task bodies start the work and return; the work answers through the call's resolver.
void live_premier_socket_connect_task(platform::Invoke&& call) {
    auto url = platform::arg_text(call, "url");
    if (!url) return call.resolve(reject(url.error()));
    auto socket_id = platform::arg_id(call, "socketId");
    if (!socket_id) return call.resolve(reject(socket_id.error()));
    auto session = call.app->managed().get<LivePremierSession>("session", call.command);
    if (!session) return call.resolve(reject(session.error()));
    auto state = call.app->managed().get<LivePremierSocketState>("socketState", call.command);
    if (!state) return call.resolve(reject(state.error()));
    live_premier_socket_connect({.app = call.app, .state = *state}, *url, *socket_id, **session,
                                [resolve = call.resolve](std::expected<void, std::string> opened) {
                                    answer(resolve, [&] { return to_invoke_reply(opened); });
                                });
}

platform::Reply live_premier_socket_disconnect_command(const platform::Invoke& call) {
    auto socket_id = platform::arg_id(call, "socketId");
    if (!socket_id) return reject(socket_id.error());
    auto state = call.app->managed().get<LivePremierSocketState>("socketState", call.command);
    if (!state) return reject(state.error());
    return to_invoke_reply(live_premier_socket_disconnect(*socket_id, **state));
}

void live_premier_request_task(platform::Invoke&& call) {
    auto raw = platform::arg_json(call, "request");
    if (!raw) return call.resolve(reject(raw.error()));
    auto request = decode_live_premier_request(*raw);
    if (!request) return call.resolve(reject(platform::argument_error(call.command, "request", request.error())));
    auto session = call.app->managed().get<LivePremierSession>("session", call.command);
    if (!session) return call.resolve(reject(session.error()));
    live_premier_request(*request, **session, call.app->runtime().context().get_executor(),
                         [resolve = call.resolve](LivePremierResult result) {
                             answer(resolve, [&]() -> platform::Reply {
                                 if (!result) return reject(std::move(result.error()));
                                 return {true, response_json(std::move(*result))};
                             });
                         });
}

// One of the three bodies: answered before it returns, on the user-interface thread; started there,
// answering when the window work it starts is over (`later`); or started as a task on the runtime,
// answering when the work it starts ends (no thread waits for the device).
struct Command {
    std::string_view name;
    platform::Reply (*body)(const platform::Invoke&);
    void (*later)(platform::Invoke&&);
    void (*task)(platform::Invoke&&);
};

constexpr std::array commands{
    Command{"live_premier_request", nullptr, nullptr, live_premier_request_task},
    Command{"smoke_report", smoke_report_command, nullptr, nullptr},
    Command{"live_premier_socket_connect", nullptr, nullptr, live_premier_socket_connect_task},
    Command{"live_premier_socket_disconnect", live_premier_socket_disconnect_command, nullptr, nullptr},
    Command{"set_widget_mode", set_widget_mode_command, nullptr, nullptr},
    Command{"resize_widget", resize_widget_command, nullptr, nullptr},
    Command{"start_widget_drag", start_widget_drag_command, nullptr, nullptr},
    Command{"repaint_widget", nullptr, repaint_widget_later, nullptr},
    Command{"window_mode_state", window_mode_state_command, nullptr, nullptr},
};

}  // namespace

platform::Reply to_invoke_reply(const std::expected<void, std::string>& result) {
    if (result) return {true, nullptr};
    return reject(result.error());
}

bool dispatch_command(platform::Invoke&& call) {
    for (const auto& command : commands) {
        if (command.name != call.command) continue;
        // Reachable from the body's work and from the guard below: the first answer is the call's.
        call.resolve = platform::answer_once(std::move(call.resolve));
        if (command.task) {
            auto app = call.app;
            app->runtime().spawn([task = command.task, call = std::move(call)]() mutable {
                auto resolve = call.resolve;
                try {
                    task(std::move(call));
                } catch (...) {
                    resolve(failure_reply());  // dropped if the task's work answered first
                }
            });
        } else if (command.later) {
            auto resolve = call.resolve;
            try {
                command.later(std::move(call));
            } catch (...) {
                resolve(failure_reply());  // dropped if the work answered first
            }
        } else {
            answer(call.resolve, [&] { return command.body(call); });
        }
        return true;
    }
    return false;
}

}  // namespace quennet
