/*
 * Tests network::websocket_request, which turns a parsed ws or wss URL into host, port, target and
 * Host header and refuses bytes that cannot go on the request line. Also tests the
 * network::WebSocket client against WsServer test servers, run on a platform::Runtime. Inbox
 * gathers the client's connect, event and write callbacks, which run on other threads, under one
 * mutex and wakes the test thread through a condition variable. Tests wait on it with a predicate
 * and a limit, so a lost callback fails the test instead of hanging it. Objects are declared
 * server, inbox, client, so the client is destroyed before the inbox its handlers write to.
 */
#include "common/text.hpp"
#include "network/websocket.hpp"
#include "platform/runtime.hpp"
#include "ws_test_server.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

using testing_support::Frame;
using testing_support::Peer;
using testing_support::TestAuthority;
using testing_support::WsServer;
using namespace std::chrono_literals;

namespace {

using Kind = network::WebSocketEvent::Kind;

// Collects what one client reports, for the test thread to wait on.
struct Inbox {
    // Guards every field below. Handlers write under it in put, and the test reads under it
    // through wait's predicate or an explicit lock.
    std::mutex mutex;
    std::condition_variable changed;
    // Empty until the connect handler has run; after that it holds the handler's result, success
    // or error.
    std::optional<std::expected<void, network::WebSocketError>> connected;
    std::vector<network::WebSocketEvent> events;
    // One entry per finished write, true when that write succeeded.
    std::vector<bool> writes;

    // The handlers capture this, so the Inbox must stay alive for as long as the client may call
    // them.
    network::WebSocket::ConnectHandler on_connect() {
        return [this](std::expected<void, network::WebSocketError> r) { put([&] { connected = std::move(r); }); };
    }
    network::WebSocket::EventHandler on_event() {
        return [this](network::WebSocketEvent e) { put([&] { events.push_back(std::move(e)); }); };
    }
    network::WebSocket::WriteHandler on_write() {
        return [this](bool ok) { put([&] { writes.push_back(ok); }); };
    }
    // Applies the change and notifies while holding the lock, so a waiter cannot miss a change
    // between checking its predicate and sleeping.
    template <class F>
    void put(F change) {
        std::lock_guard l(mutex);
        change();
        changed.notify_all();
    }
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock l(mutex);
        return changed.wait_for(l, timeout, [&] { return pred(); });
    }
    // A missing answer is recorded as a test failure and yields an error with a value-initialized
    // kind and detail "no answer", so callers can go on to inspect it.
    std::expected<void, network::WebSocketError> connect_result() {
        EXPECT_TRUE(wait([&] { return connected.has_value(); }));
        std::lock_guard l(mutex);
        return connected.value_or(std::unexpected(network::WebSocketError{{}, "no answer"}));
    }
};

// Parses the URL and builds its handshake request; a failure at either step is reported with the
// URL.
network::WebSocketRequest request_for(const std::string& url) {
    auto parsed = network::parse_url(url);
    EXPECT_TRUE(parsed) << url;
    auto request = network::websocket_request(*parsed);
    EXPECT_TRUE(request) << url;
    return *request;
}

// A connect deadline ten seconds away, for tests that are not about the deadline.
auto soon() { return std::chrono::steady_clock::now() + 10s; }

// Without a port, the scheme's default is used: 80 for ws, 443 for wss. An empty path becomes "/",
// the query stays on the target, an IPv6 host keeps its brackets, and no headers are added.
TEST(WebSocketRequest, TakesHostPortAndTargetFromTheUrl) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        std::uint16_t port;
        const char* target;
    } cases[] = {
        {"ws://127.0.0.1:3000", false, "127.0.0.1", 3000, "/"},
        {"ws://device.example/", false, "device.example", 80, "/"},
        {"wss://device.example", true, "device.example", 443, "/"},
        {"wss://device.example:8443/a/b?c=d", true, "device.example", 8443, "/a/b?c=d"},
        {"ws://[::1]:9000/", false, "[::1]", 9000, "/"},
    };
    for (const auto& c : cases) {
        auto r = network::websocket_request(*network::parse_url(c.url));
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(r->secure, c.secure) << c.url;
        EXPECT_EQ(r->host, c.host) << c.url;
        EXPECT_EQ(r->port, c.port) << c.url;
        EXPECT_EQ(r->target, c.target) << c.url;
        EXPECT_TRUE(r->headers.empty());
    }
    // http, https and file URLs parse but are refused as WebSocket addresses.
    for (const char* url : {"http://127.0.0.1:3000/", "https://device.example/", "file:///tmp/x"})
        EXPECT_FALSE(network::websocket_request(*network::parse_url(url))) << url;
}

