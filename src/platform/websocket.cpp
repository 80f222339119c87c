/*
 * Connects to a WebSocket server over plain TCP or TLS and then reads and writes messages on that
 * connection. websocket_request and handshake_host turn a parsed URL into the request and Host
 * value. WebSocket is the owner-facing object: it creates one StreamSession per connection and
 * posts every call onto its strand, so the session's state is only ever touched there. The session
 * chains resolve, TCP connect, optional TLS handshake and upgrade under one deadline, then runs a
 * read loop that reports messages and control frames until a last close or error event. Each
 * completion handler holds a shared pointer to the session, keeping it alive while an operation is
 * pending.
 */
#include "platform/websocket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <type_traits>

namespace platform {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Rejects empty text and any byte at or below space or at or above DEL, which covers control
// characters, spaces and all non-ASCII bytes, so a host or target cannot split the request line or
// add header lines.
bool is_request_text(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// The host as a resolver or a certificate check wants it: IPv6 without its brackets.
std::string bare_host(const std::string& host) {
    // Example: "[::1]" becomes "::1"; "example.com" and a lone "[" come back unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    net::ip::make_address(bare_host(host), ec);
    return !ec;
}

// A fresh context is built for each secure connection from the roots text held by the owner.
std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(std::string_view roots) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    // TLS 1.2 and 1.3 only.
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        return std::unexpected("cannot require TLS 1.2");
    error_code ec;
    // Only the given roots: the system store is never loaded.
    context->add_certificate_authority(net::buffer(roots.data(), roots.size()), ec);
    if (ec) return std::unexpected("cannot load the trusted roots: " + ec.message());
    context->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return std::unexpected("cannot require peer verification: " + ec.message());
    return context;
}

}  // namespace

std::expected<WebSocketRequest, std::string> websocket_request(const Url& url) {
    WebSocketRequest request;
    if (url.scheme == "ws")
        request.secure = false;
    else if (url.scheme == "wss")
        request.secure = true;
    else
        return std::unexpected("not a ws or wss URL");
    if (!url.host || !is_request_text(*url.host)) return std::unexpected("the URL has no usable host");
    request.host = *url.host;
    request.port = url.port.value_or(request.secure ? 443 : 80);
    request.target = url.path.empty() ? "/" : url.path;
    if (url.query) request.target += "?" + *url.query;
    // The query is checked too, since it was appended to the target.
    if (!is_request_text(request.target)) return std::unexpected("the URL's path cannot go into a request line");
    return request;
}

// Example: host "h", secure, port 443 gives "h"; port 8443 gives "h:8443".
std::string handshake_host(const WebSocketRequest& request) {
    bool default_port = request.port == (request.secure ? 443 : 80);
    return default_port ? request.host : request.host + ":" + std::to_string(request.port);
}

// The connection's state; lives as long as the owning WebSocket or a pending operation needs it.
class WebSocket::Session : public std::enable_shared_from_this<WebSocket::Session> {
public:
    virtual ~Session() = default;
    virtual void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                         ConnectHandler done) = 0;
    virtual void read(EventHandler on_event) = 0;
    virtual void write_text(std::string text, WriteHandler done) = 0;
    virtual void close() = 0;
    virtual void abort() = 0;
};

namespace {

// Tls picks the transport at compile time: a TLS stream over TCP or bare TCP; the rest of the code
// differs only in the TLS branch of on_tcp.
template <bool Tls>
class StreamSession final : public WebSocket::Session {
    using Transport = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    // tls_ is declared before ws_, so it is initialised first and the stream is built on a context
    // that already exists.
    StreamSession(net::any_io_executor strand, std::shared_ptr<ssl::context> tls, std::size_t max_message)
        requires Tls
        : tls_(std::move(tls)), ws_(strand, *tls_), resolver_(strand), deadline_(strand) {
        ws_.read_message_max(max_message);
    }
    StreamSession(net::any_io_executor strand, std::size_t max_message)
        requires(!Tls)
        : ws_(strand), resolver_(strand), deadline_(strand) {
        ws_.read_message_max(max_message);
    }

    void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                 WebSocket::ConnectHandler done) override {
        request_ = std::move(request);
        connected_ = std::move(done);
        // One deadline over the whole attempt: name resolution, TCP, TLS and the upgrade.
        deadline_.expires_at(deadline);
        // Cancelling the timer completes this wait with an error, so only a real expiry fails the
        // attempt; after success or failure fail_connect finds no handler and does nothing.
        deadline_.async_wait([self = self()](error_code ec) {
            if (!ec) self->fail_connect(WebSocketError::Kind::timed_out, "the connection attempt timed out");
        });
        resolver_.async_resolve(bare_host(request_.host), std::to_string(request_.port),
                                [self = self()](error_code ec, tcp::resolver::results_type results) {
                                    self->on_resolved(ec, std::move(results));
                                });
    }

