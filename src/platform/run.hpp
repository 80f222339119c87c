// Builds the application from its context and runs the event loop (implemented by the backend).
#pragma once

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/invoke.hpp"
#include "platform/managed.hpp"

#include <expected>
#include <functional>
#include <string>

namespace platform {

struct Handlers {
    // Every page command that is not the framework's own; returns whether it was handled.
    std::function<bool(Invoke&&)> command;
    // Called on the user-interface thread when a page load starts (committed) and when it finishes.
    std::function<void(WebView&, PageLoad)> page_load;
};

// Runs until the last window closes or an exit is requested, then ends the process with the exit
// code; returns only with the reason the application could not be built or started.
std::expected<int, std::string> run(ApplicationContext context, Managed managed, Handlers handlers);

}  // namespace platform
