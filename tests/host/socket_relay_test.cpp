#include "app/command_bridge.hpp"
#include "device/socket_relay.hpp"
#include "fake_app.hpp"
#include "socket_relay_fakes.hpp"
#include "ws_test_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using testing_support::Answer;
using testing_support::EventApp;
using testing_support::FakeLine;
using testing_support::FakeSocket;
using testing_support::Frame;
using testing_support::Peer;
using testing_support::WsServer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* invalid_session = "Ondrel rejected an invalid LivePremier socket session.";
constexpr const char* invalid_address = "Ondrel rejected an invalid LivePremier socket address.";
constexpr const char* not_websocket = "The LivePremier socket address must use WS or WSS.";
constexpr const char* replace_error = "Ondrel could not replace the LivePremier socket session.";
constexpr const char* close_error = "Ondrel could not close the LivePremier socket session.";
constexpr const char* cancelled = "The LivePremier socket connection was cancelled.";
constexpr const char* timed_out = "LivePremier did not open its socket before the connection timed out.";
constexpr const char* open_failed = "Ondrel could not open the authenticated LivePremier socket.";
constexpr const char* stopped_responding = "The LivePremier socket stopped responding.";
constexpr const char* disconnected = "The LivePremier socket disconnected.";

// Short periods in the same proportions as the real ones (2.5 s keep-alive, 12 s silence).
constexpr quennet::SocketTimings fast{.connect_timeout = 10'000ms, .keep_alive_period = 250ms, .silence_limit = 1'200ms};

std::string event(std::uint64_t id, const char* kind, const char* data = nullptr, const char* message = nullptr) {
    auto text = [](const char* s) { return s ? json(s).dump() : std::string("null"); };
    return "{\"socketId\":" + std::to_string(id) + ",\"kind\":\"" + kind + "\",\"data\":" + text(data) +
           ",\"message\":" + text(message) + "}";
}

std::vector<std::string> keep_alives(WsServer& server) {
    std::vector<std::string> out;
    for (const auto& t : server.texts())
        if (t == "0x9") out.push_back(t);
    return out;
}

class SocketRelay : public ::testing::Test {
protected:
    std::shared_ptr<EventApp> app = std::make_shared<EventApp>();
    std::shared_ptr<network::CookieJar> jar = std::make_shared<network::CookieJar>();
    std::shared_ptr<quennet::LivePremierSession> session =
        std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{nullptr, jar});
    std::shared_ptr<quennet::LivePremierSocketState> state = std::make_shared<quennet::LivePremierSocketState>();

    void SetUp() override {
        app->objects.manage(session);
        app->objects.manage(state);
        app->watched = state;
    }

    // A connect's answer; a failure of the test, and a message saying so, when none came in time.
    static std::expected<void, std::string> answer_of(std::future<std::expected<void, std::string>>& answer) {
        auto got = testing_support::get_within_limit(answer);
        if (!got) return std::unexpected(std::string("no answer"));
        return std::move(*got);
    }

    // Starts a connect and waits for its answer.
    std::expected<void, std::string> connect(const std::string& url, std::uint64_t id,
                                             const quennet::SocketTimings& timings = {},
                                             const quennet::SocketLimits& limits = {}) {
        auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
        auto result = answer->get_future();
        quennet::live_premier_socket_connect({.app = app, .state = state, .timings = timings, .limits = limits}, url, id,
                                             *session, [answer](auto opened) { answer->set_value(std::move(opened)); });
        return answer_of(result);
    }
    std::expected<void, std::string> disconnect(std::uint64_t id) {
        return quennet::live_premier_socket_disconnect(id, *state);
    }
    void poison() {
        try {
            auto held = state->active.lock();
            throw std::runtime_error("a holder fails");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(state->active.poisoned());
    }
};

// A go-ahead from the test to a server script; the script gives up after a while, so a failing
// test never hangs the server's shutdown.
struct Go {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void operator()() { promise.set_value(); }
    bool wait() const { return future.wait_for(10s) == std::future_status::ready; }
};

// Waits until the server has read the client's Close frame (or lost the connection).
bool wait_ended(WsServer& server) {
    return server.wait([](auto& s) {
        return !s.frames.empty() &&
               (s.frames.back().kind == Frame::Kind::closed || s.frames.back().kind == Frame::Kind::error);
    });
}

TEST(SocketRequest, OriginIsTheHttpTwinsAndTheCookieIsTheJarsForIt) {
    network::CookieJar jar;
    jar.store({false, "127.0.0.1", "/auth/login"}, {"sid=plain; Path=/; HttpOnly"});
    jar.store({true, "device.example", "/auth/login"}, {"sid=secure; Path=/; Secure"});
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        std::uint16_t port;
        const char* origin;
        const char* cookie;  // null: no Cookie header
    } cases[] = {
        {"WS://127.0.0.1:3000", false, "127.0.0.1", 3000, "http://127.0.0.1:3000", "sid=plain"},
        {"ws://127.0.0.1", false, "127.0.0.1", 80, "http://127.0.0.1", "sid=plain"},
        {"wss://device.example:8443", true, "device.example", 8443, "https://device.example:8443", "sid=secure"},
        {"wss://DEVICE.example:443/", true, "device.example", 443, "https://device.example", "sid=secure"},
        {"ws://device.example:3000", false, "device.example", 3000, "http://device.example:3000", nullptr},
        {"ws://10.0.0.5:3000/", false, "10.0.0.5", 3000, "http://10.0.0.5:3000", nullptr},
    };
    for (const auto& c : cases) {
        auto request = quennet::prepare_socket_request(c.url, &jar);
        ASSERT_TRUE(request) << c.url;
        EXPECT_EQ(request->secure, c.secure) << c.url;
        EXPECT_EQ(request->host, c.host) << c.url;
        EXPECT_EQ(request->port, c.port) << c.url;
        EXPECT_EQ(request->target, "/") << c.url;
        std::vector<std::pair<std::string, std::string>> headers{{"Origin", c.origin}};
        if (c.cookie) headers.emplace_back("Cookie", c.cookie);
        EXPECT_EQ(request->headers, headers) << c.url;
    }
    auto without_jar = quennet::prepare_socket_request("ws://127.0.0.1:3000", nullptr);
    ASSERT_TRUE(without_jar);
    EXPECT_EQ(without_jar->headers.size(), 1u);
}