    void read(WebSocket::EventHandler on_event) override {
        if (aborted_) return;
        // The error event is the last one, as with any other failure.
        if (!ws_.is_open()) return on_event({WebSocketEvent::Kind::error, "the connection is not open"});
        on_event_ = std::move(on_event);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            on_control(kind, std::string(payload));
        });
        read_next();
    }

    // Only one write may be in flight: a second call while writing is answered false at once.
    // After abort, done is never called.
    void write_text(std::string text, WebSocket::WriteHandler done) override {
        if (aborted_ || !ws_.is_open() || writing_) {
            if (!aborted_) done(false);
            return;
        }
        writing_ = true;
        // The text is kept in a member because the buffer must stay valid until the asynchronous
        // write completes.
        outgoing_ = std::move(text);
        ws_.text(true);
        ws_.async_write(net::buffer(outgoing_), [self = self(), done = std::move(done)](error_code ec, std::size_t) {
            self->writing_ = false;
            if (!self->aborted_) done(!ec);
        });
    }

    void close() override {
        // closing_ keeps a second call from sending another Close frame.
        if (aborted_ || closing_ || !ws_.is_open()) return;
        closing_ = true;
        // Only the frame matters here: the owner drops the connection without awaiting the answer.
        ws_.async_close(websocket::close_reason(websocket::close_code::none), [self = self()](error_code) {});
    }

    // Dropping both handlers and closing the socket makes every pending operation complete with an
    // error whose handler then finds nothing to call, so no callback reaches the owner after this.
    void abort() override {
        if (aborted_) return;
        aborted_ = true;
        connected_ = nullptr;
        on_event_ = nullptr;
        deadline_.cancel();
        resolver_.cancel();
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    std::shared_ptr<StreamSession> self() { return std::static_pointer_cast<StreamSession>(shared_from_this()); }

    // The handler is moved out before it is called, so whichever of timeout, resolver or
    // connection error comes first reports the failure and later ones return at the check above.
    void fail_connect(WebSocketError::Kind kind, std::string detail) {
        if (!connected_) return;
        auto done = std::move(connected_);
        connected_ = nullptr;
        deadline_.cancel();
        resolver_.cancel();
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
        done(std::unexpected(WebSocketError{kind, std::move(detail)}));
    }

    void on_resolved(error_code ec, tcp::resolver::results_type results) {
        if (!connected_) return;
        if (ec) return fail_connect(WebSocketError::Kind::failed, "name resolution: " + ec.message());
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = self()](error_code ec, const tcp::endpoint&) { self->on_tcp(ec); });
    }

    void on_tcp(error_code ec) {
        if (!connected_) return;
        if (ec) return fail_connect(WebSocketError::Kind::failed, "TCP connection: " + ec.message());
        if constexpr (Tls) {
            SSL* ssl = ws_.next_layer().native_handle();
            std::string host = bare_host(request_.host);
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            bool named = true;
            // For an IP literal the certificate is matched against that address and no server name
            // is sent; for a name, the certificate must match it without partial wildcards such as
            // "f*.example.com", and the name is sent for server name indication.
            if (is_ip_literal(request_.host)) {
                named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
            } else {
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
                        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
            }
            if (!named) return fail_connect(WebSocketError::Kind::failed, "TLS: cannot set the expected host");
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             [self = self()](error_code ec) { self->on_tls(ec); });
        } else {
            upgrade();
        }
    }

    void on_tls(error_code ec) {
        if (!connected_) return;
        if (ec) return fail_connect(WebSocketError::Kind::failed, "TLS handshake: " + ec.message());
        upgrade();
    }

    void upgrade() {
        // The headers are copied into the decorator, which outlives this call; a later header with
        // a name already set replaces the earlier one, since set replaces a field.
        auto headers = request_.headers;
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        // The attempt's deadline bounds the upgrade; later, the limit applies to closing handshakes.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws_.async_handshake(handshake_host(request_), request_.target, [self = self()](error_code ec) { self->on_upgrade(ec); });
    }

    void on_upgrade(error_code ec) {
        if (!connected_) return;
        if (ec) return fail_connect(WebSocketError::Kind::failed, "WebSocket upgrade: " + ec.message());
        // Cancelling the deadline here lets the timer's wait end with an error, so the timeout no
        // longer applies once connected.
        auto done = std::move(connected_);
        connected_ = nullptr;
        deadline_.cancel();
        done({});
    }

    void read_next() {
        ws_.async_read(incoming_, [self = self()](error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        if (!on_event_) return;
        // A completed closing handshake ends the read with closed; the peer's reason text becomes
        // the close event's data.
        if (ec == websocket::error::closed) return finish({WebSocketEvent::Kind::close, ws_.reason().reason.c_str()});
        if (ec) return finish({WebSocketEvent::Kind::error, ec.message()});
        auto kind = ws_.got_text() ? WebSocketEvent::Kind::text : WebSocketEvent::Kind::binary;
        std::string data = beast::buffers_to_string(incoming_.data());
        // The buffer is emptied so the next read starts a fresh message.
        incoming_.consume(incoming_.size());
        on_event_({kind, std::move(data)});
        // The next read is only queued while a handler is still held.
        if (on_event_) read_next();
    }

    void on_control(websocket::frame_type kind, std::string payload) {
        if (!on_event_) return;
        switch (kind) {
        case websocket::frame_type::ping:
            return on_event_({WebSocketEvent::Kind::ping, std::move(payload)});
        case websocket::frame_type::pong:
            return on_event_({WebSocketEvent::Kind::pong, std::move(payload)});
        // After this, the read that sees the closed stream finds no handler and reports nothing,
        // so the close is reported once.
        case websocket::frame_type::close:
            // Reported at once: the stream's own close answer and teardown need not be awaited.
            return finish({WebSocketEvent::Kind::close, std::move(payload)});
        }
    }

    // Hands over the last event; nothing is reported after it.
    void finish(WebSocketEvent event) {
        auto on_event = std::move(on_event_);
        on_event_ = nullptr;
        on_event(std::move(event));
    }

    std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Transport> ws_;
    tcp::resolver resolver_;
    net::steady_timer deadline_;
    WebSocketRequest request_;
    WebSocket::ConnectHandler connected_;
    WebSocket::EventHandler on_event_;
    beast::flat_buffer incoming_;
    std::string outgoing_;
    bool writing_ = false;
    bool closing_ = false;
    bool aborted_ = false;
};

}  // namespace

