/*
 * Tests the device request path: live_premier_request checks a request's address, method and path
 * boundary, sends it through the session's HttpClient, shapes the answer on a given executor and
 * hands the result to a callback. FakeClient takes the place of the network by recording each
 * HttpRequest and answering at once through its answer function, or by holding the completion when
 * hold is set. Proxy joins a fake client, a session and an io_context that serves as the shaping
 * executor. Its call runs that context until the callback has run and turns the result into one
 * string. Other tests call the boundary check, the error wording, the argument decoder and the
 * response writer directly.
 */
#include "device/device_proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <new>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using network::HttpError;
using network::HttpFailure;
using network::HttpRequest;
using network::HttpResponse;

// Records what would have been sent and answers with a canned result.
class FakeClient : public network::HttpClient {
public:
    // The default answer is status 200 with an empty JSON object, which is enough for tests that
    // only look at what was sent.
    std::function<std::expected<HttpResponse, HttpError>(const HttpRequest&)> answer = [](const HttpRequest&) {
        return HttpResponse{200, {}, "{}"};
    };
    // Every request reaches this vector before it is answered, so an empty vector means the
    // request was refused before sending.
    std::vector<HttpRequest> sent;
    network::HttpDone held;  // with hold set, the exchange waits here for the test to end it
    bool hold = false;

    void send(HttpRequest request, network::HttpDone done) override {
        sent.push_back(request);
        // When held, the completion is kept so the test can end the exchange later, from any
        // thread.
        if (hold) held = std::move(done);
        else done(answer(request));
    }
};

struct Proxy {
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    quennet::LivePremierSession session{client, nullptr};
    // The result reaches the callback only while this context runs, so a call that never runs it
    // sees no answer.
    boost::asio::io_context shaping;

    // The outcome as one text: "status body" or the message.
    std::string call(const std::string& url, const std::string& method) {
        std::optional<quennet::LivePremierResult> outcome;
        quennet::live_premier_request({url, method}, session, shaping.get_executor(),
                                      [&](quennet::LivePremierResult r) { outcome = std::move(r); });
        // An io_context that has run out of work stays stopped, so restart is needed before
        // running it again on the same Proxy.
        shaping.restart();
        shaping.run();
        if (!outcome) return "no answer";
        // A false result carries the user-facing message as its error, and call returns that
        // message alone.
        if (!*outcome) return outcome->error();
        return std::to_string((*outcome)->status) + " " + (*outcome)->body;
    }
    // Status and body are copied into the lambda, so the answer does not depend on the caller's
    // strings.
    void answer_with(std::uint16_t status, std::string body) {
        client->answer = [status, body](const HttpRequest&) { return HttpResponse{status, {}, body}; };
    }
};

// The refusal messages are compared exactly, word for word.
constexpr const char* outside = "The application blocked a request outside its read-only boundary.";
constexpr const char* bad_method = "The application blocked an unsupported request method.";
constexpr const char* invalid = "The application blocked an invalid LivePremier request.";
constexpr const char* not_http = "The LivePremier address must use HTTP or HTTPS.";
constexpr const char* no_address = "Enter a valid LivePremier address.";

