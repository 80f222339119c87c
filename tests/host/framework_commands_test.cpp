// The framework's own page commands, decoded in shared code and carried out through the calling
// window's and webview's operations.
#include "fake_webview.hpp"
#include "fake_window.hpp"
#include "platform/framework_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::FakeWebView;
using testing_support::FakeWindow;

// Builds the same text that FakeWindow records for a resize drag, with the edge as its enum's
// integer value, so the expectations hold whatever numbers the enum uses.
std::string edge_call(platform::ResizeEdge edge) {
    return "start_resize_drag " + std::to_string(static_cast<int>(edge));
}

// One row of the table test: a command, its JSON arguments, and what the answer, window and
// webview should show afterwards.
struct Case {
    std::string command;
    json args;
    json value;                           // the answer when the command succeeds
    std::string error;                    // the refusal, or empty when the command succeeds
    std::vector<std::string> changes;     // window operations that change something, in order
    // The zoom factors the webview should have been given; empty for every command that is not
    // webview.setZoom or that is refused.
    std::vector<double> zooms = {};
};

// The setSize row with height 480.5 expects "set_size 640x480.5", so the logical size reaches the
// window unrounded, and its "unread" key shows that extra arguments are ignored. The lowercase
// window.setsize row shows that command names must match exactly. The expected reads, such as
// innerSize 1380x900, are FakeWindow's defaults.
TEST(FrameworkCommands, DecodeTheirArgumentsAndCallTheWindowsOperations) {
    const std::vector<Case> cases = {
        // Good arguments.
        {"event.listen", {{"event", "live-premier-socket"}}, nullptr, "", {}},
        {"event.unlisten", {{"event", "live-premier-socket"}}, nullptr, "", {}},
        {"webview.setZoom", {{"scale", 1.25}}, nullptr, "", {}, {1.25}},
        {"webview.setZoom", {{"scale", 2}}, nullptr, "", {}, {2}},
        {"window.startDragging", json::object(), nullptr, "", {"start_move_drag"}},
        {"window.startResizeDragging", {{"direction", "SouthEast"}}, nullptr, "",
         {edge_call(platform::ResizeEdge::south_east)}},
        {"window.internalToggleMaximize", json::object(), nullptr, "", {"maximize"}},
        {"window.setSize", {{"width", 640}, {"height", 480.5}, {"unread", "x"}}, nullptr, "", {"set_size 640x480.5"}},
        {"window.innerSize", json::object(), {{"width", 1380}, {"height", 900}}, "", {}},
        {"window.outerSize", json::object(), {{"width", 1400}, {"height", 950}}, "", {}},
        {"window.scaleFactor", json::object(), 1.0, "", {}},
        {"window.title", json::object(), "Ondrel", "", {}},
        {"window.isMaximized", json::object(), false, "", {}},
        {"window.isDecorated", json::object(), true, "", {}},
        {"window.isResizable", json::object(), true, "", {}},
        {"window.isVisible", json::object(), true, "", {}},
        {"window.isFocused", json::object(), true, "", {}},
        // Wrong types.
        {"webview.setZoom", {{"scale", "2"}}, nullptr,
         "invalid argument `scale` for command `webview.setZoom`: expected a number, got a string", {}},
        {"webview.setZoom", {{"scale", true}}, nullptr,
         "invalid argument `scale` for command `webview.setZoom`: expected a number, got a boolean", {}},
        {"webview.setZoom", {{"scale", 0}}, nullptr,
         "invalid argument `scale` for command `webview.setZoom`: the zoom factor must be above 0", {}},
        {"webview.setZoom", {{"scale", -1.5}}, nullptr,
         "invalid argument `scale` for command `webview.setZoom`: the zoom factor must be above 0", {}},
        {"window.setSize", {{"width", "640"}, {"height", 480}}, nullptr,
         "invalid argument `width` for command `window.setSize`: expected a number, got a string", {}},
        {"window.setSize", {{"width", 640}, {"height", nullptr}}, nullptr,
         "invalid argument `height` for command `window.setSize`: expected a number, got null", {}},
        {"window.startResizeDragging", {{"direction", 3}}, nullptr,
         "invalid argument `direction` for command `window.startResizeDragging`: expected a string, got an integer",
         {}},
        {"window.startResizeDragging", {{"direction", "southEast"}}, nullptr,
         "invalid argument `direction` for command `window.startResizeDragging`: unknown resize direction "
         "\"southEast\"",
         {}},
        // Missing keys: the first key in reading order is named.
        {"webview.setZoom", json::object(), nullptr,
         "invalid argument `scale` for command `webview.setZoom`: the key is missing", {}},
        {"window.setSize", json::object(), nullptr,
         "invalid argument `width` for command `window.setSize`: the key is missing", {}},
        {"window.setSize", {{"width", 640}}, nullptr,
         "invalid argument `height` for command `window.setSize`: the key is missing", {}},
        {"window.startResizeDragging", json::object(), nullptr,
         "invalid argument `direction` for command `window.startResizeDragging`: the key is missing", {}},
        // Listed framework commands that this framework does not carry out, and names nobody lists.
        {"app.name", json::object(), nullptr, "app.name is not supported on this platform", {}},
        {"window.setPosition", {{"x", 1}, {"y", 2}}, nullptr, "window.setPosition is not supported on this platform",
         {}},
        {"window.close", json::object(), nullptr, "window.close is not supported on this platform", {}},
        {"window.setsize", {{"width", 640}, {"height", 480}}, nullptr,
         "window.setsize is not supported on this platform", {}},
    };
    // Each row gets a fresh window and webview, so no state or recorded call carries over between
    // rows.
    for (const auto& c : cases) {
        // Puts the command and its arguments in any failure report, since many rows share a
        // command.
        SCOPED_TRACE(c.command + " " + c.args.dump());
        FakeWindow window;
        FakeWebView webview;
        auto result = platform::run_framework_command(c.command, c.args, window, webview);
        if (c.error.empty()) {
            // Stops the row on an unexpected refusal and prints the refusal text.
            ASSERT_TRUE(result.has_value()) << result.error();
            // Compares JSON values, so a read such as window.isMaximized must answer with a JSON
            // boolean, and a command that only acts must answer null.
            EXPECT_EQ(*result, c.value);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
        // For refused rows the expected list is empty, so a refusal must come before any window
        // operation; changes() leaves the reads out.
        EXPECT_EQ(window.changes(), c.changes);
        EXPECT_EQ(webview.zooms, c.zooms);
        // No command here may answer by running script in the page.
        EXPECT_TRUE(webview.scripts.empty());
    }
}

// Each of the eight direction names, written with a capital first letter, must reach the window as
// its own edge.
TEST(FrameworkCommands, EveryResizeDirectionNamesItsEdge) {
    const std::vector<std::pair<std::string, platform::ResizeEdge>> directions = {
        {"North", platform::ResizeEdge::north},         {"NorthEast", platform::ResizeEdge::north_east},
        {"East", platform::ResizeEdge::east},           {"SouthEast", platform::ResizeEdge::south_east},
        {"South", platform::ResizeEdge::south},         {"SouthWest", platform::ResizeEdge::south_west},
        {"West", platform::ResizeEdge::west},           {"NorthWest", platform::ResizeEdge::north_west},
    };
    // A fresh window per direction keeps each check to a single recorded call.
    for (const auto& [name, edge] : directions) {
        FakeWindow window;
        FakeWebView webview;
        auto result = platform::run_framework_command("window.startResizeDragging", {{"direction", name}}, window,
                                                      webview);
        ASSERT_TRUE(result.has_value()) << name;
        EXPECT_EQ(window.changes(), std::vector<std::string>{edge_call(edge)}) << name;
    }
}

// A quick click's release can come before its drag request is handled: a drag started then would
// never see its release, so none starts and the page gets the same answer.
TEST(FrameworkCommands, NoDragStartsOnceThePressingButtonIsUp) {
    // Both kinds of drag are checked with the button already released.
    const std::vector<std::pair<std::string, json>> drags = {
        {"window.startDragging", json::object()},
        {"window.startResizeDragging", {{"direction", "SouthEast"}}},
    };
    for (const auto& [command, args] : drags) {
        FakeWindow window;
        FakeWebView webview;
        // Releases the press that a default FakeWindow reports as under way.
        window.primary_button_down = false;
        auto result = platform::run_framework_command(command, args, window, webview);
        ASSERT_TRUE(result.has_value()) << command;
        EXPECT_EQ(*result, nullptr) << command;
        // calls includes reads, so this shows that the button read was the only operation: no drag
        // was started and nothing else was read.
        EXPECT_EQ(window.calls, std::vector<std::string>{"is_primary_button_down"}) << command;
    }
}

// Starting maximized, the first toggle reads true and unmaximizes, which sets maximized to false
// in the fake, so the second toggle reads false and maximizes.
TEST(FrameworkCommands, TheMaximizeToggleFollowsTheWindowsState) {
    FakeWindow window;
    FakeWebView webview;
    window.maximized = true;
    // std::expected converts to true only when it holds a value, so this asserts that the command
    // succeeded.
    ASSERT_TRUE(platform::run_framework_command("window.internalToggleMaximize", json::object(), window, webview));
    ASSERT_TRUE(platform::run_framework_command("window.internalToggleMaximize", json::object(), window, webview));
    EXPECT_EQ(window.changes(), (std::vector<std::string>{"unmaximize", "maximize"}));
    // The fake's state agrees with the recorded order: the last operation was maximize.
    EXPECT_TRUE(window.maximized);
}

// Each row names one operation for FakeWindow to fail; the command must answer with the fake's
// error text and go no further.
TEST(FrameworkCommands, AFailingWindowOperationIsTheAnswerAndNothingFollowsIt) {
    // Each row gives the command, its arguments, the name set as fail_on and the expected changes.
    // A failing setter still appears in the changes because FakeWindow records it before failing,
    // while a failing read leaves the list empty.
    const std::vector<std::tuple<std::string, json, std::string, std::vector<std::string>>> cases = {
        {"window.setSize", {{"width", 640}, {"height", 480}}, "set_size", {"set_size 640x480"}},
        {"window.startDragging", json::object(), "start_move_drag", {"start_move_drag"}},
        {"window.startResizeDragging", {{"direction", "West"}}, "start_resize_drag",
         {edge_call(platform::ResizeEdge::west)}},
        // The button state cannot be read: no drag is asked for.
        {"window.startDragging", json::object(), "is_primary_button_down", {}},
        {"window.startResizeDragging", {{"direction", "West"}}, "is_primary_button_down", {}},
        // The state read fails: neither maximize nor unmaximize is asked for.
        {"window.internalToggleMaximize", json::object(), "is_maximized", {}},
        {"window.outerSize", json::object(), "outer_size", {}},
        {"window.innerSize", json::object(), "inner_size", {}},
        {"window.isFocused", json::object(), "is_focused", {}},
        {"window.title", json::object(), "title", {}},
    };
    for (const auto& [command, args, failing, changes] : cases) {
        SCOPED_TRACE(command);
        FakeWindow window;
        FakeWebView webview;
        // fail_on matches the operation name followed by any arguments after a space, so
        // "set_size" fails "set_size 640x480".
        window.fail_on = failing;
        auto result = platform::run_framework_command(command, args, window, webview);
        ASSERT_FALSE(result.has_value());
        // The fake's default error text, which must reach the answer unchanged.
        EXPECT_EQ(result.error(), "the display went away");
        // Nothing follows the failing operation: when a drag's button read fails, neither
        // start_move_drag nor start_resize_drag appears.
        EXPECT_EQ(window.changes(), changes);
    }
}

}  // namespace
