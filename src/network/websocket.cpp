#include "network/websocket.hpp"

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

#include <algorithm>
#include <type_traits>

namespace network {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

bool is_request_text(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// The host as a resolver or a certificate check wants it: IPv6 without its brackets.
std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    net::ip::make_address(bare_host(host), ec);
    return !ec;
}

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
    if (!is_request_text(request.target)) return std::unexpected("the URL's path cannot go into a request line");
    return request;
}

std::string handshake_host(const WebSocketRequest& request) {
    bool default_port = request.port == (request.secure ? 443 : 80);
    return default_port ? request.host : request.host + ":" + std::to_string(request.port);
}

namespace {

// What the owning client reaches of its connection, always on the strand. The connection lives as
// long as an operation of its own is pending, so dropping the client aborts it rather than freeing it.
class Link {
public:
    virtual ~Link() = default;
    virtual void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                         WebSocket::ConnectHandler done) = 0;
    virtual void read(WebSocket::EventHandler on_event) = 0;
    virtual void write_text(std::string text, WebSocket::WriteHandler done) = 0;
    virtual void close() = 0;
    virtual void abort() = 0;
};

// One connection, in the shape of Beast's asynchronous client: each step is a handler that starts
// the next (resolve, TCP connect, TLS handshake for wss, upgrade, then the read loop; close), every
// one on the strand and holding the connection while it is pending.
template <bool Tls>
class Connection final : public Link, public std::enable_shared_from_this<Connection<Tls>> {
    using Transport = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    Connection(net::any_io_executor strand, std::shared_ptr<ssl::context> tls, std::size_t max_message)
        : tls_(std::move(tls)), ws_(make_stream(strand, tls_.get())), resolver_(strand), resolve_limit_(strand) {
        ws_.read_message_max(max_message);
    }

    void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                 WebSocket::ConnectHandler done) override {
        request_ = std::move(request);
        deadline_ = deadline;
        connected_ = std::move(done);
        // Name resolution comes before there is a socket to hold the attempt's deadline, so it alone
        // is timed apart.
        resolve_limit_.expires_at(deadline);
        resolve_limit_.async_wait([self = self()](error_code ec) {
            if (!ec) self->fail(WebSocketError::Kind::timed_out, "name resolution: timed out");
        });
        resolver_.async_resolve(bare_host(request_.host), std::to_string(request_.port),
                                beast::bind_front_handler(&Connection::on_resolve, self()));
    }

    void read(WebSocket::EventHandler on_event) override {
        if (aborted_) return;
        if (!ws_.is_open()) return on_event({WebSocketEvent::Kind::error, "the connection is not open"});
        on_event_ = std::move(on_event);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            on_control(kind, std::string(payload));
        });
        read_next();
    }

    void write_text(std::string text, WebSocket::WriteHandler done) override {
        if (aborted_ || !ws_.is_open() || writing_) {
            if (!aborted_) done(false);
            return;
        }
        writing_ = true;
        outgoing_ = std::move(text);
        ws_.text(true);
        ws_.async_write(net::buffer(outgoing_), [self = self(), done = std::move(done)](error_code ec, std::size_t) {
            self->writing_ = false;
            if (!self->aborted_) done(!ec);
        });
    }

    void close() override {
        if (aborted_ || closing_ || !ws_.is_open()) return;
        closing_ = true;
        ws_.async_close(websocket::close_reason(websocket::close_code::none),
                        beast::bind_front_handler(&Connection::on_close, self()));
    }

    void abort() override {
        if (aborted_) return;
        aborted_ = true;
        connected_ = nullptr;
        on_event_ = nullptr;
        drop();
    }

