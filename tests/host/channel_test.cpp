// The page message channel: decoding, routing, that every message gets exactly one answer, and the
// script that delivers a host event to the page.
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A routing harness: main gets a two-command permission set, the handlers act on the command name,
// and each reply and call is recorded.
struct Routed {
    std::vector<platform::Reply> replies;
    std::vector<std::string> commands;  // application commands that reached the handler
    std::vector<std::string> framework_calls;
    // Only window.isMaximized and webview.setZoom are allowed on main, so window.setSize is
    // refused below.
    platform::Permissions permissions{{{"main", {"window.isMaximized", "webview.setZoom"}}}};
    platform::ChannelTarget target;

    // The handlers capture this and target.permissions points at a member, so a Routed must stay
    // where it was built and must not be copied or moved.
    Routed() {
        target.permissions = &permissions;
        target.window_label = "main";
        target.framework = [this](std::string_view name, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
            framework_calls.emplace_back(name);
            // A bad_alloc from this command shows how the channel answers an out-of-memory
            // failure.
            if (name == "webview.setZoom") throw std::bad_alloc();
            return true;
        };
        // echo answers with its args, and the throwing names exercise exception handling.
        // type_error lets a JSON type error escape from at/get. Any other name returns false,
        // meaning not handled.
        target.application = [this](platform::Invoke&& call) {
            commands.push_back(call.command);
            if (call.command == "echo") call.resolve({true, call.args});
            else if (call.command == "throws") throw std::runtime_error("the window is gone");
            else if (call.command == "throws_a_value") throw 7;
            else if (call.command == "answers_then_throws") {
                // Answers first, then throws, to show that the later exception produces no second
                // reply.
                call.resolve({true, nullptr});
                throw std::runtime_error("late");
            } else if (call.command == "type_error") (void)call.args.at("x").get<std::string>();
            else return false;
            // true tells the router that this handler took the call.
            return true;
        };
    }
    // Every reply is appended, so a case can check that exactly one arrived.
    void route(std::string_view message) {
        platform::route_message(message, target, [this](platform::Reply r) { replies.push_back(std::move(r)); });
    }
};

// depth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]": an empty
// array nested depth levels deep.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(PageChannel, EveryMalformedMessageGetsAnErrorAnswerAndReachesNoHandler) {
    struct Case {
        std::string message;
        const char* says;
    } cases[] = {
        {"", "not JSON text"},
        {"{\"kind\":\"command\",\"name\":\"echo\"", "not JSON text"},
        {"{\"kind\":\"command\",\"name\":\"\xff\"}", "not JSON text"},
        {"[\"command\",\"echo\"]", "not an object"},
        {"\"echo\"", "not an object"},
        {"{\"kind\":1,\"name\":\"echo\"}", "\"kind\" is not a string"},
        {"{\"kind\":null,\"name\":\"echo\"}", "\"kind\" is not a string"},
        {"{\"name\":\"echo\"}", "\"kind\" is not a string"},
        {"{\"kind\":\"Command\",\"name\":\"echo\"}", "neither \"command\" nor \"framework\""},
        {"{\"kind\":\"command\"}", "\"name\" is not a string"},
        {"{\"kind\":\"command\",\"name\":[\"echo\"]}", "\"name\" is not a string"},
        {"{\"kind\":\"command\",\"name\":\"echo\",\"args\":[1]}", "\"args\" is not an object"},
        {"{\"kind\":\"framework\",\"name\":\"webview.setZoom\",\"args\":\"x\"}", "\"args\" is not an object"},
        // One level deeper than the deepest message that passes (see WellFormedMessagesReachTheirHandler).
        {"{\"kind\":\"command\",\"name\":\"echo\",\"args\":{\"a\":" + nested(platform::max_message_depth) + "}}",
         "nested deeper"},
        {"{\"kind\":\"command\",\"name\":\"echo\",\"args\":{\"a\":" + nested(100000) + "}}", "nested deeper"},
    };
    // A fresh Routed per case keeps replies and calls from carrying over.
    for (const auto& c : cases) {
        Routed r;
        r.route(c.message);
        // The substring keeps the 100000-level case readable in failure output.
        ASSERT_EQ(r.replies.size(), 1u) << c.message.substr(0, 80);
        EXPECT_FALSE(r.replies[0].ok);
        ASSERT_TRUE(r.replies[0].value.is_string());
        std::string error = r.replies[0].value.get<std::string>();
        // Every decoding error shares this prefix; the reason after it is matched as a substring.
        EXPECT_TRUE(error.starts_with("malformed page message: ")) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(r.commands.empty());
        EXPECT_TRUE(r.framework_calls.empty());
    }
}

