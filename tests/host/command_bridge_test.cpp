/*
 * Tests dispatch_command and its helpers against fakes. It covers the typed argument readers and
 * their errors, and exact command-name matching. It checks how exceptions and undecodable
 * arguments in the live_premier_request task become a single failed reply. It also covers the
 * smoke_report command, the switch scan and the script injection used in self-test mode. Calls are
 * Invoke values carrying a resolver from an Answer, which records replies and lets a test wait for
 * one given later by a worker; FakeApp provides the managed objects, the worker runtime and a
 * record of exit codes.
 */
#include "app/command_bridge.hpp"
#include "device/session.hpp"
#include "fake_app.hpp"
#include "fake_webview.hpp"
#include "selftest/smoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>

using testing_support::Answer;
using testing_support::FakeApp;

namespace {

platform::Invoke call(std::shared_ptr<FakeApp> app, std::string name, nlohmann::json args, Answer& answer) {
    // Wraps name, args and app with the Answer's resolver, so each reply the command gives is
    // recorded in answer.
    return platform::Invoke{std::move(name), std::move(args), nullptr, app, answer.resolver()};
}

TEST(ArgumentReaders, FollowTheTypeRulesOfTheCommandTable) {
    struct Case {
        const char* json;
        bool as_bool, as_number, as_id, as_text;
    } cases[] = {
        {"true", true, false, false, false},
        {"1", false, true, true, false},
        {"0", false, true, true, false},
        {"300", false, true, true, false},
        {"1.5", false, true, false, false},
        {"-1", false, true, false, false},
        {"1e3", false, true, false, false},
        {"18446744073709551615", false, true, true, false},
        {"\"1\"", false, false, false, true},
        {"null", false, false, false, false},
        {"[1]", false, false, false, false},
    };
    // Each value is tried with all four readers. arg_number takes any number, and arg_id only
    // integers from 0 to 18446744073709551615, so 1.5, -1 and 1e3 fail it. arg_bool takes only
    // booleans and arg_text only strings, while null and an array fit none.
    for (const auto& c : cases) {
        platform::Invoke inv{"cmd", {{"k", nlohmann::json::parse(c.json)}}, nullptr, nullptr, {}};
        EXPECT_EQ(platform::arg_bool(inv, "k").has_value(), c.as_bool) << c.json;
        EXPECT_EQ(platform::arg_number(inv, "k").has_value(), c.as_number) << c.json;
        EXPECT_EQ(platform::arg_id(inv, "k").has_value(), c.as_id) << c.json;
        EXPECT_EQ(platform::arg_text(inv, "k").has_value(), c.as_text) << c.json;
    }
    platform::Invoke inv{"resize_widget", {{"width", 300}}, nullptr, nullptr, {}};
    // An integer read as a number comes back as the double 300.0.
    EXPECT_EQ(platform::arg_number(inv, "width").value(), 300.0);
}

TEST(ArgumentReaders, ErrorsNameTheKeyAndTheCommand) {
    // Key lookup is case-sensitive, so "Width" does not satisfy a read of "width".
    platform::Invoke inv{"set_widget_mode", {{"Width", 3}}, nullptr, nullptr, {}};
    auto missing = platform::arg_number(inv, "width");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("`width`"), std::string::npos);
    EXPECT_NE(missing.error().find("`set_widget_mode`"), std::string::npos);
    // The integer 1 is not accepted as a boolean.
    auto wrong = platform::arg_bool(platform::Invoke{"smoke_report", {{"ok", 1}}, nullptr, nullptr, {}}, "ok");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("`ok`"), std::string::npos);
    EXPECT_NE(wrong.error().find("`smoke_report`"), std::string::npos);
}

TEST(Dispatch, OnlyExactNamesAreHandled) {
    auto app = std::make_shared<FakeApp>();
    // With a SmokeMode managed, the exact name would be handled; each variant differs only in
    // case, spacing or prefix.
    app->objects.manage(std::make_shared<quennet::SmokeMode>());
    for (const char* name : {"Smoke_report", "smoke_report ", "SMOKE_REPORT", "plugin:smoke_report", ""}) {
        Answer answer;
        EXPECT_FALSE(quennet::dispatch_command(call(app, name, {{"ok", true}, {"report", ""}}, answer))) << name;
        // A false return leaves the call unanswered here, so the caller can answer it.
        EXPECT_TRUE(answer.replies().empty()) << name;
    }
}

// An app whose session sends on client.
std::shared_ptr<FakeApp> app_with(std::shared_ptr<network::HttpClient> client, unsigned workers = 2) {
    // workers sets how many threads FakeApp's runtime uses; the session sends through client.
    auto app = std::make_shared<FakeApp>(workers);
    app->objects.manage(std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{client, nullptr}));
    return app;
}

// The arguments of a read the proxy sends.
const nlohmann::json a_read = {{"request", {{"url", "http://127.0.0.1:3000/api/x"}, {"method", "GET"}}}};