private:
    static websocket::stream<Transport> make_stream(const net::any_io_executor& strand, ssl::context* tls) {
        if constexpr (Tls)
            return websocket::stream<Transport>(strand, *tls);
        else
            return websocket::stream<Transport>(strand);
    }

    std::shared_ptr<Connection> self() { return this->shared_from_this(); }

    // Stops whatever is pending: its handler runs with an error and finds nobody waiting.
    void drop() {
        resolve_limit_.cancel();
        resolver_.cancel();
        beast::get_lowest_layer(ws_).close();
    }

    void answer(std::expected<void, WebSocketError> outcome) {
        auto done = std::move(connected_);
        connected_ = nullptr;
        done(std::move(outcome));
    }

    void fail(WebSocketError::Kind kind, std::string detail) {
        if (!connected_) return;
        drop();
        answer(std::unexpected(WebSocketError{kind, std::move(detail)}));
    }

    // A step's failure; the stream reports its own expired time limit as a timeout.
    void fail(const char* step, error_code ec) {
        auto kind = ec == beast::error::timeout ? WebSocketError::Kind::timed_out : WebSocketError::Kind::failed;
        fail(kind, std::string(step) + ": " + ec.message());
    }

    void on_resolve(error_code ec, tcp::resolver::results_type results) {
        resolve_limit_.cancel();
        if (!connected_) return;
        if (ec) return fail("name resolution", ec);
        // The TCP stream holds the attempt's deadline over the TCP connect and the TLS handshake.
        beast::get_lowest_layer(ws_).expires_at(deadline_);
        beast::get_lowest_layer(ws_).async_connect(results, beast::bind_front_handler(&Connection::on_connect, self()));
    }

    void on_connect(error_code ec, const tcp::endpoint&) {
        if (!connected_) return;
        if (ec) return fail("TCP connection", ec);
        if constexpr (Tls) {
            if (!expect_peer_name())
                return fail(WebSocketError::Kind::failed, "TLS: cannot set the expected host");
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             beast::bind_front_handler(&Connection::on_ssl_handshake, self()));
        } else {
            handshake();
        }
    }

    // The certificate must name the request's host (or address), and the server is told the name.
    bool expect_peer_name()
        requires Tls
    {
        SSL* ssl = ws_.next_layer().native_handle();
        std::string host = bare_host(request_.host);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (is_ip_literal(request_.host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
               SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }

    void on_ssl_handshake(error_code ec) {
        if (!connected_) return;
        if (ec) return fail("TLS handshake", ec);
        handshake();
    }

    void handshake() {
        // The WebSocket stream times its own handshakes, and the TCP stream's limit must not run
        // beside it: what is left of the attempt's deadline bounds the upgrade.
        beast::get_lowest_layer(ws_).expires_never();
        auto limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
        limits.handshake_timeout = std::max(deadline_ - std::chrono::steady_clock::now(),
                                            std::chrono::steady_clock::duration::zero());
        ws_.set_option(limits);
        auto headers = request_.headers;
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        ws_.async_handshake(handshake_host(request_), request_.target,
                            beast::bind_front_handler(&Connection::on_handshake, self()));
    }

    void on_handshake(error_code ec) {
        if (!connected_) return;
        if (ec) return fail("WebSocket upgrade", ec);
        // Open: the attempt's deadline is spent; a closing handshake gets the suggested client limit.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        answer({});
    }

    // A message is read a part at a time, and each part's size is reported, so a large one that is
    // still arriving is told apart from a peer that says nothing or next to nothing.
    void read_next() {
        ws_.async_read_some(incoming_, read_part, beast::bind_front_handler(&Connection::on_read, self()));
    }

    void on_read(error_code ec, std::size_t received) {
        if (!on_event_) return;
        if (ec == websocket::error::closed) return finish({WebSocketEvent::Kind::close, ws_.reason().reason.c_str()});
        if (ec) return finish({WebSocketEvent::Kind::error, ec.message()});
        if (!ws_.is_message_done()) {
            on_event_({WebSocketEvent::Kind::part, {}, received});
            if (on_event_) read_next();
            return;
        }
        auto kind = ws_.got_text() ? WebSocketEvent::Kind::text : WebSocketEvent::Kind::binary;
        std::string data = beast::buffers_to_string(incoming_.data());
        incoming_.consume(incoming_.size());
        on_event_({kind, std::move(data)});
        if (on_event_) read_next();
    }

    void on_control(websocket::frame_type kind, std::string payload) {
        if (!on_event_) return;
        switch (kind) {
        case websocket::frame_type::ping:
            return on_event_({WebSocketEvent::Kind::ping, std::move(payload)});
        case websocket::frame_type::pong:
            return on_event_({WebSocketEvent::Kind::pong, std::move(payload)});
        case websocket::frame_type::close:
            // Reported at once: the stream's own close answer and teardown need not be awaited.
            return finish({WebSocketEvent::Kind::close, std::move(payload)});
        }
    }

    // Only the Close frame matters: the owner drops the connection without awaiting the answer.
    void on_close(error_code) {}

    // Hands over the last event; nothing is reported after it.
    void finish(WebSocketEvent event) {
        auto on_event = std::move(on_event_);
        on_event_ = nullptr;
        on_event(std::move(event));
    }

    static constexpr std::size_t read_part = 64 * 1024;

    std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Transport> ws_;
    tcp::resolver resolver_;
    net::steady_timer resolve_limit_;
    WebSocketRequest request_;
    std::chrono::steady_clock::time_point deadline_;
    WebSocket::ConnectHandler connected_;
    WebSocket::EventHandler on_event_;
    beast::flat_buffer incoming_;
    std::string outgoing_;
    bool writing_ = false;
    bool closing_ = false;
    bool aborted_ = false;
};

// The owner of one connection: every call is carried to the strand, and letting go aborts it.
class BeastWebSocket final : public WebSocket {
public:
    BeastWebSocket(net::any_io_executor executor, std::string_view trusted_roots, std::size_t max_message)
        : strand_(net::make_strand(std::move(executor))), roots_(trusted_roots), max_message_(max_message) {}

    ~BeastWebSocket() override {
        if (link_) net::post(strand_, [link = std::move(link_)] { link->abort(); });
    }

    net::any_io_executor executor() const override { return strand_; }

    void connect(WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                 ConnectHandler done) override {
        if (link_) return refuse(std::move(done), "already connecting");
        if (request.secure) {
            auto tls = make_tls_context(roots_);
            if (!tls) return refuse(std::move(done), tls.error());
            link_ = std::make_shared<Connection<true>>(strand_, std::move(*tls), max_message_);
        } else {
            link_ = std::make_shared<Connection<false>>(strand_, nullptr, max_message_);
        }
        net::post(strand_, [link = link_, request = std::move(request), deadline, done = std::move(done)]() mutable {
            link->connect(std::move(request), deadline, std::move(done));
        });
    }

    void read(EventHandler on_event) override {
        if (!link_) return;
        net::post(strand_, [link = link_, on_event = std::move(on_event)]() mutable { link->read(std::move(on_event)); });
    }

    void write_text(std::string text, WriteHandler done) override {
        if (!link_) {
            net::post(strand_, [done = std::move(done)] { done(false); });
            return;
        }
        net::post(strand_, [link = link_, text = std::move(text), done = std::move(done)]() mutable {
            link->write_text(std::move(text), std::move(done));
        });
    }

    void close() override {
        if (!link_) return;
        net::post(strand_, [link = link_] { link->close(); });
    }

private:
    void refuse(ConnectHandler done, std::string detail) {
        net::post(strand_, [done = std::move(done), detail = std::move(detail)] {
            done(std::unexpected(WebSocketError{WebSocketError::Kind::failed, detail}));
        });
    }

    net::any_io_executor strand_;
    std::string roots_;
    std::size_t max_message_;
    std::shared_ptr<Link> link_;
};

}  // namespace

std::shared_ptr<WebSocket> make_websocket(net::any_io_executor executor, std::string_view trusted_roots,
                                          std::size_t max_message) {
    return std::make_shared<BeastWebSocket>(std::move(executor), trusted_roots, max_message);
}

}  // namespace network