// The first message is one array level shallower than the shallowest malformed case, so the two
// tests together pin the depth limit for this wrapping.
TEST(PageChannel, WellFormedMessagesReachTheirHandler) {
    Routed r;
    std::string depth_ok = "{\"kind\":\"command\",\"name\":\"echo\",\"args\":{\"a\":" +
                           nested(platform::max_message_depth - 1) + "}}";
    r.route(depth_ok);
    // Non-ASCII UTF-8 text in the arguments passes through.
    r.route(R"({"kind":"command","name":"echo","args":{"text":"é","n":1}})");
    // A missing args key is taken as an empty object, so echo answers {}.
    r.route(R"({"kind":"command","name":"echo"})");  // no arguments: an empty object
    r.route(R"({"kind":"framework","name":"window.isMaximized","args":{}})");
    ASSERT_EQ(r.replies.size(), 4u);
    for (const auto& reply : r.replies) EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(r.replies[1].value, nlohmann::ordered_json::parse(R"({"n":1,"text":"é"})"));
    EXPECT_EQ(r.replies[2].value, nlohmann::ordered_json::object());
    // Only the framework message reaches the framework handler; the echo messages go to the
    // application handler.
    EXPECT_EQ(r.framework_calls, std::vector<std::string>{"window.isMaximized"});
}

TEST(PageChannel, FrameworkCommandsAreCheckedAgainstTheWindowsPermissions) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"window.setSize", "window.setSize not allowed on window \"main\""},
        {"window.noSuchThing", "command window.noSuchThing not found"},
    };
    for (const auto& c : cases) {
        Routed r;
        // With no args key, only the name and the window's permissions decide the outcome.
        r.route(std::string(R"({"kind":"framework","name":")") + c.name + "\"}");
        ASSERT_EQ(r.replies.size(), 1u);
        // A refused command and an unknown one get different errors, and neither reaches the
        // handler.
        EXPECT_EQ(r.replies[0].value, c.error);
        EXPECT_TRUE(r.framework_calls.empty());
    }
}

TEST(PageChannel, AnExceptionInAHandlerBecomesOneErrorAnswer) {
    struct Case {
        const char* message;
        bool ok;
        const char* answer;
    } cases[] = {
        {R"({"kind":"command","name":"throws"})", false, "Ondrel could not handle the page's call: the window is gone"},
        {R"({"kind":"command","name":"throws_a_value"})", false, "Ondrel could not handle the page's call."},
        {R"({"kind":"command","name":"answers_then_throws"})", true, nullptr},
        {R"({"kind":"framework","name":"webview.setZoom","args":{"scale":1}})", false,
         "Ondrel ran out of memory while handling the page's call."},
        {R"({"kind":"command","name":"nobody"})", false, "command nobody not found"},
    };
    for (const auto& c : cases) {
        Routed r;
        r.route(c.message);
        // Exactly one answer, even when the handler answered and then threw.
        ASSERT_EQ(r.replies.size(), 1u) << c.message;
        EXPECT_EQ(r.replies[0].ok, c.ok) << c.message;
        // answers_then_throws has no expected text; only its ok flag is checked.
        if (c.answer) {
            EXPECT_EQ(r.replies[0].value, c.answer);
        }
    }
    Routed r;
    // The JSON library's type_error text reaches the page as the failure value.
    r.route(R"({"kind":"command","name":"type_error","args":{"x":5}})");
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_FALSE(r.replies[0].ok);
    EXPECT_NE(r.replies[0].value.get<std::string>().find("type must be string"), std::string::npos);
}

TEST(ReplyGuard, OnlyTheFirstReplyGetsThroughWhicheverCopyGivesIt) {
    std::vector<platform::Reply> sent;
    // answer_once wraps the sending function so that, across every copy of the resulting resolver,
    // only the first call sends.
    platform::Resolver guard = platform::answer_once([&](platform::Reply r) { sent.push_back(std::move(r)); });
    // A handler's Invoke carries a copy of the resolver; copies share the one answer.
    platform::Resolver copy = guard;
    // The first call through any copy wins; the two later calls are dropped.
    copy({true, "first"});
    guard({false, "second"});
    copy({true, "third"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].ok);
    EXPECT_EQ(sent[0].value, "first");
}

TEST(ReplyGuard, ThreadsRacingToAnswerSendOneReply) {
    std::atomic<int> sent{0};
    platform::Resolver guard = platform::answer_once([&](platform::Reply) { ++sent; });
    // Threads spin on go so that all eight start answering together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, copy = guard] {
            while (!go.load()) std::this_thread::yield();
            // 8 threads × 100 calls is 800 attempts, of which exactly one may send.
            for (int n = 0; n < 100; ++n) copy({true, n});
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(sent.load(), 1);
}