TEST_F(SocketRelay, RefusedConnectsLeaveTheOpenSessionRunning) {
    Go go;
    WsServer server([&](Peer& peer) {
        if (go.wait()) peer.text("still here");
    });
    ASSERT_TRUE(connect(server.url(), 1));
    std::string port = std::to_string(server.port());
    struct Case {
        std::uint64_t id;
        std::string url;
        const char* error;
    } cases[] = {
        {0, server.url(), invalid_session},
        {0, "", invalid_session},  // the id is checked before the address is looked at
        {2, "", invalid_address},
        {2, "not an address", invalid_address},
        {2, server.url() + "/x", invalid_address},
        {2, server.url() + "/?", invalid_address},
        {2, server.url() + "/#", invalid_address},
        {2, "ws://user@127.0.0.1:" + port, invalid_address},
        {2, "ws://:secret@127.0.0.1:" + port, invalid_address},
        {2, "http://127.0.0.1:" + port, not_websocket},
        {2, "https://127.0.0.1:" + port, not_websocket},
        {2, "file:///tmp/socket", not_websocket},
    };
    for (const auto& c : cases) {
        auto result = connect(c.url, c.id);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.error) << c.url;
    }
    EXPECT_EQ(state->active_id.load(), 1u);
    go();
    ASSERT_TRUE(app->wait_count(1, 2));
    EXPECT_EQ(app->payloads(1), (std::vector<std::string>{event(1, "open"), event(1, "message", "still here")}));
    EXPECT_EQ(server.connections(), 1);
    ASSERT_TRUE(disconnect(1));
    ASSERT_TRUE(app->wait_close(1));
}

TEST_F(SocketRelay, TheHandshakeCarriesTheOriginAndTheLoginCookies) {
    for (bool logged_in : {false, true}) {
        SCOPED_TRACE(logged_in ? "after a login" : "before any login");
        std::uint64_t id = logged_in ? 2 : 1;
        WsServer server;
        std::string port = std::to_string(server.port());
        if (logged_in) jar->store({false, "127.0.0.1", "/auth/login"}, {"session=abc123; Path=/; HttpOnly"});
        ASSERT_TRUE(connect("WS://127.0.0.1:" + port, id));  // as the page writes it: no path
        ASSERT_TRUE(server.wait([](auto& s) { return s.requests.size() == 1; }));
        const auto& request = server.requests[0];
        EXPECT_EQ(request.target(), "/");
        EXPECT_EQ(request[boost::beast::http::field::host], "127.0.0.1:" + port);
        EXPECT_EQ(request["Origin"], "http://127.0.0.1:" + port);
        if (logged_in)
            EXPECT_EQ(request["Cookie"], "session=abc123");
        else
            EXPECT_EQ(request.count(boost::beast::http::field::cookie), 0u);
        ASSERT_TRUE(disconnect(id));
        ASSERT_TRUE(app->wait_close(id));
    }
}

TEST_F(SocketRelay, RelaysTextAndUtf8BinaryInOrderUntilTheDeviceCloses) {
    WsServer server([](Peer& peer) {
        peer.text("{\"channel\":\"DEVICE\"}");
        peer.text("");
        peer.text("0xA");
        peer.binary("caf\xc3\xa9");
        peer.binary("");
        peer.binary("\xff\xfe");       // not UTF-8: dropped
        peer.binary("\xed\xa0\x80");   // an encoded surrogate: dropped
        peer.binary("\xc0\xaf");       // an overlong form: dropped
        peer.text("last");
        peer.close();
    });
    ASSERT_TRUE(connect(server.url(), 7));
    EXPECT_EQ(app->payloads(7).front(), event(7, "open"));  // emitted before the connect answered
    ASSERT_TRUE(app->wait_close(7));
    EXPECT_EQ(app->payloads(7), (std::vector<std::string>{
                                    event(7, "open"),
                                    event(7, "message", "{\"channel\":\"DEVICE\"}"),
                                    event(7, "message", ""),
                                    event(7, "message", "0xA"),
                                    event(7, "message", "caf\xc3\xa9"),
                                    event(7, "message", ""),
                                    event(7, "message", "last"),
                                    event(7, "close"),
                                }));
    // The session was no longer current when its close went out; it was while it relayed.
    std::lock_guard l(app->mutex);
    EXPECT_EQ(app->current_at_emit.front(), 7u);
    EXPECT_EQ(app->current_at_emit.back(), 0u);
}

TEST_F(SocketRelay, ALostConnectionEndsWithDisconnected) {
    struct Case {
        const char* name;
        void (*script)(Peer&);
    } cases[] = {
        {"dropped without a closing handshake", [](Peer& peer) { peer.drop(); }},
        {"a text frame that is not UTF-8", [](Peer& peer) { peer.text("\xff"); }},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsServer server(c.script);
        ASSERT_TRUE(connect(server.url(), ++id));
        ASSERT_TRUE(app->wait_close(id));
        EXPECT_EQ(app->payloads(id), (std::vector<std::string>{event(id, "open"), event(id, "close", nullptr, disconnected)}));
        EXPECT_EQ(state->active_id.load(), 0u);
    }
}

