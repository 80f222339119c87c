// A WebSocket client (RFC 6455) over TCP or TLS, behind a small interface so that what runs on it
// can be tested with a stand-in.
#pragma once

#include "network/ca_roots.hpp"
#include "network/url.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

// Where the opening handshake goes and what it carries besides the standard headers.
struct WebSocketRequest {
    bool secure = false;     // wss: TLS with SNI and host-name verification
    std::string host;        // as a URL writes it: a name, an IPv4 address or a bracketed IPv6 one
    std::uint16_t port = 0;
    std::string target = "/";  // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // extra handshake headers, in order
};

// The request for a ws or wss URL (the scheme's default port filled in); an error when the URL is
// neither or its parts cannot go into a request line and a Host header.
std::expected<WebSocketRequest, std::string> websocket_request(const Url& url);

// The Host header of the opening handshake: the host, with ":port" unless the port is the scheme's
// default (80 for ws, 443 for wss).
std::string handshake_host(const WebSocketRequest& request);

struct WebSocketError {
    enum class Kind { failed, timed_out };
    Kind kind = Kind::failed;
    std::string detail;  // for diagnostics only
};

// One thing received on an open connection.
struct WebSocketEvent {
    enum class Kind {
        text,    // a text message (already checked to be UTF-8)
        binary,  // a binary message, bytes as received
        ping,
        pong,
        close,   // the peer's Close frame; data is its reason text. Nothing follows.
        error,   // the connection failed or ended without a closing handshake. Nothing follows.
        part,    // part of a message still arriving, data empty: size says how many of its bytes came
    };
    Kind kind = Kind::text;
    std::string data;
    std::size_t size = 0;  // part only
};

// The longest message read by default; a longer one ends the connection with an error event.
inline constexpr std::size_t default_max_message = 16 * 1024 * 1024;

// One WebSocket connection as its users see it. Every handler runs in order on the connection's own
// strand. Dropping the object closes the connection without waiting for the peer; a handler already
// queued on the strand may still run once, so nothing it refers to may be gone by then.
class WebSocket {
public:
    using ConnectHandler = std::function<void(std::expected<void, WebSocketError>)>;
    using EventHandler = std::function<void(WebSocketEvent)>;
    using WriteHandler = std::function<void(bool written)>;

    virtual ~WebSocket() = default;

    // The strand every handler runs on.
    virtual boost::asio::any_io_executor executor() const = 0;

    // Resolves, connects, does the TLS handshake for wss and the upgrade, all before deadline (a
    // timed_out error past it). Called at most once; done runs once, unless the object is dropped first.
    virtual void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                         ConnectHandler done) = 0;
    // After a successful connect: reports every message and control frame as it arrives, until a
    // close or error event (the last one).
    virtual void read(EventHandler on_event) = 0;
    // Sends one text message; done says whether it was written.
    virtual void write_text(std::string text, WriteHandler done) = 0;
    // Sends a Close frame without status code or reason. A no-op when the connection is not open.
    virtual void close() = 0;
};

// The program's client, on a strand of executor. The connection is direct (never through a proxy)
// and a wss peer must chain to trusted_roots (PEM certificates) only; nothing else is trusted.
// max_message: the longest message (all its frames together) the connection reads.
std::shared_ptr<WebSocket> make_websocket(boost::asio::any_io_executor executor,
                                          std::string_view trusted_roots = compiled_in_roots,
                                          std::size_t max_message = default_max_message);

}  // namespace network