TEST(ReplyGuard, AFailingAnswerIsNotFollowedByASecond) {
    int attempts = 0;
    platform::Resolver guard = platform::answer_once([&](platform::Reply) {
        ++attempts;
        throw std::runtime_error("no way back to the page");
    });
    // A sender that throws still counts as the answer: the exception reaches the first caller, and
    // the second call is dropped.
    EXPECT_THROW(guard({true, nullptr}), std::runtime_error);
    guard({false, "the failure of the first answer"});
    EXPECT_EQ(attempts, 1);

    // Routed: the answer path's exception goes no further, and its failure text is not sent after it.
    attempts = 0;
    Routed r;
    // route_message is called outside any EXPECT_THROW, so the sender's exception must not leave
    // it, and the attempt count shows that no failure reply followed.
    platform::route_message(R"({"kind":"command","name":"echo"})", r.target, [&](platform::Reply) {
        ++attempts;
        throw std::runtime_error("no way back to the page");
    });
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(r.commands, std::vector<std::string>{"echo"});
}

TEST(ReplyGuard, DroppedUnansweredItAnswersNothingAndLetsGo) {
    int sent = 0;
    // held shares ownership so that watch can tell when the sender's state is released.
    auto held = std::make_shared<int>(0);  // stands for what the answer path holds on to
    std::weak_ptr<int> watch = held;
    {
        // Moved into the sender, so the guard's state becomes its only owner.
        platform::Resolver guard = platform::answer_once([&sent, held = std::move(held)](platform::Reply) { ++sent; });
        platform::Resolver copy = guard;
    }
    EXPECT_EQ(sent, 0);
    // Expired once the guard and its copy are gone, without any reply having been sent.
    EXPECT_TRUE(watch.expired());
}

TEST(EventScript, TheNameIsAQuotedLiteralAndThePayloadGoesInAsIs) {
    // The script calls __deliver only if window.__PLATFORM__ exists.
    const std::string head = "window.__PLATFORM__&&window.__PLATFORM__.__deliver(";
    struct Case {
        std::string event;
        std::string payload;
        std::string arguments;  // what the script passes to __deliver
    } cases[] = {
        {"live-premier-socket", R"({"socketId":1,"kind":"open","data":null,"message":null})",
         R"("live-premier-socket",{"socketId":1,"kind":"open","data":null,"message":null})"},
        {"", "null", R"("",null)"},
        // Quotes and backslashes cannot end the literal early.
        {R"(x"),alert(1)//)", "0", R"("x\"),alert(1)//",0)"},
        {R"(a\"b)", "0", R"("a\\\"b",0)"},
        // Control characters are escaped; a line break would end a JavaScript string literal.
        {"a\nb\r\x01\x1f", "0", R"("a\nb\r\u0001\u001f",0)"},
        // The script is evaluated, never put in markup, and U+2028/2029 are allowed in a JavaScript
        // string literal: all three stay as they are, in the name and in the payload.
        {"</script>", R"({"data":"</script><script>"})", R"("</script>",{"data":"</script><script>"})"},
        {"a\u2028b\u2029c", "{\"data\":\"\u2028\u2029\"}", "\"a\u2028b\u2029c\",{\"data\":\"\u2028\u2029\"}"},
        {"é", R"({"text":"é"})", R"("é",{"text":"é"})"},
    };
    for (const auto& c : cases) {
        std::string script = platform::event_script(c.event, c.payload);
        EXPECT_EQ(script, head + c.arguments + ")") << c.event;
        // The arguments, read back as JSON (a subset of JavaScript), are the name and payload given.
        ASSERT_TRUE(script.starts_with(head) && script.ends_with(")"));
        // Strips the head and the closing parenthesis and wraps the rest in brackets, so the two
        // arguments parse as a JSON array.
        auto arguments = nlohmann::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 1) + "]");
        ASSERT_EQ(arguments.size(), 2u) << script;
        EXPECT_EQ(arguments[0], c.event);
        // The payload goes in as given, so it must itself be valid JSON for this read-back.
        EXPECT_EQ(arguments[1], nlohmann::json::parse(c.payload));
    }
}

TEST(EventScript, ANameThatIsNotUtf8IsRefused) {
    // The name is encoded as a JSON string, and the JSON library throws type_error when it dumps
    // invalid UTF-8.
    EXPECT_THROW((void)platform::event_script("socket\xff", "null"), nlohmann::json::type_error);
}

}  // namespace