// Only a port equal to the scheme's own default is dropped. ws:80 and wss:443 disappear, while
// ws:443, wss:80 and neighbours such as 79 and 81 stay.
TEST(WebSocketRequest, TheHostHeaderCarriesThePortUnlessItIsTheSchemesDefault) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"ws://device.example", "device.example"},
        {"ws://device.example:80/", "device.example"},
        {"ws://device.example:79", "device.example:79"},
        {"ws://device.example:81", "device.example:81"},
        {"ws://device.example:443", "device.example:443"},
        {"wss://device.example", "device.example"},
        {"wss://device.example:443/", "device.example"},
        {"wss://device.example:442", "device.example:442"},
        {"wss://device.example:444", "device.example:444"},
        {"wss://device.example:80", "device.example:80"},
        {"ws://127.0.0.1:3000", "127.0.0.1:3000"},
        {"ws://[::1]", "[::1]"},
        {"wss://[::1]:8443", "[::1]:8443"},
    };
    for (const auto& c : cases) {
        auto r = network::websocket_request(*network::parse_url(c.url));
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(network::handshake_host(*r), c.host) << c.url;
    }
}

// The parser never yields these, so the records are made by hand: a byte that would end or split
// the request line or the Host header is refused, every visible ASCII character passes.
TEST(WebSocketRequest, RefusesHostsAndTargetsThatCannotGoIntoTheRequestLine) {
    // Builds a Url record directly, bypassing parse_url, so hosts and paths the parser would
    // encode or reject reach websocket_request unchanged.
    auto url = [](std::string host, std::string path, std::optional<std::string> query = std::nullopt) {
        network::Url u;
        u.scheme = "ws";
        u.host = std::move(host);
        u.path = std::move(path);
        u.query = std::move(query);
        return u;
    };
    struct Case {
        network::Url url;
        bool ok;
    } cases[] = {
        {url("device.example", "/!~"), true},
        {url("device.example", "/a%20b", "c=%22d%22"), true},
        {url("device.example", "/a b"), false},
        {url("device.example", "/a\tb"), false},
        {url("device.example", "/ HTTP/1.1\r\nX-Evil: 1\r\n"), false},
        {url("device.example", "/a\x7f"), false},
        {url("device.example", "/caf\xc3\xa9"), false},
        {url("device.example", "/", "a b"), false},
        {url("device.example", "/", "a\nb"), false},
        {url("device example", "/"), false},
        {url("device.example\r\nX-Evil: 1", "/"), false},
        {url("", "/"), false},
    };
    for (const auto& c : cases) {
        // Joins host, path and query into the failure message.
        std::string shown = *c.url.host + " " + c.url.path + (c.url.query ? "?" + *c.url.query : "");
        EXPECT_EQ(network::websocket_request(c.url).has_value(), c.ok) << shown;
    }
}

TEST(WebSocketRequest, HeaderValuesRefuseControlCharacters) {
    // Tab and UTF-8 bytes are accepted in header values; CR, LF, other control bytes and DEL are
    // not.
    for (const char* ok : {"", "http://127.0.0.1:3000", "a=1; b=2", "tab\there", "caf\xc3\xa9"})
        EXPECT_TRUE(text::is_header_value(ok)) << ok;
    for (const char* bad : {"a\r\nX-Evil: 1", "a\nb", "nul\x01", "del\x7f"})
        EXPECT_FALSE(text::is_header_value(bad)) << bad;
}

class WebSocketClient : public ::testing::Test {
protected:
    // Each test owns its runtime, and clients run on its context's executor.
    platform::Runtime runtime{2};
    // The trust roots default to the compiled-in set; the TLS test passes the test root's PEM
    // instead.
    std::shared_ptr<network::WebSocket> client(std::string_view roots = network::compiled_in_roots) {
        return network::make_websocket(runtime.context().get_executor(), roots);
    }
};