// Where something was sent, the method and serialised URL are compared, otherwise the message.
// Methods are upper-cased, hosts lower-cased, spaces escaped and dot segments removed, including
// the escaped ones. The order of the checks shows in the rows: scheme and address first, then
// credentials and fragments, then the method, and the boundary last. GET is allowed under /api/
// only, and POST only to exactly /auth/login.
TEST(DeviceProxy, ChecksAddressMethodAndBoundaryBeforeSending) {
    struct Case {
        const char* url;
        const char* method;
        const char* outcome;  // the method and URL sent, or the message
    } cases[] = {
        {"http://127.0.0.1:3000/api/tpp/v1/system", "get", "GET http://127.0.0.1:3000/api/tpp/v1/system"},
        {"http://127.0.0.1:3000/auth/login", "POST", "POST http://127.0.0.1:3000/auth/login"},
        {"http://127.0.0.1:3000/auth/login?identifier=a&password=b c", "post",
         "POST http://127.0.0.1:3000/auth/login?identifier=a&password=b%20c"},
        {"http://127.0.0.1:3000/api/", "GET", "GET http://127.0.0.1:3000/api/"},
        {"https://LivePremier.local/api/inputs", "GeT", "GET https://livepremier.local/api/inputs"},
        {"http://127.0.0.1:3000/x/../api/inputs", "GET", "GET http://127.0.0.1:3000/api/inputs"},
        {"http://127.0.0.1:3000/x/%2E%2e/api/inputs", "GET", "GET http://127.0.0.1:3000/api/inputs"},
        {"http://127.0.0.1:3000/api/x/../../auth/login", "POST", "POST http://127.0.0.1:3000/auth/login"},
        {"http://127.0.0.1:3000/api", "GET", outside},
        {"http://127.0.0.1:3000/API/inputs", "GET", outside},
        {"http://127.0.0.1:3000/%61pi/inputs", "GET", outside},
        {"http://127.0.0.1:3000/api/stores/device", "POST", outside},
        {"http://127.0.0.1:3000/auth/login", "GET", outside},
        {"http://127.0.0.1:3000/auth/login/", "POST", outside},
        {"http://127.0.0.1:3000/auth/login/x/..", "POST", outside},
        {"http://127.0.0.1:3000/api/..%2fadmin", "GET", outside},
        {"http://127.0.0.1:3000/api/%2e%2e%2fadmin", "GET", outside},
        {"http://127.0.0.1:3000/api/..;/admin", "GET", outside},
        {"http://127.0.0.1:3000/api/inputs", "HEAD", bad_method},
        {"http://127.0.0.1:3000/api/inputs", "PUT", bad_method},
        {"http://127.0.0.1:3000/api/inputs", " GET", bad_method},
        {"http://127.0.0.1:3000/api/inputs", "", bad_method},
        {"http://127.0.0.1:3000/api/inputs", "G\xC3\x89T", bad_method},
        {"http://127.0.0.1:3000/api", "HEAD", bad_method},  // the method is judged before the boundary
        {"http://admin@127.0.0.1:3000/api/inputs", "GET", invalid},
        {"http://:secret@127.0.0.1:3000/api/inputs", "GET", invalid},
        {"http://127.0.0.1:3000/api/inputs#", "GET", invalid},
        {"http://127.0.0.1:3000/api/inputs#top", "GET", invalid},
        {"http://admin@127.0.0.1:3000/api/inputs", "HEAD", invalid},  // credentials before the method
        {"ws://127.0.0.1:3000/", "GET", not_http},
        {"ftp://127.0.0.1/api/x", "GET", not_http},
        {"file:///api/x", "GET", not_http},
        {"localhost:3000/api/inputs", "GET", not_http},
        {"ws://admin@127.0.0.1:3000/#", "GET", not_http},
        {"127.0.0.1:3000/api/inputs", "GET", no_address},
        {"", "GET", no_address},
        {"http://127.0.0.1:99999/api/inputs", "GET", no_address},
        {"http://exa mple/api/inputs", "GET", no_address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.method);
        Proxy proxy;
        auto outcome = proxy.call(c.url, c.method);
        // Nothing sent means the request was refused, and the outcome string is then the refusal
        // message.
        if (proxy.client->sent.empty()) {
            EXPECT_EQ(outcome, c.outcome);
        } else {
            // An allowed request goes out exactly once.
            ASSERT_EQ(proxy.client->sent.size(), 1u);
            EXPECT_EQ(proxy.client->sent[0].method + " " + network::href(proxy.client->sent[0].url), c.outcome);
        }
    }
}

// With no client in the session nothing can be sent, and the general failure message comes back.
TEST(DeviceProxy, ASessionWithoutAClientFailsTheRequest) {
    Proxy proxy;
    proxy.session.client = nullptr;
    EXPECT_EQ(proxy.call("http://127.0.0.1:3000/api/inputs", "GET"), "The LivePremier request failed.");
}