TEST_F(SocketRelay, ASessionStillConnectingIsCancelledByTheNextConnectOrADisconnect) {
    for (bool by_disconnect : {false, true}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "second connect");
        WsServer silent({}, testing_support::never_upgrades());
        WsServer device;
        std::uint64_t first_id = by_disconnect ? 3 : 1;
        auto first = std::async(std::launch::async, [&] { return connect(silent.url(), first_id); });
        ASSERT_TRUE(silent.wait([](auto& s) { return s.requests.size() == 1; }));
        if (by_disconnect)
            ASSERT_TRUE(disconnect(first_id));
        else
            ASSERT_TRUE(connect(device.url(), 2));
        auto result = answer_of(first);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), cancelled);
        EXPECT_TRUE(app->payloads(first_id).empty());
        EXPECT_TRUE(silent.wait([](auto& s) { return s.finished == 1; }));  // the attempt was abandoned
        if (by_disconnect) {
            EXPECT_EQ(state->active_id.load(), 0u);
        } else {
            EXPECT_EQ(state->active_id.load(), 2u);
            EXPECT_EQ(app->payloads(2), std::vector<std::string>{event(2, "open")});
            ASSERT_TRUE(disconnect(2));
            ASSERT_TRUE(app->wait_close(2));
        }
    }
}

TEST_F(SocketRelay, ASecondConnectEndsTheOpenSessionAndStaysCurrent) {
    WsServer first, second;
    ASSERT_TRUE(connect(first.url(), 1));
    ASSERT_TRUE(connect(second.url(), 2));
    ASSERT_TRUE(app->wait_close(1));
    EXPECT_EQ(app->payloads(1), (std::vector<std::string>{event(1, "open"), event(1, "close")}));
    EXPECT_EQ(state->active_id.load(), 2u);  // the old session's end did not clear the new one
    ASSERT_TRUE(wait_ended(first));
    EXPECT_EQ(first.frames.back().kind, Frame::Kind::closed);
    EXPECT_EQ(first.frames.back().close_code, boost::beast::websocket::close_code::none);
    EXPECT_EQ(app->payloads(2), std::vector<std::string>{event(2, "open")});
    ASSERT_TRUE(disconnect(2));
    ASSERT_TRUE(app->wait_close(2));
}

TEST_F(SocketRelay, AnEndingSessionNeverClearsANewerOneWithTheSameId) {
    // A reloaded page numbers its sessions from 1 again while the old page's session 1 is open.
    WsServer old_page, new_page;
    ASSERT_TRUE(connect(old_page.url(), 1));
    ASSERT_TRUE(connect(new_page.url(), 1));
    ASSERT_TRUE(wait_ended(old_page));
    ASSERT_TRUE(app->wait_count(1, 3));  // open, open, then the old session's close
    EXPECT_EQ(state->active_id.load(), 1u);
    ASSERT_TRUE(disconnect(1));  // still reaches the newer session
    ASSERT_TRUE(wait_ended(new_page));
    EXPECT_EQ(new_page.frames.back().kind, Frame::Kind::closed);
    ASSERT_TRUE(app->wait_count(1, 4));
}

TEST_F(SocketRelay, DisconnectEndsOnlyTheCurrentId) {
    EXPECT_TRUE(disconnect(0));  // no session at all
    EXPECT_TRUE(disconnect(5));
    Go go;
    WsServer server([&](Peer& peer) {
        if (go.wait()) peer.text("alive");
    });
    ASSERT_TRUE(connect(server.url(), 3));
    EXPECT_TRUE(disconnect(2));
    EXPECT_TRUE(disconnect(0));
    EXPECT_TRUE(disconnect(4));
    EXPECT_EQ(state->active_id.load(), 3u);
    go();
    ASSERT_TRUE(app->wait_count(3, 2));
    ASSERT_TRUE(disconnect(3));
    EXPECT_EQ(state->active_id.load(), 0u);  // at once, before the session has ended
    ASSERT_TRUE(app->wait_close(3));
    EXPECT_EQ(app->payloads(3),
              (std::vector<std::string>{event(3, "open"), event(3, "message", "alive"), event(3, "close")}));
    ASSERT_TRUE(wait_ended(server));
    EXPECT_EQ(server.frames.back().kind, Frame::Kind::closed);
    EXPECT_EQ(server.frames.back().close_code, boost::beast::websocket::close_code::none);
}

TEST_F(SocketRelay, ADeviceThatNeverAnswersTheUpgradeTimesOut) {
    WsServer silent({}, testing_support::never_upgrades());
    auto timings = fast;
    timings.connect_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto result = connect(silent.url(), 1, timings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(app->payloads(1).empty());
    EXPECT_EQ(state->active_id.load(), 0u);
}

// At the program's own times: the connect gives up ten seconds after it starts, not earlier.
TEST_F(SocketRelay, TheProgramsConnectLimitIsTenSeconds) {
    WsServer silent({}, testing_support::never_upgrades());
    auto start = std::chrono::steady_clock::now();
    auto result = connect(silent.url(), 1);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), timed_out);
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 12s);
}

// At the program's own times: a device silent from the start gets four keep-alives, and the tick
// 12.5 s after the open, the first past 12 s of silence, closes the session.
TEST_F(SocketRelay, TheProgramsSilenceLimitIsTwelveSeconds) {
    WsServer server;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect(server.url(), 1));
    ASSERT_TRUE(app->wait_close(1, 20s));
    EXPECT_EQ(app->payloads(1),
              (std::vector<std::string>{event(1, "open"), event(1, "close", nullptr, stopped_responding)}));
    ASSERT_TRUE(wait_ended(server));
    ASSERT_EQ(server.frames.size(), 5u);
    EXPECT_EQ(keep_alives(server).size(), 4u);
    EXPECT_EQ(server.frames[4].kind, Frame::Kind::closed);
    EXPECT_GT(server.frames[4].at - start, 12s);
    EXPECT_LT(server.frames[4].at - start, 14500ms);
}