// All session work is posted to this strand, so the session's members are never touched from two
// threads at once; the roots are copied into the object.
WebSocket::WebSocket(net::any_io_executor executor, std::string_view trusted_roots, std::size_t max_message)
    : strand_(net::make_strand(std::move(executor))), roots_(trusted_roots), max_message_(max_message) {}

WebSocket::~WebSocket() {
    // The session moves into the posted task, which keeps it alive until abort runs on the strand.
    if (session_) net::post(strand_, [session = std::move(session_)] { session->abort(); });
}

net::any_io_executor WebSocket::executor() const { return strand_; }

void WebSocket::connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                        ConnectHandler done) {
    // Even this refusal is posted, so done never runs inside connect itself.
    if (session_) {
        net::post(strand_, [done = std::move(done)] {
            done(std::unexpected(WebSocketError{WebSocketError::Kind::failed, "already connecting"}));
        });
        return;
    }
    if (request.secure) {
        auto tls = make_tls_context(roots_);
        if (!tls) {
            net::post(strand_, [done = std::move(done), detail = tls.error()] {
                done(std::unexpected(WebSocketError{WebSocketError::Kind::failed, detail}));
            });
            return;
        }
        session_ = std::make_shared<StreamSession<true>>(strand_, std::move(*tls), max_message_);
    } else {
        session_ = std::make_shared<StreamSession<false>>(strand_, max_message_);
    }
    net::post(strand_, [session = session_, request = std::move(request), deadline, done = std::move(done)]() mutable {
        session->connect(std::move(request), deadline, std::move(done));
    });
}

// Without a session nothing happens and the handler is never called.
void WebSocket::read(EventHandler on_event) {
    if (!session_) return;
    net::post(strand_, [session = session_, on_event = std::move(on_event)]() mutable {
        session->read(std::move(on_event));
    });
}

void WebSocket::write_text(std::string text, WriteHandler done) {
    if (!session_) {
        // Without a session the write is answered false, on the strand like every other answer.
        net::post(strand_, [done = std::move(done)] { done(false); });
        return;
    }
    net::post(strand_, [session = session_, text = std::move(text), done = std::move(done)]() mutable {
        session->write_text(std::move(text), std::move(done));
    });
}

void WebSocket::close() {
    if (!session_) return;
    net::post(strand_, [session = session_] { session->close(); });
}

}  // namespace platform
