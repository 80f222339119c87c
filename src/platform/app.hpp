// What the system's own code sees of the running application, its windows and webviews.
// The GTK backend implements these; tests use fakes.
#pragma once

#include "platform/managed.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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

// Device-independent pixels: physical pixels divided by the window's scale factor.
struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// The edge or corner of the window that a resize drag moves.
enum class ResizeEdge { north, north_east, east, south_east, south, south_west, west, north_west };

// Window operations; every failure carries the platform's error text. Positions are those of the
// outer frame's top-left corner.
class Window {
public:
    using Done = std::expected<void, std::string>;

    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::expected<std::string, std::string> title() = 0;
    virtual std::expected<bool, std::string> is_visible() = 0;
    virtual std::expected<bool, std::string> is_focused() = 0;
    virtual std::expected<bool, std::string> is_resizable() = 0;
    virtual std::expected<bool, std::string> is_decorated() = 0;
    virtual std::expected<bool, std::string> is_maximized() = 0;
    virtual std::expected<PhysicalPosition, std::string> outer_position() = 0;
    virtual std::expected<PhysicalSize, std::string> outer_size() = 0;  // frame included
    virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
    virtual std::expected<double, std::string> scale_factor() = 0;
    // Whether the pointer's primary button is held at this moment, as the display server knows it
    // now rather than as the last event told.
    virtual std::expected<bool, std::string> is_primary_button_down() = 0;

    // A size limit of the inner area; nothing removes the limit.
    virtual Done set_min_size(std::optional<LogicalSize> size) = 0;
    virtual Done set_max_size(std::optional<LogicalSize> size) = 0;
    virtual Done set_resizable(bool resizable) = 0;
    virtual Done set_decorations(bool decorated) = 0;
    virtual Done set_shadow(bool shadow) = 0;
    virtual Done set_always_on_top(bool on_top) = 0;
    // Both size setters end a maximized state first.
    virtual Done set_size(LogicalSize inner) = 0;
    virtual Done set_outer_size(PhysicalSize outer) = 0;
    virtual Done set_position(LogicalPosition position) = 0;
    virtual Done set_position(PhysicalPosition position) = 0;
    virtual Done maximize() = 0;
    virtual Done unmaximize() = 0;
    // The window follows the pointer while the pressed button is held, by the pointer's travel from
    // where that button went down: the point pressed stays under the pointer.
    virtual Done start_move_drag() = 0;
    // The edge follows the pointer in the same way.
    virtual Done start_resize_drag(ResizeEdge edge) = 0;
    // Has the content painted again from a clear surface; the window keeps its size and place. Where
    // the page is transparent the webview paints each change over its old picture instead of
    // replacing it, and only a new size of the content starts it from a clear one. `over` runs on the
    // user-interface thread once the content has its size back (a request while one runs is over
    // with it); it never runs when the request fails.
    virtual Done repaint_afresh(std::function<void()> over) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Starts evaluating script in the current page without waiting for its result; false when the
    // script could not be handed to the webview at all.
    virtual bool evaluate(std::string script) = 0;
    // The page's zoom factor (1 for none), finite and above 0.
    virtual std::expected<void, std::string> set_zoom(double factor) = 0;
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