// A client that fails in the act of sending, as when memory runs out; it may answer first.
class ThrowingClient : public network::HttpClient {
public:
    // Set by each case; it receives done so that a case may answer before throwing.
    std::function<void(network::HttpDone&)> fail;
    void send(network::HttpRequest, network::HttpDone done) override { fail(done); }
};

TEST(Dispatch, AnExceptionInATaskFailsItsCallInsteadOfEndingTheProcess) {
    struct Case {
        const char* name;
        std::function<void(network::HttpDone&)> fail;
        const char* message;
    } cases[] = {
        {"out of memory", [](auto&) { throw std::bad_alloc(); }, "Ondrel ran out of memory while handling the page's call."},
        {"anything else", [](auto&) { throw std::runtime_error("broken"); },
         "Ondrel could not handle the page's call: broken"},
        {"no exception type at all", [](auto&) { throw 7; }, "Ondrel could not handle the page's call."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client and app per case, so no reply or task carries over.
        auto client = std::make_shared<ThrowingClient>();
        client->fail = c.fail;
        auto app = app_with(client);
        Answer answer;
        // true means the command was taken; its reply comes later from a worker, hence the wait.
        ASSERT_TRUE(quennet::dispatch_command(call(app, "live_premier_request", a_read, answer)));
        auto reply = answer.wait();
        EXPECT_FALSE(reply.ok);
        // bad_alloc, any other exception with its what() text, and a thrown non-exception value
        // each map to their own fixed message.
        EXPECT_EQ(reply.value, c.message);
        // Resetting the app ends the runtime, so the count after it shows that nothing answered
        // later.
        app.reset();  // the runtime ends: nothing else is left to answer
        EXPECT_EQ(answer.replies().size(), 1u);
    }
}

// Counts the exchanges that reach it and answers each with an empty object.
class CountingClient : public network::HttpClient {
public:
    // Atomic because send runs on a worker thread while the test reads the count.
    std::atomic<int> sent{0};
    void send(network::HttpRequest, network::HttpDone done) override {
        ++sent;
        // Answers every exchange with status 200 and the body {}.
        done(network::HttpResponse{200, {}, "{}"});
    }
};

TEST(Dispatch, ARequestArgumentThatDoesNotDecodeIsRefusedBeforeAnythingIsSent) {
    const std::string refused = "invalid argument `request` for command `live_premier_request`: ";
    struct Case {
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {nlohmann::json::object(), refused + "the key is missing"},
        {{{"request", {{"url", "http://127.0.0.1:3000/api/x"}}}}, refused + "missing field `method`"},
        {{{"request", 5}}, refused + "invalid type: integer `5`, expected struct LivePremierRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto client = std::make_shared<CountingClient>();
        auto app = app_with(client);
        Answer answer;
        ASSERT_TRUE(quennet::dispatch_command(call(app, "live_premier_request", c.args, answer)));
        auto reply = answer.wait();
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
        app.reset();
        // Checked after the app is reset, so no task is still pending that could send.
        EXPECT_EQ(client->sent, 0);
        EXPECT_EQ(answer.replies().size(), 1u);
    }
}

// Whether everything the app's one worker has queued so far, and whatever that queues in turn, has
// run (within the limit).
bool drained(FakeApp& app) {
    // Spawns a task that spawns a second one. With one worker, the first runs after everything
    // already queued, and the second after anything those tasks queued in turn. False if the
    // second has not run within answer_limit.
    auto ran = std::make_shared<std::promise<void>>();
    auto future = ran->get_future();
    auto& runtime = app.runtime();
    runtime.spawn([&runtime, ran] { runtime.spawn([ran] { ran->set_value(); }); });
    return future.wait_for(testing_support::answer_limit) == std::future_status::ready;
}

TEST(Dispatch, ATaskThatAnswersAndThenThrowsIsAnsweredOnce) {
    auto client = std::make_shared<ThrowingClient>();
    // Answers with a connection failure, then throws from inside the send.
    client->fail = [](network::HttpDone& done) {
        done(std::unexpected(network::HttpError{network::HttpFailure::connect, "refused"}));
        throw std::runtime_error("late");
    };
    // One worker: the device's answer is shaped only after the task has ended by its exception.
    auto app = app_with(client, 1);
    Answer answer;
    ASSERT_TRUE(quennet::dispatch_command(call(app, "live_premier_request", a_read, answer)));
    auto reply = answer.wait();
    EXPECT_FALSE(reply.ok);
    // The exception's answer arrives first, and the connection failure shaped afterwards is
    // dropped.
    EXPECT_EQ(reply.value, "Ondrel could not handle the page's call: late");
    ASSERT_TRUE(drained(*app));  // the device's answer has been shaped and offered too
    EXPECT_EQ(answer.replies().size(), 1u);
}

TEST(SmokeReport, IsRefusedInANormalSession) {
    auto app = std::make_shared<FakeApp>();
    // SmokeMode{false} is the normal session: the call is refused and no exit is requested.
    app->objects.manage(std::make_shared<quennet::SmokeMode>(quennet::SmokeMode{false}));
    Answer answer;
    ASSERT_TRUE(quennet::dispatch_command(call(app, "smoke_report", {{"ok", true}, {"report", "x"}}, answer)));
    ASSERT_EQ(answer.replies().size(), 1u);
    EXPECT_FALSE(answer.replies()[0].ok);
    EXPECT_EQ(answer.replies()[0].value, "Smoke reporting is disabled in a normal application session.");
    EXPECT_TRUE(app->exits.empty());
}

TEST(SmokeReport, MalformedCallsAreRejectedBeforeTheSwitchIsLookedAt) {
    auto app = std::make_shared<FakeApp>();
    app->objects.manage(std::make_shared<quennet::SmokeMode>(quennet::SmokeMode{true}));
    // Each argument set is invalid: ok not a boolean, ok missing, or report not text.
    for (auto args : {nlohmann::json{{"ok", 1}, {"report", ""}}, nlohmann::json{{"report", ""}},
                      nlohmann::json{{"ok", true}, {"report", 5}}}) {
        Answer answer;
        ASSERT_TRUE(quennet::dispatch_command(call(app, "smoke_report", args, answer)));
        ASSERT_EQ(answer.replies().size(), 1u);
        EXPECT_FALSE(answer.replies()[0].ok);
        EXPECT_TRUE(answer.replies()[0].value.is_string());
        // The error names the command, and no exit is requested.
        EXPECT_NE(answer.replies()[0].value.get<std::string>().find("smoke_report"), std::string::npos);
    }
    EXPECT_TRUE(app->exits.empty());
}

// Runs smoke_report with the switch on, writing to a temporary file, then reads back everything it
// wrote.
std::string run_report(bool ok, const std::string& report, FakeApp& app) {
    std::FILE* out = std::tmpfile();
    auto result = quennet::smoke_report(ok, report, app, quennet::SmokeMode{true}, out);
    EXPECT_TRUE(result.has_value());
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

TEST(SmokeReport, PrintsTheVerdictLineAndEndsWithItsCode) {
    struct Case {
        bool ok;
        std::string report, line;
        int code;
    } cases[] = {
        {true, "", "SMOKE_OK \n", 0},
        {false, "{\"ok\":true}", "SMOKE_FAIL {\"ok\":true}\n", 1},
        {true, "two\nlines \xc3\xa9 \"q\"", "SMOKE_OK two\nlines \xc3\xa9 \"q\"\n", 0},
    };
    for (const auto& c : cases) {
        FakeApp app;
        EXPECT_EQ(run_report(c.ok, c.report, app), c.line);
        // Exactly one exit request is made, with the verdict's code.
        EXPECT_EQ(app.exits, std::vector<int>{c.code});
    }
}

TEST(SmokeReportDeathTest, ExitsAtOnceWhenTheEventLoopIsGone) {
    // The threadsafe style re-runs the test binary for the dying child, which matters in a process
    // that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeApp app;
    // With the fake's exit not delivered, smoke_report ends the process itself with code 1; no
    // output file is given here.
    app.exit_delivers = false;
    EXPECT_EXIT(quennet::smoke_report(false, "r", app, quennet::SmokeMode{true}, nullptr), testing::ExitedWithCode(1), "");
}

TEST(SmokeSwitch, MatchesTheWholeArgumentAnywhere) {
    struct Case {
        std::vector<const char*> args;
        bool on;
    } cases[] = {
        {{"ondrel"}, false},
        {{"ondrel", "--smoke-test"}, true},
        {{"--smoke-test"}, true},
        {{"ondrel", "x", "--smoke-test", "y"}, true},
        {{"ondrel", "--SMOKE-TEST"}, false},
        {{"ondrel", "--smoke-test=1"}, false},
        {{"ondrel", "-smoke-test"}, false},
        {{"ondrel", " --smoke-test"}, false},
    };
    // The switch counts only as the whole token "--smoke-test", at any position including the
    // first.
    for (const auto& c : cases) EXPECT_EQ(quennet::scan_smoke_switch(c.args), c.on) << c.args.back();
}

using RecordingWebView = testing_support::FakeWebView;

TEST(SmokeInjection, HandsTheScriptOverAtEveryNotificationOnlyInSelfTestMode) {
    RecordingWebView view;
    quennet::inject_smoke_script(false, view, platform::PageLoad::started);
    // Outside self-test mode nothing is handed over.
    EXPECT_TRUE(view.scripts.empty());
    quennet::inject_smoke_script(true, view, platform::PageLoad::started);
    quennet::inject_smoke_script(true, view, platform::PageLoad::finished);
    ASSERT_EQ(view.scripts.size(), 2u);
    // Both notifications get the same non-empty script.
    EXPECT_EQ(view.scripts[0], view.scripts[1]);
    EXPECT_FALSE(view.scripts[0].empty());
}

TEST(SmokeInjectionDeathTest, AScriptThePageRefusesIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingWebView view;
    // The fake refuses the script, so the process must exit with code 101 and a message containing
    // "self-test".
    view.accept = false;
    EXPECT_EXIT(quennet::inject_smoke_script(true, view, platform::PageLoad::finished), testing::ExitedWithCode(101),
                "self-test");
}

}  // namespace