// The program's own limit on one message: 16 MiB are relayed, one byte more ends the session.
TEST_F(SocketRelay, TheProgramsMessageLimitIs16MiB) {
    constexpr std::size_t limit = 16 * 1024 * 1024;
    WsServer server([](Peer& peer) {
        peer.text(std::string(limit, 'a'));
        peer.text(std::string(limit + 1, 'b'));
        peer.text("never relayed");
    });
    ASSERT_TRUE(connect(server.url(), 1));
    // 32 MiB cross the loopback, and the first 16 are escaped into an event: on a loaded machine,
    // under the sanitizers, that takes a while.
    ASSERT_TRUE(app->wait_close(1, testing_support::answer_limit));
    auto payloads = app->payloads(1);
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0], event(1, "open"));
    EXPECT_EQ(json::parse(payloads[1])["data"], std::string(limit, 'a'));
    EXPECT_EQ(payloads[2], event(1, "close", nullptr, disconnected));
}

TEST_F(SocketRelay, FailedConnectsAnswerOneTextAndEmitNothing) {
    WsServer forbidden({}, testing_support::refuses_upgrade(403));
    WsServer unauthorized({}, testing_support::refuses_upgrade(401));
    WsServer self_signed({}, testing_support::with_tls(testing_support::self_signed("IP:127.0.0.1")));
    std::string urls[] = {"ws://127.0.0.1:" + std::to_string(testing_support::closed_port()), forbidden.url(), unauthorized.url(),
                          self_signed.url("wss")};
    std::uint64_t id = 0;
    for (const auto& url : urls) {
        auto result = connect(url, ++id);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error(), open_failed) << url;
        EXPECT_TRUE(app->payloads(id).empty()) << url;
        EXPECT_EQ(state->active_id.load(), 0u) << url;
    }
    EXPECT_TRUE(self_signed.wait([](auto& s) { return s.tls_failures == 1; }));
}

TEST_F(SocketRelay, ASilentDeviceGetsKeepAlivesThenAClose) {
    WsServer server;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect(server.url(), 1, fast));
    ASSERT_TRUE(app->wait_close(1));
    EXPECT_EQ(app->payloads(1),
              (std::vector<std::string>{event(1, "open"), event(1, "close", nullptr, stopped_responding)}));
    EXPECT_EQ(state->active_id.load(), 0u);
    ASSERT_TRUE(wait_ended(server));
    // Keep-alives at 1, 2, 3 and 4 periods; at 5 periods more than the limit has passed.
    ASSERT_EQ(server.frames.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(server.frames[i].kind, Frame::Kind::text);
        EXPECT_EQ(server.frames[i].data, "0x9");
        EXPECT_GE(server.frames[i].at - start, fast.keep_alive_period * (i + 1));
    }
    EXPECT_EQ(server.frames[4].kind, Frame::Kind::closed) << server.frames[4].data;
    EXPECT_EQ(server.frames[4].close_code, boost::beast::websocket::close_code::none);
    EXPECT_GT(server.frames[4].at - start, fast.silence_limit);
}

TEST_F(SocketRelay, AnyReceivedFrameRestartsTheSilenceCount) {
    struct Case {
        const char* name;
        void (*send)(Peer&);
    } cases[] = {
        {"binary that is not UTF-8", [](Peer& peer) { peer.binary("\xff\xfe\xfd"); }},
        {"ping", [](Peer& peer) { peer.ping(); }},
        {"pong", [](Peer& peer) { peer.pong(); }},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsServer server([&](Peer& peer) {
            // One frame after the second keep-alive, then silence again.
            for (int seen = 0; seen < 2; ++seen)
                if (peer.read().kind != Frame::Kind::text) return;
            c.send(peer);
        });
        ASSERT_TRUE(connect(server.url(), ++id, fast));
        ASSERT_TRUE(app->wait_close(id));
        EXPECT_EQ(app->payloads(id),
                  (std::vector<std::string>{event(id, "open"), event(id, "close", nullptr, stopped_responding)}));
        ASSERT_TRUE(wait_ended(server));
        // Without that frame the close would have come after the fourth keep-alive.
        EXPECT_GE(keep_alives(server).size(), 6u);
    }
}