// The boundary check takes the method and the already-serialised path. A segment that would decode
// to a dot or two dots is refused, and so is an escaped slash or backslash and any semicolon, raw
// or escaped. Dots within a name, empty segments and other or broken escapes stay inside.
TEST(DeviceProxy, BoundaryJudgesThePathAsADecodingDeviceWouldReadIt) {
    struct Case {
        const char* method;
        const char* path;  // as the URL parser serialises it
        bool inside;
    } cases[] = {
        {"GET", "/api/tpp/v1/inputs", true},
        {"GET", "/api/", true},
        {"GET", "/api/tpp/v1/screens/1/layers", true},
        {"GET", "/api/stores/device", true},
        {"GET", "/api/a%20b/c%2Dd", true},   // other escapes are fine
        {"GET", "/api/..x/x..", true},        // dots inside a name are not dot segments
        {"GET", "/api/.hidden/v.1", true},
        {"GET", "/api//inputs", true},
        {"GET", "/api/%zz/%2", true},         // broken escapes stay as written
        {"POST", "/auth/login", true},
        {"GET", "/api/..%2fadmin", false},
        {"GET", "/api/..%2Fadmin", false},
        {"GET", "/api/%2e%2e%2fadmin", false},
        {"GET", "/api/%2E%2E/admin", false},
        {"GET", "/api/.%2e/admin", false},
        {"GET", "/api/%2e/inputs", false},
        {"GET", "/api/inputs/%2e", false},
        {"GET", "/api/..;/admin", false},
        {"GET", "/api/inputs;jsessionid=1", false},
        {"GET", "/api/inputs%3bx", false},
        {"GET", "/api/..%5cadmin", false},
        {"GET", "/api/x%2f..%2f..%2fadmin", false},
        {"POST", "/auth/login;x", false},
        {"POST", "/auth/%2e%2e/auth/login", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quennet::within_read_only_boundary(c.method, c.path), c.inside) << c.method << " " << c.path;
}

// Every request carries exactly these two headers in this order, and a body limit of 268435456
// bytes, which is 256 times 1024 times 1024.
TEST(DeviceProxy, SendsTheTwoHeadersAndTheBodyLimit) {
    Proxy proxy;
    ASSERT_EQ(proxy.call("http://127.0.0.1:3000/api/tpp/v1/inputs", "GET"), "200 {}");
    ASSERT_EQ(proxy.client->sent.size(), 1u);
    const auto& sent = proxy.client->sent[0];
    ASSERT_EQ(sent.headers.size(), 2u);
    EXPECT_EQ(sent.headers[0].name, "Accept");
    EXPECT_EQ(sent.headers[0].value, "application/json");
    EXPECT_EQ(sent.headers[1].name, "Cache-Control");
    EXPECT_EQ(sent.headers[1].value, "no-cache");
    EXPECT_EQ(sent.max_body, 268'435'456u);
}

// Outside the store path, the status and body come back unchanged, errors, redirects, an empty
// body and a byte-order mark included.
TEST(DeviceProxy, PassesStatusAndBodyThroughUnjudged) {
    struct Case {
        std::uint16_t status;
        std::string body;
    } cases[] = {
        {302, "moved"},
        {404, R"({"error":"not found"})"},
        {401, R"({"device":{}})"},  // the store reduction is for the store path only
        {500, "\xEF\xBB\xBF" "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // a byte-order mark stays
        {200, ""},
    };
    for (const auto& c : cases) {
        Proxy proxy;
        proxy.answer_with(c.status, c.body);
        EXPECT_EQ(proxy.call("http://127.0.0.1:3000/api/inputs", "GET"), std::to_string(c.status) + " " + c.body);
    }
}

// For the exact store path, after dot segments are removed and whatever the query, a JSON body
// that has a device member is cut down to the shape in snapshot. The other members and the other
// item status fields are dropped, and A is listed before B. A trailing slash or a different case
// is not the store path. A JSON body without device passes as it came. An empty body or one that
// does not parse gives the unreadable-data message, and a leading byte-order mark is skipped
// before the store is read.
TEST(DeviceProxy, ReducesTheDeviceStoreWhateverTheStatus) {
    const std::string store = R"({"device":{"inputList":{"items":{"B":{"status":{"pp":1,"x":2}},"A":{}}},"big":[1,2,3]}})";
    const std::string snapshot = R"({"device":{"inputList":{"items":{"A":{},"B":{"status":{"pp":1}}}}}})";
    struct Case {
        const char* url;
        std::uint16_t status;
        std::string body;
        std::string outcome;
    } cases[] = {
        {"http://127.0.0.1:3000/api/stores/device", 200, store, "200 " + snapshot},
        {"http://127.0.0.1:3000/api/stores/device?fields=all", 200, store, "200 " + snapshot},
        {"http://127.0.0.1:3000/api/x/../stores/device", 401, store, "401 " + snapshot},
        {"http://127.0.0.1:3000/api/stores/device/", 200, store, "200 " + store},
        {"http://127.0.0.1:3000/api/stores/Device", 200, "<html>", "200 <html>"},
        {"http://127.0.0.1:3000/api/stores/device", 401, R"({"error":"Unauthorized"})", R"(401 {"error":"Unauthorized"})"},
        {"http://127.0.0.1:3000/api/stores/device", 401, "<html>Unauthorized</html>",
         "LivePremier returned unreadable device data."},
        {"http://127.0.0.1:3000/api/stores/device", 200, "\xEF\xBB\xBF" + store, "200 " + snapshot},
        // what is no store goes on as it came, byte-order mark and all
        {"http://127.0.0.1:3000/api/stores/device", 401, "\xEF\xBB\xBF" R"({"error":"Unauthorized"})",
         "401 \xEF\xBB\xBF" R"({"error":"Unauthorized"})"},
        {"http://127.0.0.1:3000/api/stores/device", 200, "", "LivePremier returned unreadable device data."},
        {"http://127.0.0.1:3000/api/stores/device", 200, "\"\xE9\"", "LivePremier returned unreadable device data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Proxy proxy;
        proxy.answer_with(c.status, c.body);
        EXPECT_EQ(proxy.call(c.url, "GET"), c.outcome);
    }
}

// Every body here, even with a 500 status, is refused with the encoding message rather than passed
// on.
TEST(DeviceProxy, RefusesBodiesThatAreNotUtf8) {
    const std::string refused = "LivePremier returned text in an unsupported encoding.";
    const std::string bodies[] = {
        "\xE9",                // Latin-1
        "abcdefgh\xE9",        // after an ASCII run
        "\xC0\xAF",            // overlong
        "\xED\xA0\x80",        // an encoded surrogate
        "\xF4\x90\x80\x80",    // beyond U+10FFFF
        "\xE2\x82",            // cut short
        std::string("a\0\xFF", 3),
    };
    for (const auto& body : bodies) {
        Proxy proxy;
        proxy.answer_with(500, body);
        // The replace error handler lets dump print invalid bytes without throwing, so the failure
        // message can show the body.
        EXPECT_EQ(proxy.call("http://127.0.0.1:3000/api/inputs", "GET"), refused) << json(body).dump(
            -1, ' ', false, json::error_handler_t::replace);
    }
}

// Each failure kind has one fixed message, both from request_error_message and at the end of a
// full exchange. The detail text never shows in it.
TEST(DeviceProxy, WordsClientFailures) {
    struct Case {
        HttpFailure kind;
        const char* message;
    } cases[] = {
        {HttpFailure::timeout, "LivePremier did not respond before the request timed out."},
        {HttpFailure::connect, "The application could not connect to LivePremier at that address."},
        {HttpFailure::body, "LivePremier returned an unreadable response."},
        {HttpFailure::too_large, "LivePremier returned more device data than the application can safely read."},
        {HttpFailure::no_memory, "The application ran out of memory while reading the LivePremier answer."},
        {HttpFailure::other, "The LivePremier request failed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quennet::request_error_message({c.kind, "detail"}), c.message);
        Proxy proxy;
        proxy.client->answer = [&](const HttpRequest&) { return std::unexpected(HttpError{c.kind, "detail"}); };
        EXPECT_EQ(proxy.call("http://127.0.0.1:3000/api/stores/device", "GET"), c.message);
    }
}

TEST(DeviceProxy, RefusesAnswersDeclaredLongerThan256MiB) {
    // The client's side of the limit: a declared length over max_body fails before the body is read.
    for (std::uint64_t declared : {std::uint64_t{268'435'456}, std::uint64_t{268'435'457}}) {
        Proxy proxy;
        proxy.client->answer = [declared](const HttpRequest& request) -> std::expected<HttpResponse, HttpError> {
            // The fake client applies the same rule as a real one: no limit, or a declared length
            // above it, fails as too_large.
            if (!request.max_body || declared > *request.max_body) return std::unexpected(HttpError{HttpFailure::too_large, ""});
            return HttpResponse{200, {{"Content-Length", std::to_string(declared)}}, "[]"};
        };
        // Exactly 268435456 bytes is allowed, and one byte more is refused.
        EXPECT_EQ(proxy.call("http://127.0.0.1:3000/api/inputs", "GET"),
                  declared == 268'435'456 ? "200 []"
                                          : "LivePremier returned more device data than the application can safely read.");
    }
}

// The request call returns as soon as the request is sent. Handing the answer over on another
// thread does not run the callback, which runs only on the thread that runs the shaping context.
// The store body has no inputList, so the reduction leaves an empty device object.
TEST(DeviceProxy, ReturnsAtOnceAndAnswersOnTheShapingExecutorWhenTheExchangeEnds) {
    Proxy proxy;
    proxy.client->hold = true;
    std::optional<quennet::LivePremierResult> outcome;
    std::thread::id answered_on;
    quennet::live_premier_request({"http://127.0.0.1:3000/api/stores/device", "GET"}, proxy.session,
                                  proxy.shaping.get_executor(), [&](quennet::LivePremierResult r) {
                                      outcome = std::move(r);
                                      answered_on = std::this_thread::get_id();
                                  });
    ASSERT_TRUE(proxy.client->held);  // sent, and nothing waited for the device
    EXPECT_FALSE(outcome);
    // The client's thread only hands the answer over; the reduction runs where the caller said.
    std::thread([&] { proxy.client->held(HttpResponse{200, {}, R"({"device":{"x":1}})"}); }).join();
    EXPECT_FALSE(outcome);
    std::thread shaping([&] { proxy.shaping.run(); });
    auto shaping_id = shaping.get_id();
    shaping.join();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->body, R"({"device":{}})");
    EXPECT_EQ(answered_on, shaping_id);
}

// What one exchange answered: every result done was given, in order.
std::vector<quennet::LivePremierResult> exchange(Proxy& proxy, boost::asio::any_io_executor shaping,
                                                 quennet::AnswerShaper shape) {
    std::vector<quennet::LivePremierResult> results;
    quennet::live_premier_request({"http://127.0.0.1:3000/api/stores/device", "GET"}, proxy.session, shaping,
                                  [&](quennet::LivePremierResult r) { results.push_back(std::move(r)); }, shape);
    proxy.shaping.run();
    return results;
}

// Any exception from the shaper becomes the result's message. bad_alloc gives the memory message,
// another std::exception gives the general message followed by what(), and anything else gives the
// general message alone.
TEST(DeviceProxy, AnExceptionWhileShapingTheAnswerBecomesItsMessage) {
    using quennet::LivePremierResult;
    struct Case {
        const char* name;
        quennet::AnswerShaper shape;
        const char* message;
    } cases[] = {
        {"out of memory", [](const std::string&, network::HttpResult) -> LivePremierResult { throw std::bad_alloc(); },
         "The application ran out of memory while reading the LivePremier answer."},
        {"a length beyond a string's",
         [](const std::string&, network::HttpResult) -> LivePremierResult { throw std::length_error("basic_string::_M_create"); },
         "Ondrel could not handle the page's call: basic_string::_M_create"},
        {"a JSON type error",
         [](const std::string&, network::HttpResult) -> LivePremierResult {
             // Reading a number as a string throws a JSON type_error, which is a std::exception.
             return quennet::LivePremierResponse{200, json(1).get<std::string>()};
         },
         "Ondrel could not handle the page's call: [json.exception.type_error.302] type must be string, but is number"},
        {"no exception type at all", [](const std::string&, network::HttpResult) -> LivePremierResult { throw 7; },
         "Ondrel could not handle the page's call."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proxy proxy;
        auto results = exchange(proxy, proxy.shaping.get_executor(), c.shape);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results[0]);
        EXPECT_EQ(results[0].error(), c.message);
    }
}

// An executor that takes no work, as when there is no memory left for the handler.
struct RefusingExecutor {
    boost::asio::io_context* context;
    // The context query points at the real io_context, whose run in exchange then finds no work.
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *context; }
    static constexpr auto query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    RefusingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
    template <class F>
    void execute(F&&) const {
        throw std::bad_alloc();
    }
    // Executors must be comparable, and any two refusing executors compare equal.
    bool operator==(const RefusingExecutor&) const noexcept = default;
};

// Even when the answer cannot be handed to the executor, the callback still runs once, with the
// memory message.
TEST(DeviceProxy, AnAnswerThatCannotBeHandedOverForShapingStillAnswers) {
    Proxy proxy;
    auto results = exchange(proxy, RefusingExecutor{&proxy.shaping}, quennet::shape_device_answer);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error(), "The application ran out of memory while reading the LivePremier answer.");
}

// The argument is either an object with url and method, where other fields are ignored, or an
// array of exactly those two strings. The method's case is kept here. Each wrong shape has its own
// fixed complaint.
TEST(DeviceProxy, DecodesTheRequestArgument) {
    struct Case {
        const char* argument;
        const char* outcome;  // "url method" or the complaint
    } cases[] = {
        {R"({"url":"http://h/api/","method":"GET"})", "http://h/api/ GET"},
        {R"({"method":"get","url":"u","headers":{"Accept":"text/html"}})", "u get"},
        {R"(["http://h/api/","POST"])", "http://h/api/ POST"},
        {R"({"url":"u"})", "missing field `method`"},
        {R"({"method":"GET"})", "missing field `url`"},
        {R"({"url":"u","method":1})", "invalid type: integer `1`, expected a string"},
        {R"({"url":null,"method":"GET"})", "invalid type: null, expected a string"},
        {R"(["u"])", "invalid length 1, expected struct LivePremierRequest with 2 elements"},
        {R"([])", "invalid length 0, expected struct LivePremierRequest with 2 elements"},
        {R"(["u","GET","x"])", "invalid length 3, expected fewer elements in array"},
        {R"(["u",true])", "invalid type: boolean `true`, expected a string"},
        {R"("http://h/api/")", R"(invalid type: string "http://h/api/", expected struct LivePremierRequest)"},
        {"5", "invalid type: integer `5`, expected struct LivePremierRequest"},
        {"-1.5", "invalid type: floating point `-1.5`, expected struct LivePremierRequest"},
        {"null", "invalid type: null, expected struct LivePremierRequest"},
    };
    for (const auto& c : cases) {
        auto request = quennet::decode_live_premier_request(json::parse(c.argument));
        EXPECT_EQ(request ? request->url + " " + request->method : request.error(), c.outcome) << c.argument;
    }
}

TEST(DeviceProxy, WritesTheResponseWithStatusFirst) {
    // The status must come before the body in the output, and the body is a JSON string whose
    // non-ASCII text is written as-is rather than escaped.
    EXPECT_EQ(quennet::response_json({404, "{\"a\":\"\xC3\xA9\"}"}).dump(), R"({"status":404,"body":"{\"a\":\"é\"}"})");
}

}  // namespace
