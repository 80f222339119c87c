// Runs Ondrel's real window, page and command bridge under the GTK backend with a probe script
// injected at page load. The probe exercises the bridge from inside the real webview and reports
// through smoke_report, so the verdict line and exit code come from the real host code.
#include "app/app_context.hpp"
#include "app/command_bridge.hpp"
#include "device/session.hpp"
#include "device/socket_state.hpp"
#include "network/http_client.hpp"
#include "platform/run.hpp"
#include "selftest/smoke.hpp"
#include "widget/widget_state.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace quennet {
platform::AssetTable embedded_assets();
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: bridge_probe <probe-script.js> [<other-origin>]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream script;
    script << in.rdbuf();
    std::string probe = script.str();
    // A second origin served by the test, for a probe that tries to take the page there.
    const std::string placeholder = "__FOREIGN_ORIGIN__";
    for (auto at = probe.find(placeholder); argc == 3 && at != std::string::npos; at = probe.find(placeholder, at))
        probe.replace(at, placeholder.size(), argv[2]);

    platform::Managed managed;
    managed.manage(std::make_shared<quennet::SmokeMode>(quennet::SmokeMode{true}));
    // The real proxy, so a probe can reach the test's own server as the page reaches a device.
    auto jar = std::make_shared<network::CookieJar>();
    auto client = network::make_http_client(jar);
    if (!client) {
        std::cerr << client.error() << "\n";
        return 101;
    }
    managed.manage(std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{*client, jar}));
    // and the real socket relay, so a probe can follow a device (the simulator) as the page does.
    managed.manage(std::make_shared<quennet::LivePremierSocketState>());
    // and the widget's window state, so a probe can turn the real window into the widget.
    managed.manage(std::make_shared<quennet::WidgetWindowState>());
    platform::Handlers handlers;
    handlers.command = [](platform::Invoke&& call) {
        // Two probe-only commands: an echo, and one that sends a host event to the page.
        if (call.command == "probe_echo") {
            call.resolve({true, call.args});
            return true;
        }
        if (call.command == "probe_emit") {
            call.app->emit("probe-event", call.args.dump());
            call.resolve({true, nullptr});
            return true;
        }
        return quennet::dispatch_command(std::move(call));
    };
    handlers.page_load = [probe](platform::WebView& view, platform::PageLoad load) {
        if (load == platform::PageLoad::finished) view.evaluate(probe);
    };
    auto ctx = quennet::build_application_context(quennet::embedded_assets());
    if (!ctx) return 101;
    auto code = platform::run(std::move(*ctx), std::move(managed), std::move(handlers));
    if (!code) {
        std::cerr << code.error() << "\n";
        return 101;
    }
    return *code;
}