// A message still arriving counts as the device speaking only while it makes headway: a 16 MiB one
// at a slow steady rate, over more than twice the silence limit, arrives whole, in one frame or in
// many small ones; one that trickles and never finishes ends as silence, whether its bytes come a
// few at a time within one frame or as frames of a byte each, or a byte every 2 s (scaled) after
// 100 KiB that came at once: a part counts the bytes it brought, not the message's total so far.
TEST_F(SocketRelay, AMessageStillArrivingIsNoSilenceOnlyWhileItMakesHeadway) {
    static constexpr std::size_t mib16 = 16 * 1024 * 1024;
    static constexpr std::size_t step = 64 * 1024;
    static constexpr auto pause = fast.silence_limit * 5 / 2 / (mib16 / step);  // between two steps
    static const std::string whole = [] {
        std::string text(mib16, 'a');
        for (std::size_t i = 0; i < mib16; i += 1000) text[i] = static_cast<char>('b' + i / 1000 % 20);
        return text;
    }();
    struct Case {
        const char* name;
        void (*send)(Peer&);
        bool arrives;
    } cases[] = {
        {"16 MiB in one frame, a step at a time", [](Peer& peer) {
             if (!peer.raw(testing_support::text_frame_head(mib16))) return;
             for (std::size_t at = 0; at < mib16; at += step) {
                 std::this_thread::sleep_for(pause);
                 if (!peer.raw(whole.substr(at, step))) return;
             }
         }, true},
        {"16 MiB in frames of 4 KiB, a step at a time", [](Peer& peer) {
             for (std::size_t at = 0; at < mib16; at += 4096) {
                 if (at % step == 0) std::this_thread::sleep_for(pause);
                 if (!peer.text_part(whole.substr(at, 4096), at + 4096 == mib16)) return;
             }
         }, true},
        {"one frame whose bytes trickle", [](Peer& peer) {
             if (!peer.raw(testing_support::text_frame_head(mib16))) return;
             for (std::size_t at = 0; at < mib16; at += 4) {
                 std::this_thread::sleep_for(fast.keep_alive_period / 4);
                 if (!peer.raw(whole.substr(at, 4))) return;
             }
         }, false},
        {"one frame that brings 100 KiB at once, then a byte at a time", [](Peer& peer) {
             constexpr std::size_t burst = 100 * 1024;
             if (!peer.raw(testing_support::text_frame_head(mib16) + whole.substr(0, burst))) return;
             for (std::size_t at = burst; at < mib16; ++at) {
                 std::this_thread::sleep_for(fast.silence_limit / 6);
                 if (!peer.raw(whole.substr(at, 1))) return;
             }
         }, false},
        {"frames of a byte each", [](Peer& peer) {
             for (std::size_t at = 0; at < mib16; ++at) {
                 std::this_thread::sleep_for(fast.keep_alive_period / 4);
                 if (!peer.text_part(whole.substr(at, 1), false)) return;
             }
         }, false},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsServer server(c.send);
        ASSERT_TRUE(connect(server.url(), ++id, fast));
        if (c.arrives) {
            // 16 MiB escaped into an event: on a loaded machine, under the sanitizers, that takes a while.
            ASSERT_TRUE(app->wait_count(id, 2, testing_support::answer_limit));
            auto payloads = app->payloads(id);
            ASSERT_GE(payloads.size(), 2u);
            EXPECT_TRUE(payloads[1] == event(id, "message", whole.c_str())) << payloads[1].substr(0, 80);
            ASSERT_TRUE(disconnect(id));
            ASSERT_TRUE(app->wait_close(id));
        } else {
            ASSERT_TRUE(app->wait_close(id));
            EXPECT_EQ(app->payloads(id),
                      (std::vector<std::string>{event(id, "open"), event(id, "close", nullptr, stopped_responding)}));
        }
    }
}

// At the program's own times: a device that opens a message and sends one byte of it every 2 s is
// silent all the same: four keep-alives, and the tick 12.5 s after the open ends the session.
TEST_F(SocketRelay, TheProgramsSilenceLimitHoldsForAMessageThatNeverFinishes) {
    WsServer server([](Peer& peer) {
        if (!peer.raw(testing_support::text_frame_head(1000))) return;
        for (int i = 0; i < 1000 && peer.raw("x"); ++i) std::this_thread::sleep_for(2s);
    });
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect(server.url(), 1));
    ASSERT_TRUE(app->wait_close(1, 20s));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 12s);
    EXPECT_EQ(app->payloads(1),
              (std::vector<std::string>{event(1, "open"), event(1, "close", nullptr, stopped_responding)}));
    ASSERT_TRUE(wait_ended(server));
    EXPECT_EQ(keep_alives(server).size(), 4u);
    EXPECT_EQ(server.frames.back().kind, Frame::Kind::closed);
}

TEST_F(SocketRelay, KeepAlivesFollowTheRealPeriod) {
    WsServer server;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect(server.url(), 1));
    ASSERT_TRUE(server.wait([](auto& s) { return s.frames.size() >= 2; }, 10s));
    EXPECT_EQ(server.frames[0].data, "0x9");
    EXPECT_EQ(server.frames[1].data, "0x9");
    EXPECT_GE(server.frames[0].at - start, 2500ms);
    EXPECT_LT(server.frames[0].at - start, 4000ms);
    EXPECT_GE(server.frames[1].at - start, 5000ms);
    EXPECT_LT(server.frames[1].at - start, 6500ms);
    ASSERT_TRUE(disconnect(1));
    ASSERT_TRUE(app->wait_close(1));
}

TEST_F(SocketRelay, AMessageLongerThanTheLimitEndsTheSession) {
    WsServer server([](Peer& peer) {
        peer.text(std::string(1024, 'a'));
        peer.text(std::string(1025, 'b'));
        peer.text("never relayed");
    });
    ASSERT_TRUE(connect(server.url(), 1, {}, {.max_message = 1024}));
    ASSERT_TRUE(app->wait_close(1));
    EXPECT_EQ(app->payloads(1), (std::vector<std::string>{event(1, "open"), event(1, "message", std::string(1024, 'a').c_str()),
                                                          event(1, "close", nullptr, disconnected)}));
    EXPECT_EQ(state->active_id.load(), 0u);
}

