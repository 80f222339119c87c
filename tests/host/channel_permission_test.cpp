// The permission check on the framework's own page commands, as the channel applies it to a page
// message: the program's compiled-in set, a window that set does not list, and a window that has
// no permission set at all.
#include "app/app_context.hpp"

#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quennet {
// Declared here so the tests can call the asset table the program links in.
platform::AssetTable embedded_assets();
}

namespace {

// Everything one routed message produced: its single reply and the command names that reached each
// handler.
struct Routed {
    std::optional<platform::Reply> reply;
    std::vector<std::string> framework_calls;
    std::vector<std::string> application_calls;
};

// Routes one message with the given kind and name and empty args through a target whose handlers
// only record calls. The framework handler answers "done". The application handler returns false,
// after which route_message answers that the command was not found.
Routed route(std::string_view kind, std::string_view name, const platform::Permissions* permissions,
             std::string window = "main") {
    Routed out;
    platform::ChannelTarget target;
    target.permissions = permissions;
    target.window_label = std::move(window);
    // The handlers capture out by reference, and route reads the reply right after route_message
    // returns, so these tests rely on the answer being given synchronously.
    target.framework = [&](std::string_view command, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
        out.framework_calls.emplace_back(command);
        return nlohmann::json("done");
    };
    target.application = [&](platform::Invoke&& call) {
        out.application_calls.push_back(call.command);
        return false;
    };
    nlohmann::json message{{"kind", kind}, {"name", name}, {"args", nlohmann::json::object()}};
    platform::route_message(message.dump(), target, [&](platform::Reply r) {
        // A second answer to the same message fails the test.
        EXPECT_FALSE(out.reply) << "answered twice: " << name;
        out.reply = std::move(r);
    });
    return out;
}

class FrameworkPermissions : public ::testing::Test {
protected:
    // Each test gets a fresh copy of the program's own permission set, built from the same
    // embedded assets as the application.
    void SetUp() override {
        auto ctx = quennet::build_application_context(quennet::embedded_assets());
        ASSERT_TRUE(ctx) << ctx.error();
        // Copied into the fixture so the set outlives ctx; the tests point the target at this
        // member.
        permissions = ctx->permissions;
    }
    platform::Permissions permissions;
};

TEST_F(FrameworkPermissions, TheMainWindowReachesOnlyWhatItsSetAllows) {
    // runs: the framework handler is called and its value returned; refused: a known command that
    // main's set lacks; unknown: not a framework command at all, which gets the not-found error
    // rather than a permission error.
    enum Outcome { runs, refused, unknown };
    struct Case {
        const char* name;
        Outcome outcome;
    } cases[] = {
        {"event.listen", runs},
        {"event.unlisten", runs},
        {"webview.setZoom", runs},                // added to the defaults for the page's zoom
        {"window.startResizeDragging", runs},     // added for the widget's resize edges
        {"window.internalToggleMaximize", runs},  // a double press on a drag region
        {"window.isMaximized", runs},
        {"window.startDragging", refused},        // a single press on a drag region may not move the window
        {"window.setSize", refused},
        {"window.setPosition", refused},
        {"window.setAlwaysOnTop", refused},
        {"window.setDecorations", refused},
        {"window.close", refused},
        {"Window.setSize", unknown},
        {"event.listen ", unknown},
        {"window.noSuchCommand", unknown},
        {"", unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = route("framework", c.name, &permissions);
        ASSERT_TRUE(r.reply);
        // A framework message never reaches the application handler, whatever its outcome.
        EXPECT_TRUE(r.application_calls.empty());
        if (c.outcome == runs) {
            EXPECT_EQ(r.framework_calls, std::vector<std::string>{c.name});
            EXPECT_TRUE(r.reply->ok);
            EXPECT_EQ(r.reply->value, "done");
            continue;
        }
        // Neither a refused nor an unknown name reaches the framework handler.
        EXPECT_TRUE(r.framework_calls.empty());
        EXPECT_FALSE(r.reply->ok);
        ASSERT_TRUE(r.reply->value.is_string());
        std::string error = r.reply->value.get<std::string>();
        // A refusal names the command and the window label in quotes.
        if (c.outcome == refused)
            EXPECT_EQ(error, std::string(c.name) + " not allowed on window \"main\"");
        else
            EXPECT_EQ(error, platform::command_not_found(c.name));
    }
}

TEST_F(FrameworkPermissions, AWindowWithoutItsOwnSetIsRefusedEveryFrameworkCommand) {
    struct Case {
        const char* window;
        const platform::Permissions* set;
    } windows[] = {{"other", &permissions}, {"main", nullptr}, {"", nullptr}};
    for (const auto& w : windows) {
        for (const char* name : {"event.listen", "app.name", "webview.setZoom", "window.startResizeDragging",
                                 "window.internalToggleMaximize"}) {
            SCOPED_TRACE(std::string(w.window) + (w.set ? " with the program's set: " : " with no set: ") + name);
            auto r = route("framework", name, w.set, w.window);
            ASSERT_TRUE(r.reply);
            EXPECT_FALSE(r.reply->ok);
            // Even app.name and the commands main may run are refused, and the error quotes the
            // label given, an empty one included.
            EXPECT_EQ(r.reply->value, std::string(name) + " not allowed on window \"" + w.window + "\"");
            EXPECT_TRUE(r.framework_calls.empty());
            EXPECT_TRUE(r.application_calls.empty());
        }
    }
}

// A message of kind "command" goes to the application handler even when its name matches a
// framework command; because that handler declines, the answer is not-found.
TEST_F(FrameworkPermissions, AProgramCommandNeverReachesTheFrameworkWhateverItsName) {
    for (const char* name : {"window.setSize", "event.listen", "live_premier_request"}) {
        SCOPED_TRACE(name);
        auto r = route("command", name, &permissions);
        EXPECT_TRUE(r.framework_calls.empty());
        EXPECT_EQ(r.application_calls, std::vector<std::string>{name});
        ASSERT_TRUE(r.reply);
        EXPECT_FALSE(r.reply->ok);
        EXPECT_EQ(r.reply->value, platform::command_not_found(name));
    }
}

}  // namespace
