// What the system's own code sees of the running application, its windows and webviews.
// The GTK backend implements these; tests use fakes.
#pragma once

#include "platform/managed.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Runtime;

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Window operations; every failure carries the platform's error text.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::expected<bool, std::string> is_resizable() = 0;
    virtual std::expected<bool, std::string> is_decorated() = 0;
    virtual std::expected<bool, std::string> is_maximized() = 0;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Starts evaluating script in the current page without waiting for its result; false when the
    // script could not be handed to the webview at all.
    virtual bool evaluate(std::string script) = 0;
};

class App {
public:
    virtual ~App() = default;
    // Sends a host event with a JSON payload text to every page. Callable from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Asks the event loop to end with code; false when the request cannot be delivered.
    virtual bool exit(int code) = 0;
    // Runs work on the user-interface thread. Callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    virtual Runtime& runtime() = 0;
    virtual const Managed& managed() const = 0;
};

enum class PageLoad { started, finished };

}  // namespace platform