TEST_F(SocketRelay, ADeviceThatFloodsTheWaitingFramesIsCutOff) {
    // Frames wait for the user-interface thread, which is busy until the device has sent them all.
    struct Case {
        const char* name;
        quennet::SocketLimits limits;
        int sent;      // frames of 40 bytes
        int relayed;   // frames that reach the page
        bool cut_off;
    } cases[] = {
        {"as many frames as may wait", {.max_waiting_frames = 8}, 8, 8, false},
        {"one frame more", {.max_waiting_frames = 8}, 9, 8, true},
        {"as many bytes as may wait", {.max_waiting_bytes = 120}, 3, 3, false},
        {"one byte more", {.max_waiting_bytes = 119}, 3, 2, true},
        {"as many frames as may wait in the program", {}, 1024, 1024, false},
        {"one frame more than the program lets wait", {}, 1025, 1024, true},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> frames;
        for (int i = 0; i < c.sent; ++i) {
            std::string number = std::to_string(i);
            frames.push_back("frame " + number + std::string(40 - 6 - number.size(), '.'));
        }
        WsServer server([&](Peer& peer) {
            for (const auto& f : frames) peer.text(f);
        });
        ++id;
        app->hold_posts();
        ASSERT_TRUE(connect(server.url(), id, {}, c.limits));
        // Everything the session hands over waits: the frames, and the close of a cut-off session.
        ASSERT_TRUE(app->wait_held(c.relayed + (c.cut_off ? 1 : 0)));
        if (c.cut_off) {
            ASSERT_TRUE(wait_ended(server));
            EXPECT_EQ(server.frames.back().kind, Frame::Kind::closed);
            EXPECT_EQ(state->active_id.load(), 0u);
        } else {
            EXPECT_EQ(state->active_id.load(), id);
        }
        EXPECT_EQ(app->payloads(id), std::vector<std::string>{event(id, "open")});
        app->release_posts();
        std::vector<std::string> expected{event(id, "open")};
        for (int i = 0; i < c.relayed; ++i) expected.push_back(event(id, "message", frames[i].c_str()));
        if (!c.cut_off) {
            ASSERT_TRUE(disconnect(id));
        }
        ASSERT_TRUE(app->wait_close(id));
        expected.push_back(c.cut_off ? event(id, "close", nullptr, disconnected) : event(id, "close"));
        EXPECT_EQ(app->payloads(id), expected);
    }
}

TEST_F(SocketRelay, APoisonedLockIsReportedByTheCommandsAndSkippedAtTheEnd) {
    Go go;
    WsServer server([&](Peer& peer) {
        if (!go.wait()) return;
        peer.text("after");
        peer.close();
    });
    ASSERT_TRUE(connect(server.url(), 1));
    poison();
    auto replaced = connect(server.url(), 2);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), replace_error);
    auto closed = disconnect(1);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), close_error);
    go();  // the session kept running and still ends with its event
    ASSERT_TRUE(app->wait_close(1));
    EXPECT_EQ(app->payloads(1),
              (std::vector<std::string>{event(1, "open"), event(1, "message", "after"), event(1, "close")}));
    EXPECT_TRUE(app->payloads(2).empty());
    EXPECT_EQ(state->active_id.load(), 1u);  // the clean-up met the poisoned lock and left it
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(SocketRelay, AnOpenSessionIsDroppedWithTheRuntimeAtShutdown) {
    // Right after the open event the loop may not be reading yet; once the server has its first
    // keep-alive it surely is, and the stream then holds the loop's event handler.
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "after a keep-alive" : "right after opening");
        WsServer server;
        ASSERT_TRUE(connect(server.url(), 1, fast));
        if (running) {
            ASSERT_TRUE(server.wait([](auto& s) { return !s.frames.empty(); }));
        }
        bool gone = false;
        app->destroyed = &gone;
        app.reset();  // the application and its runtime end while the session is open
        EXPECT_TRUE(gone);
        ASSERT_TRUE(wait_ended(server));  // its connection went with the runtime
        // The state outlives the runtime here; ending its entry must not reach into what is gone.
        EXPECT_EQ(state->active_id.load(), 1u);
        EXPECT_TRUE(disconnect(1));
        app = std::make_shared<EventApp>();
        SetUp();
    }
}

// The relay over the fake client: every step of the device's side is the test's to give.
class SocketRelayOverFake : public SocketRelay {
protected:
    std::mutex lines_mutex;
    std::vector<std::shared_ptr<FakeLine>> lines;  // one per client the relay opened, in order

    struct Connecting {
        std::shared_ptr<FakeLine> line;
        std::future<std::expected<void, std::string>> answer;
        std::shared_ptr<std::atomic<bool>> answered_on_strand = std::make_shared<std::atomic<bool>>(false);
    };

    // Starts a connect and waits until the relay has asked its client to connect. The test must wait
    // for the answer before it ends.
    Connecting start(std::uint64_t id, const quennet::SocketTimings& timings = {},
                     const quennet::SocketLimits& limits = {}) {
        quennet::SocketRelay relay{.app = app, .state = state, .timings = timings, .limits = limits,
                                   .open_client = [this](boost::asio::any_io_executor executor, std::size_t) {
                                       auto line = std::make_shared<FakeLine>(std::move(executor));
                                       std::lock_guard l(lines_mutex);
                                       lines.push_back(line);
                                       return std::make_shared<FakeSocket>(line);
                                   }};
        Connecting connecting;
        auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
        connecting.answer = answer->get_future();
        std::size_t opened;
        {
            std::lock_guard l(lines_mutex);
            opened = lines.size();
        }
        quennet::live_premier_socket_connect(
            relay, "ws://127.0.0.1:3000", id, *session,
            [this, answer, on_strand = connecting.answered_on_strand, opened](auto result) {
                std::lock_guard l(lines_mutex);
                *on_strand = lines.at(opened)->strand.running_in_this_thread();
                answer->set_value(std::move(result));
            });
        std::lock_guard l(lines_mutex);
        connecting.line = lines.at(opened);
        EXPECT_TRUE(connecting.line->wait([&] { return connecting.line->request.has_value(); }));
        return connecting;
    }

    // Starts a connect and lets the fake open it.
    std::shared_ptr<FakeLine> open(std::uint64_t id, const quennet::SocketTimings& timings = {},
                                   const quennet::SocketLimits& limits = {}) {
        auto connecting = start(id, timings, limits);
        connecting.line->open();
        auto answer = answer_of(connecting.answer);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return connecting.line;
    }
};

