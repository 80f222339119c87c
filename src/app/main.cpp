// Ondrel's entry point: turns the process into the running application, in a fixed order.
#include "app/app_context.hpp"
#include "app/command_bridge.hpp"
#include "device/session.hpp"
#include "device/socket_state.hpp"
#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"
#include "platform/run.hpp"
#include "selftest/smoke.hpp"
#include "widget/widget_state.hpp"

#include <pthread.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

namespace quennet {
platform::AssetTable embedded_assets();
}

namespace {

// The context is built on its own thread with an 8 MiB stack while start-up waits for it.
std::optional<std::expected<platform::ApplicationContext, std::string>> build_context_on_big_stack() {
    struct Job {
        std::optional<std::expected<platform::ApplicationContext, std::string>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->result = quennet::build_application_context(quennet::embedded_assets());
            } catch (const std::exception& e) {
                j->result = std::unexpected(std::string(e.what()));
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quennet;
    // 1. argument scan
    bool smoke = scan_smoke_switch(std::span<const char* const>(argv, static_cast<size_t>(argc)));
    // 2. cookie jar
    auto jar = std::make_shared<network::CookieJar>();
    // 3. HTTP client
    auto client = network::make_http_client(jar);
    if (!client) fatal("create LivePremier HTTP client: " + client.error());
    // 4. application builder, 5. managed objects in order
    platform::Managed managed;
    managed.manage(std::make_shared<LivePremierSession>(LivePremierSession{*client, jar}));
    managed.manage(std::make_shared<LivePremierSocketState>());
    managed.manage(std::make_shared<SmokeMode>(SmokeMode{smoke}));
    managed.manage(std::make_shared<WidgetWindowState>());
    // 6. command dispatcher, 7. page-load hook with its own copy of the switch
    platform::Handlers handlers;
    handlers.command = dispatch_command;
    handlers.page_load = [smoke](platform::WebView& view, platform::PageLoad load) {
        inject_smoke_script(smoke, view, load);
    };
    // 8. application context on an 8 MiB stack
    auto context = build_context_on_big_stack();
    if (!context) fatal("could not start a thread with an 8 MiB stack to build the application context");
    if (!*context) {
        std::cerr << "Ondrel: creating the application context failed: " << context->error() << std::endl;
        return 101;
    }
    // 9. run
    auto code = platform::run(std::move(**context), std::move(managed), std::move(handlers));
    if (!code) fatal("run Ondrel: " + code.error());
    std::fflush(stdout);
    return *code;
}
