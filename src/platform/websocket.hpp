// A WebSocket client (RFC 6455) over TCP or TLS. One object owns one connection; every handler runs
// in order on the connection's own strand of the executor it was given. The connection is direct
// (never through a proxy) and a wss peer must chain to the given roots only.
#pragma once

#include "platform/ca_roots.hpp"
#include "platform/url.hpp"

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

namespace platform {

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
    };
    Kind kind = Kind::text;
    std::string data;
};

// The longest message read by default; a longer one ends the connection with an error event.
inline constexpr std::size_t default_max_message = 16 * 1024 * 1024;

class WebSocket {
public:
    using ConnectHandler = std::function<void(std::expected<void, WebSocketError>)>;
    using EventHandler = std::function<void(WebSocketEvent)>;
    using WriteHandler = std::function<void(bool written)>;

    // trusted_roots: the PEM certificates a wss peer must chain to; nothing else is trusted.
    // max_message: the longest message (all its frames together) the connection reads.
    explicit WebSocket(boost::asio::any_io_executor executor, std::string_view trusted_roots = compiled_in_roots,
                       std::size_t max_message = default_max_message);
    // Closes the connection without waiting for the peer. The abort is queued on the strand, so a
    // handler already queued there may still run once; nothing it refers to may be gone by then.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The strand every handler runs on.
    boost::asio::any_io_executor executor() const;

    // Resolves, connects, does the TLS handshake for wss and the upgrade, all before deadline.
    // Called at most once; done runs once, unless the object is destroyed first.
    void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline, ConnectHandler done);
    // After a successful connect: reports every message and control frame as it arrives, until a
    // close or error event (the last one).
    void read(EventHandler on_event);
    // Sends one text message; done says whether it was written.
    void write_text(std::string text, WriteHandler done);
    // Sends a Close frame without status code or reason. A no-op when the connection is not open.
    void close();

    class Session;

private:
    boost::asio::any_io_executor strand_;
    std::string roots_;
    std::size_t max_message_;
    std::shared_ptr<Session> session_;
};

}  // namespace platform