TEST_F(SocketRelayOverFake, TheClientGetsTheRequestAndTheDeadline) {
    auto before = std::chrono::steady_clock::now();
    auto connecting = start(1);
    auto after = std::chrono::steady_clock::now();
    auto& line = *connecting.line;
    {
        std::lock_guard l(line.mutex);
        EXPECT_FALSE(line.request->secure);
        EXPECT_EQ(line.request->host, "127.0.0.1");
        EXPECT_EQ(line.request->port, 3000);
        EXPECT_EQ(line.request->target, "/");
        EXPECT_EQ(line.request->headers,
                  (std::vector<std::pair<std::string, std::string>>{{"Origin", "http://127.0.0.1:3000"}}));
        EXPECT_GE(line.deadline, before + 10s);
        EXPECT_LE(line.deadline, after + 10s);
    }
    ASSERT_TRUE(disconnect(1));
    EXPECT_EQ(answer_of(connecting.answer).error(), cancelled);
}

TEST_F(SocketRelayOverFake, RelaysWhatTheClientReadsInOrderThenEndsWithItsText) {
    using Kind = network::WebSocketEvent::Kind;
    enum class End { device_closes, connection_fails, page_disconnects, keep_alive_fails };
    struct Case {
        const char* name;
        End end;
        const char* message;  // of the close event
        int closes;           // Close frames the relay asked the client to send
    } cases[] = {
        {"the device closes", End::device_closes, nullptr, 0},
        {"the connection fails", End::connection_fails, disconnected, 0},
        {"the page disconnects", End::page_disconnects, nullptr, 1},
        {"a keep-alive cannot be written", End::keep_alive_fails, disconnected, 0},
    };
    constexpr quennet::SocketTimings ticking{.keep_alive_period = 50ms};
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = open(++id, ticking);
        line->receive(Kind::text, "{\"channel\":\"DEVICE\"}");
        line->receive(Kind::ping);
        line->receive(Kind::binary, "caf\xc3\xa9");
        line->receive(Kind::binary, "\xff");  // not UTF-8: dropped
        line->receive(Kind::pong);
        line->receive(Kind::text, "");
        line->receive(Kind::text, "last");
        ASSERT_TRUE(app->wait_count(id, 5));
        EXPECT_EQ(state->active_id.load(), id);
        switch (c.end) {
        case End::device_closes:
            line->receive(Kind::close, "bye");
            break;
        case End::connection_fails:
            line->receive(Kind::error, "reset");
            break;
        case End::page_disconnects:
            ASSERT_TRUE(disconnect(id));
            break;
        case End::keep_alive_fails:
            line->change([&] { line->writes_fail = true; });
            break;
        }
        ASSERT_TRUE(app->wait_close(id));
        EXPECT_EQ(app->payloads(id), (std::vector<std::string>{
                                         event(id, "open"),
                                         event(id, "message", "{\"channel\":\"DEVICE\"}"),
                                         event(id, "message", "caf\xc3\xa9"),
                                         event(id, "message", ""),
                                         event(id, "message", "last"),
                                         event(id, "close", nullptr, c.message),
                                     }));
        EXPECT_EQ(state->active_id.load(), 0u);
        // Anything the dropped client still reports is not relayed.
        line->receive(Kind::text, "after the end");
        ASSERT_TRUE(line->drain());
        EXPECT_EQ(app->payloads(id).size(), 6u);
        std::lock_guard l(line->mutex);
        EXPECT_TRUE(line->dropped);
        EXPECT_EQ(line->closes, c.closes);
        for (const auto& text : line->written) EXPECT_EQ(text, "0x9");
    }
}

TEST_F(SocketRelayOverFake, TheConnectIsAnsweredByTheFirstOfTheClientTheCancelAndTheDeadline) {
    using ErrorKind = network::WebSocketError::Kind;
    enum class First { page_disconnects, newer_connect, client_times_out, client_fails, deadline_passes };
    struct Case {
        const char* name;
        First first;
        const char* answer;
    } cases[] = {
        {"the page disconnects", First::page_disconnects, cancelled},
        {"a newer connect", First::newer_connect, cancelled},
        {"the client's own deadline", First::client_times_out, timed_out},
        {"the client fails", First::client_fails, open_failed},
        {"nothing before the deadline", First::deadline_passes, timed_out},
    };
    constexpr quennet::SocketTimings short_connect{.connect_timeout = 200ms};
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connecting = start(++id, short_connect);
        auto& line = *connecting.line;
        std::optional<Connecting> newer;
        switch (c.first) {
        case First::page_disconnects:
            ASSERT_TRUE(disconnect(id));
            break;
        case First::newer_connect:
            newer = start(100 + id, short_connect);
            break;
        case First::client_times_out:
            line.fail(ErrorKind::timed_out);
            break;
        case First::client_fails:
            line.fail(ErrorKind::failed);
            break;
        case First::deadline_passes:
            break;
        }
        auto answer = answer_of(connecting.answer);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.answer);
        EXPECT_TRUE(*connecting.answered_on_strand);
        // A late open from the abandoned client changes nothing.
        line.open();
        ASSERT_TRUE(line.drain());
        EXPECT_TRUE(app->payloads(id).empty());
        EXPECT_EQ(state->active_id.load(), newer ? 100 + id : 0u);
        {
            std::lock_guard l(line.mutex);
            EXPECT_TRUE(line.dropped);
            EXPECT_EQ(line.closes, 0);
        }
        if (newer) {
            ASSERT_TRUE(disconnect(100 + id));
            EXPECT_EQ(answer_of(newer->answer).error(), cancelled);
        }
    }
}