// Checks that the Host header keeps the non-default port and that the caller's Origin and Cookie
// pass through. The client must add no User-Agent, subprotocol or Authorization of its own.
TEST_F(WebSocketClient, SendsTheExtraHeadersAndNothingElseOfItsOwn) {
    WsServer server;
    Inbox inbox;
    auto ws = client();
    auto request = request_for(server.url());
    request.headers = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())}, {"Cookie", "sid=abc; lang=en"}};
    ws->connect(request, soon(), inbox.on_connect());
    ASSERT_TRUE(inbox.connect_result());
    // The server thread logs the request, so the test waits for it rather than reading at once.
    ASSERT_TRUE(server.wait([](auto& s) { return s.requests.size() == 1; }));
    const auto& req = server.requests[0];
    EXPECT_EQ(req.target(), "/");
    EXPECT_EQ(req[boost::beast::http::field::host], "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(req["Origin"], "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(req["Cookie"], "sid=abc; lang=en");
    EXPECT_EQ(req["Sec-WebSocket-Version"], "13");
    EXPECT_EQ(req.count(boost::beast::http::field::user_agent), 0u);
    EXPECT_EQ(req.count(boost::beast::http::field::sec_websocket_protocol), 0u);
    EXPECT_EQ(req.count(boost::beast::http::field::authorization), 0u);
}

