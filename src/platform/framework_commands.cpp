/*
 * Carries out the framework's own page commands through a fixed table of names and handlers.
 * run_framework_command finds the entry by name, wraps the command and its arguments in an Invoke
 * so the argument readers and errors can name the command, and runs the handler against the
 * calling window and webview. The answer overloads turn each typed window result into JSON or into
 * its error text.
 */
#include "platform/framework_commands.hpp"

#include "platform/invoke.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace platform {
namespace {

using Result = std::expected<nlohmann::json, std::string>;

// A successful action answers JSON null, so commands that only do something reply null.
Result answer(const Window::Done& done) {
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

// The value itself becomes the JSON answer, so T must convert to nlohmann::json.
template <class T>
Result answer(const std::expected<T, std::string>& value) {
    if (!value) return std::unexpected(value.error());
    return *value;
}

// Being a non-template overload, this one is chosen over the template for sizes and answers
// {"width":…,"height":…}.
Result answer(const std::expected<PhysicalSize, std::string>& size) {
    if (!size) return std::unexpected(size.error());
    return nlohmann::json{{"width", size->width}, {"height", size->height}};
}

// The page's spelling of each edge; matching is exact, so "north" is unknown.
constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> edges{{
    {"North", ResizeEdge::north},
    {"NorthEast", ResizeEdge::north_east},
    {"East", ResizeEdge::east},
    {"SouthEast", ResizeEdge::south_east},
    {"South", ResizeEdge::south},
    {"SouthWest", ResizeEdge::south_west},
    {"West", ResizeEdge::west},
    {"NorthWest", ResizeEdge::north_west},
}};

Result set_zoom(const Invoke& call, Window&, WebView& webview) {
    auto scale = arg_number(call, "scale");
    if (!scale) return std::unexpected(scale.error());
    // isfinite rules out NaN and infinity; 1.5 passes, while 0 and -2 are refused before the
    // webview is touched.
    if (!std::isfinite(*scale) || *scale <= 0)
        return std::unexpected(argument_error(call.command, "scale", "the zoom factor must be above 0"));
    return answer(webview.set_zoom(*scale));
}

// A drag follows the button that pressed. When that button is already up (a quick click whose release
// came before the request), a drag would wait for a release that never comes and leave the window
// following the pointer until the next click, so none starts and the answer is the same.
template <class Start>
Result drag_while_pressed(Window& window, Start start) {
    // Failing to read the button state is the answer; a released button answers null, just like a
    // drag that started.
    auto held = window.is_primary_button_down();
    if (!held) return std::unexpected(held.error());
    if (!*held) return nullptr;
    return answer(start());
}

Result start_resize_drag(const Invoke& call, Window& window, WebView&) {
    auto direction = arg_text(call, "direction");
    if (!direction) return std::unexpected(direction.error());
    // The first exact name match picks the edge; any other text is answered with an error quoting
    // it.
    for (auto [name, edge] : edges)
        if (name == *direction) return drag_while_pressed(window, [&] { return window.start_resize_drag(edge); });
    return std::unexpected(argument_error(call.command, "direction", "unknown resize direction \"" + *direction + "\""));
}

// Reads the state and then asks for the opposite, so a maximized window is unmaximized and any
// other is maximized.
Result toggle_maximize(const Invoke&, Window& window, WebView&) {
    auto maximized = window.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return answer(*maximized ? window.unmaximize() : window.maximize());
}

// Both numbers are read before the window is touched, so a missing height leaves the size
// unchanged.
Result set_size(const Invoke& call, Window& window, WebView&) {
    auto width = arg_number(call, "width");
    if (!width) return std::unexpected(width.error());
    auto height = arg_number(call, "height");
    if (!height) return std::unexpected(height.error());
    return answer(window.set_size(LogicalSize{*width, *height}));
}

// run is a plain function pointer, so only lambdas without captures fit in the table.
struct Command {
    std::string_view name;
    Result (*run)(const Invoke& call, Window& window, WebView& webview);
};

// Subscriptions live in the page's interface object; the host sends every event to every page.
const Command commands[] = {
    {"event.listen", [](const Invoke&, Window&, WebView&) -> Result { return nullptr; }},
    {"event.unlisten", [](const Invoke&, Window&, WebView&) -> Result { return nullptr; }},
    {"webview.setZoom", set_zoom},
    {"window.startDragging",
     [](const Invoke&, Window& w, WebView&) { return drag_while_pressed(w, [&] { return w.start_move_drag(); }); }},
    {"window.startResizeDragging", start_resize_drag},
    {"window.internalToggleMaximize", toggle_maximize},
    {"window.setSize", set_size},
    {"window.innerSize", [](const Invoke&, Window& w, WebView&) { return answer(w.inner_size()); }},
    {"window.outerSize", [](const Invoke&, Window& w, WebView&) { return answer(w.outer_size()); }},
    {"window.scaleFactor", [](const Invoke&, Window& w, WebView&) { return answer(w.scale_factor()); }},
    {"window.title", [](const Invoke&, Window& w, WebView&) { return answer(w.title()); }},
    {"window.isMaximized", [](const Invoke&, Window& w, WebView&) { return answer(w.is_maximized()); }},
    {"window.isDecorated", [](const Invoke&, Window& w, WebView&) { return answer(w.is_decorated()); }},
    {"window.isResizable", [](const Invoke&, Window& w, WebView&) { return answer(w.is_resizable()); }},
    {"window.isVisible", [](const Invoke&, Window& w, WebView&) { return answer(w.is_visible()); }},
    {"window.isFocused", [](const Invoke&, Window& w, WebView&) { return answer(w.is_focused()); }},
};

}  // namespace

// A linear scan of the table where the first matching name runs; Invoke fields other than command
// and args keep their defaults.
std::expected<nlohmann::json, std::string> run_framework_command(std::string_view command, const nlohmann::json& args,
                                                                 Window& window, WebView& webview) {
    for (const auto& c : commands) {
        if (c.name != command) continue;
        Invoke call;
        call.command = std::string(command);
        call.args = args;
        return c.run(call, window, webview);
    }
    // A name absent from the table is refused with that name, e.g. "window.close is not supported
    // on this platform".
    return std::unexpected(std::string(command) + " is not supported on this platform");
}

}  // namespace platform