// A message that trickles a byte every 2 s is silence whatever came before it: the headway of a
// message still arriving is counted afresh each time the device is heard, from the bytes each part
// brought, so neither the parts of an earlier message nor the first 100 KiB of this one lend credit
// to the trickle. At the program's silence limit and trickle pace, with a keep-alive every 100 ms so
// the close follows the limit closely: a trickled byte taken for headway would put it 2 s later, and
// the bound lies halfway.
TEST_F(SocketRelayOverFake, ATrickleIsSilenceWhateverCameBeforeIt) {
    using Kind = network::WebSocketEvent::Kind;
    constexpr std::size_t kib = 1024;
    constexpr quennet::SocketTimings timings{.keep_alive_period = 100ms, .silence_limit = 12'000ms};
    constexpr auto trickle = 2s;
    struct Case {
        const char* name;
        std::vector<std::size_t> parts;  // what the client reports before the trickle, as it reads 64 KiB at most
        std::size_t whole;               // then a whole message of this many bytes; 0: none
    } cases[] = {
        // The second part leaves the count a byte short of the next 64 KiB.
        {"after a whole message of 130 KiB", {64 * kib, 64 * kib - 1}, 130 * kib},
        {"after the first 100 KiB of the same message", {64 * kib, 36 * kib}, 0},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = open(++id, timings);
        std::string whole(c.whole, 'a');
        auto spoke = std::chrono::steady_clock::now();
        for (auto size : c.parts) line->part(size);
        if (c.whole) line->receive(Kind::text, whole);
        // A byte every 2 s until the session ends, or the wait limit passes.
        bool closed = false;
        while (!(closed = app->wait_close(id, trickle)) &&
               std::chrono::steady_clock::now() - spoke < testing_support::fake_wait_limit)
            line->part(1);
        auto took = std::chrono::steady_clock::now() - spoke;
        ASSERT_TRUE(closed) << "the trickle kept the session open";
        EXPECT_GT(took, timings.silence_limit);
        EXPECT_LT(took, timings.silence_limit + trickle / 2);
        std::vector<std::string> expected{event(id, "open")};
        if (c.whole) expected.push_back(event(id, "message", whole.c_str()));
        expected.push_back(event(id, "close", nullptr, stopped_responding));
        EXPECT_EQ(app->payloads(id), expected);
    }
}

// At the program's own bounds: 1024 frames or 64 MiB may wait for the user-interface thread.
TEST_F(SocketRelayOverFake, TheWaitingFramesAreBoundedAtTheProgramsValues) {
    constexpr std::size_t mib16 = 16 * 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t frames;
        std::size_t size;     // of each frame
        bool one_byte_more;   // a last frame of one byte
        std::size_t relayed;  // frames that reach the page
        bool cut_off;
    } cases[] = {
        {"1024 frames", 1024, 1, false, 1024, false},
        {"a frame more than 1024", 1025, 1, false, 1024, true},
        {"64 MiB", 4, mib16, false, 4, false},
        {"a byte more than 64 MiB", 4, mib16, true, 4, true},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> frames(c.frames, std::string(c.size, 'a'));
        if (c.one_byte_more) frames.emplace_back("b");
        app->hold_posts();
        std::size_t from = app->emitted();
        // The bounds are the program's; the silence limit is not what is looked at, and on a loaded
        // machine checking 64 MiB of events can take longer than it.
        auto line = open(++id, {.silence_limit = 600'000ms});
        for (const auto& f : frames) line->receive(network::WebSocketEvent::Kind::text, f);
        // Everything the session hands over waits: the frames, and the close of a cut-off session.
        ASSERT_TRUE(app->wait_held(c.relayed + (c.cut_off ? 1 : 0)));
        ASSERT_TRUE(line->drain());
        {
            std::lock_guard l(line->mutex);
            EXPECT_EQ(line->closes, c.cut_off ? 1 : 0);
            EXPECT_EQ(line->dropped, c.cut_off);
        }
        EXPECT_EQ(state->active_id.load(), c.cut_off ? 0u : id);
        app->release_posts();
        if (!c.cut_off) {
            ASSERT_TRUE(disconnect(id));
        }
        auto emitted = app->wait_emitted(from, from + 1 + c.relayed + 1);
        ASSERT_TRUE(emitted);
        std::vector<std::string> expected{event(id, "open")};
        for (std::size_t i = 0; i < c.relayed; ++i) expected.push_back(event(id, "message", frames[i].c_str()));
        expected.push_back(c.cut_off ? event(id, "close", nullptr, disconnected) : event(id, "close"));
        ASSERT_EQ(emitted->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*emitted)[i], expected[i]) << "event " << i;
        std::lock_guard l(app->mutex);
        app->events.clear();
    }
}

TEST_F(SocketRelay, TheBridgeDecodesTheSocketCommands) {
    auto call = [&](const char* name, json args, Answer& answer) {
        return quennet::dispatch_command(platform::Invoke{name, std::move(args), nullptr, app, answer.resolver()});
    };
    WsServer server;
    Answer opened;
    ASSERT_TRUE(call("live_premier_socket_connect", {{"url", server.url()}, {"socketId", 9}}, opened));
    auto reply = opened.wait();
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(app->payloads(9).front(), event(9, "open"));

    Answer missing;
    call("live_premier_socket_connect", json::object(), missing);
    reply = missing.wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("`url`"), std::string::npos);  // first in the decode order

    for (json id : {json("9"), json(9.5), json(-1), json(nullptr)}) {
        Answer refused;
        ASSERT_TRUE(call("live_premier_socket_disconnect", {{"socketId", id}}, refused));
        reply = refused.wait();
        EXPECT_FALSE(reply.ok) << id;
        EXPECT_NE(reply.value.get<std::string>().find("`socketId`"), std::string::npos) << id;
    }
    Answer zero;
    call("live_premier_socket_disconnect", {{"socketId", 0}}, zero);
    reply = zero.wait();
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(state->active_id.load(), 9u);

    Answer ended;
    call("live_premier_socket_disconnect", {{"socketId", 9}}, ended);
    EXPECT_TRUE(ended.wait().ok);
    ASSERT_TRUE(app->wait_close(9));
}
}  // namespace