TEST_F(WebSocketClient, ReportsEveryFrameKindInOrderAndWritesText) {
    WsServer server([](Peer& peer) {
        auto first = peer.read();  // the client speaks first, so nothing below races its read
        peer.text(first.data + " back");
        peer.binary(std::string("\x00\xff", 2));
        peer.ping();
        peer.pong();
        peer.close();
    });
    Inbox inbox;
    auto ws = client();
    ws->connect(request_for(server.url()), soon(), inbox.on_connect());
    ASSERT_TRUE(inbox.connect_result());
    ws->read(inbox.on_event());
    // The server echoes the first message it reads, so "hello back" proves the write reached it;
    // the single true in writes is that write's result.
    ws->write_text("hello", inbox.on_write());
    // The close event comes last and is left out of seen, so the comparison does not depend on its
    // data.
    ASSERT_TRUE(inbox.wait([&] { return !inbox.events.empty() && inbox.events.back().kind == Kind::close; }));
    std::vector<std::pair<Kind, std::string>> seen;
    for (const auto& e : inbox.events)
        if (e.kind != Kind::close) seen.emplace_back(e.kind, e.data);
    std::vector<std::pair<Kind, std::string>> expected{
        {Kind::text, "hello back"}, {Kind::binary, std::string("\x00\xff", 2)}, {Kind::ping, ""}, {Kind::pong, ""}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(inbox.writes, std::vector<bool>{true});
    EXPECT_EQ(server.texts(), std::vector<std::string>{"hello"});
}

// A message in several frames comes whole, after a part event for each frame before its last.
TEST_F(WebSocketClient, AMessageInPartsComesWholeAfterPartEvents) {
    WsServer server([](Peer& peer) {
        peer.text_part("hel", false);
        peer.text_part("lo ", false);
        peer.text_part("world", true);
        peer.close();
    });
    Inbox inbox;
    auto ws = client();
    ws->connect(request_for(server.url()), soon(), inbox.on_connect());
    ASSERT_TRUE(inbox.connect_result());
    ws->read(inbox.on_event());
    ASSERT_TRUE(inbox.wait([&] { return !inbox.events.empty() && inbox.events.back().kind == Kind::close; }));
    // Frames that arrive together may be read at once, so the parts are counted at most.
    auto& events = inbox.events;
    // The last event is the close, and the one before it is the whole message.
    ASSERT_GE(events.size(), 2u);
    auto text = events.end() - 2;
    EXPECT_EQ(text->kind, Kind::text);
    EXPECT_EQ(text->data, "hello world");
    // Three frames give at most two part events, one per frame before the last; fewer appear when
    // frames are read together.
    EXPECT_LE(text - events.begin(), 2);
    for (auto e = events.begin(); e != text; ++e) EXPECT_TRUE(e->kind == Kind::part && e->data.empty());
}

// A frame whose bytes are still arriving is reported as parts that say how many came.
TEST_F(WebSocketClient, APartSaysHowManyBytesOfTheMessageCame) {
    // Declared before the server, so it outlives the server's handler, which waits on its future.
    std::promise<void> go;
    auto going = go.get_future();
    WsServer server([&](Peer& peer) {
        // Sends the head of an 11-byte text frame and only its first 3 bytes; the other 8 of
        // "hello world" are held until the test signals.
        peer.raw(testing_support::text_frame_head(11) + "hel");
        // If the test never signals, the handler returns after 10 s instead of holding the server.
        if (going.wait_for(10s) != std::future_status::ready) return;
        peer.raw("lo world");
        peer.close();
    });
    Inbox inbox;
    auto ws = client();
    ws->connect(request_for(server.url()), soon(), inbox.on_connect());
    ASSERT_TRUE(inbox.connect_result());
    ws->read(inbox.on_event());
    auto came = [&] {
        std::size_t sum = 0;
        for (const auto& e : inbox.events)
            if (e.kind == Kind::part) sum += e.size;
        return sum;
    };
    // The rest is sent only after part sizes summing to 3 have been reported, so those part events
    // surely come before the message completes.
    ASSERT_TRUE(inbox.wait([&] { return came() == 3; }));
    go.set_value();
    ASSERT_TRUE(inbox.wait([&] { return !inbox.events.empty() && inbox.events.back().kind == Kind::close; }));
    // The lock keeps the client's threads from changing events while the test reads them.
    std::lock_guard l(inbox.mutex);
    auto& events = inbox.events;
    ASSERT_GE(events.size(), 2u);
    auto text = events.end() - 2;
    EXPECT_EQ(text->kind, Kind::text);
    EXPECT_EQ(text->data, "hello world");
    std::size_t parts = 0;
    for (auto e = events.begin(); e != text; ++e) {
        EXPECT_TRUE(e->kind == Kind::part && e->data.empty());
        parts += e->size;
    }
    EXPECT_EQ(parts, 3u);
}

// close() without a code must send a close frame whose logged code is none.
TEST_F(WebSocketClient, CloseSendsAFrameWithoutStatusCode) {
    WsServer server;
    Inbox inbox;
    auto ws = client();
    ws->connect(request_for(server.url()), soon(), inbox.on_connect());
    ASSERT_TRUE(inbox.connect_result());
    ws->read(inbox.on_event());
    ws->close();
    ASSERT_TRUE(server.wait([](auto& s) { return !s.frames.empty(); }));
    EXPECT_EQ(server.frames[0].kind, Frame::Kind::closed);
    EXPECT_EQ(server.frames[0].close_code, boost::beast::websocket::close_code::none);
    // The server's answer still reaches the reader; the inbox must outlive that last event.
    ASSERT_TRUE(inbox.wait([&] {
        return !inbox.events.empty() && (inbox.events.back().kind == Kind::close || inbox.events.back().kind == Kind::error);
    }));
}

// Each case starts its own server with a certificate issued by the test root or a self-signed one.
// The client trusts either that root or only the compiled-in roots. A connection succeeds only
// when the chain reaches a trusted root and the SAN matches the URL host. The server records the
// SNI it saw, which the test expects to be empty when the host is an address.
TEST_F(WebSocketClient, TlsTrustsOnlyTheGivenRootsAndChecksTheName) {
    TestAuthority authority;
    struct Case {
        const char* name;
        std::string san;       // of the server's certificate
        bool issued;           // by the test root (else self-signed)
        bool trust_test_root;  // else the compiled-in roots
        const char* url_host;
        bool connects;
        const char* server_name;  // SNI the server saw
    } cases[] = {
        {"name matches", "DNS:localhost", true, true, "localhost", true, "localhost"},
        {"address matches", "IP:127.0.0.1", true, true, "127.0.0.1", true, ""},
        {"name differs", "DNS:other.test", true, true, "localhost", false, nullptr},
        {"address differs", "IP:127.0.0.2", true, true, "127.0.0.1", false, nullptr},
        {"self-signed", "DNS:localhost", false, false, "localhost", false, nullptr},
        {"root not compiled in", "DNS:localhost", true, false, "localhost", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsServer::Options options;
        // Every issued certificate chains to the single authority made above.
        options.tls = c.issued ? authority.issue(c.san) : testing_support::self_signed(c.san);
        WsServer server({}, std::move(options));
        std::string roots = c.trust_test_root ? authority.root_pem() : std::string(network::compiled_in_roots);
        Inbox inbox;
        auto ws = client(roots);
        ws->connect(request_for("wss://" + std::string(c.url_host) + ":" + std::to_string(server.port())), soon(),
                    inbox.on_connect());
        auto result = inbox.connect_result();
        // On failure, the error detail is printed to show which check refused.
        EXPECT_EQ(result.has_value(), c.connects) << (result ? "" : result.error().detail);
        if (c.connects) {
            ASSERT_TRUE(server.wait([](auto& s) { return s.requests.size() == 1; }));
            EXPECT_EQ(server.server_names, std::vector<std::string>{c.server_name});
        } else {
            EXPECT_EQ(result.error().kind, network::WebSocketError::Kind::failed);
            // Refused in the TLS handshake, before any request was sent.
            EXPECT_TRUE(server.wait([](auto& s) { return s.tls_failures == 1; }));
            EXPECT_TRUE(server.requests.empty());
        }
    }
}

TEST_F(WebSocketClient, TheDeadlineCoversTheUpgrade) {
    // What counts is a deadline that passes while the server holds the upgrade request unanswered.
    // On a loaded machine one can pass before the request is even sent, which shows nothing: then
    // the attempt is made again with twice the time. Every attempt must end, timed out, no sooner
    // than its deadline; one whose upgrade is not timed never ends, and the test fails there.
    WsServer silent({}, testing_support::never_upgrades());
    // Limits run 300, 600, 1200, 2400 and 4800 ms. Doubling past 5 s ends the loop, so there are
    // at most five attempts.
    for (auto limit = 300ms; limit <= 5s; limit *= 2) {
        Inbox inbox;
        auto ws = client();
        auto start = std::chrono::steady_clock::now();
        ws->connect(request_for(silent.url()), start + limit, inbox.on_connect());
        auto result = inbox.connect_result();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, network::WebSocketError::Kind::timed_out) << result.error().detail;
        // The timed-out result must not arrive before the deadline.
        EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
        // The request may still be on its way to the server's log; one logged later, in an attempt
        // still to come, shows the same, as its own attempt timed out too.
        if (silent.wait([](auto& s) { return !s.requests.empty(); }, limit)) return;
    }
    // Reached only when no attempt saw its request logged within its own limit.
    FAIL() << "no upgrade request reached the server before its deadline passed";
}

TEST_F(WebSocketClient, TheDeadlineCoversTheTlsHandshake) {
    // A peer that takes the TCP connection (the kernel's backlog does) and never says a word.
    boost::asio::io_context io;
    // Port 0 takes a free port. The acceptor listens, but io never runs, so nothing is accepted
    // and the client's TLS handshake gets no reply.
    boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    Inbox inbox;
    auto ws = client();
    auto start = std::chrono::steady_clock::now();
    ws->connect(request_for("wss://127.0.0.1:" + std::to_string(mute.local_endpoint().port())), start + 300ms,
                inbox.on_connect());
    auto result = inbox.connect_result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, network::WebSocketError::Kind::timed_out) << result.error().detail;
    // As in the upgrade test, the time-out must not be reported before the deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(WebSocketClient, RefusedConnectionsAndUpgradesFail) {
    WsServer forbidden({}, testing_support::refuses_upgrade(403));
    // Both a URL on closed_port() and a server that answers the upgrade with 403 must end with
    // kind failed, not timed_out.
    for (const std::string& url : {"ws://127.0.0.1:" + std::to_string(testing_support::closed_port()), forbidden.url()}) {
        Inbox inbox;
        auto ws = client();
        ws->connect(request_for(url), soon(), inbox.on_connect());
        auto result = inbox.connect_result();
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind, network::WebSocketError::Kind::failed) << url;
    }
}

TEST_F(WebSocketClient, DroppingTheClientAbandonsTheAttemptSilently) {
    WsServer silent({}, testing_support::never_upgrades());
    Inbox inbox;
    auto ws = client();
    ws->connect(request_for(silent.url()), soon(), inbox.on_connect());
    // Waits until the upgrade request is logged, so the attempt is in progress when the client is
    // dropped.
    ASSERT_TRUE(silent.wait([](auto& s) { return s.requests.size() == 1; }));
    // The strand is kept so work can still be queued on it after the client is gone.
    auto strand = ws->executor();
    ws.reset();
    // The server sees the connection end; the client's handler never runs, not even after
    // everything queued on the client's strand has run.
    ASSERT_TRUE(silent.wait([](auto& s) { return s.finished == 1; }));
    bool drained = false;
    // A task posted after the drop runs after everything already queued on that strand. Once it
    // has run, any connect handler queued there would have run too.
    boost::asio::post(strand, [&] { inbox.put([&] { drained = true; }); });
    ASSERT_TRUE(inbox.wait([&] { return drained; }));
    std::lock_guard l(inbox.mutex);
    // Dropping the client reports neither success nor error.
    EXPECT_FALSE(inbox.connected.has_value());
}

}  // namespace
