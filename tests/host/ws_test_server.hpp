// A WebSocket server on 127.0.0.1 for tests, plain or TLS, with certificates made on the spot.
// Each connection runs a script on its own thread with blocking calls; every frame the server
// reads is logged so tests can wait for what the client sent.
#pragma once

#include "test_certificates.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The head of a server's (unmasked) frame that is a whole text message of `length` bytes.
inline std::string text_frame_head(std::uint64_t length) {
    std::string head(1, '\x81');  // final, text
    int bytes = 0;
    if (length < 126) {
        head += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        head += static_cast<char>(126);
        bytes = 2;
    } else {
        head += static_cast<char>(127);
        bytes = 8;
    }
    for (int i = bytes - 1; i >= 0; --i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
    return head;
}

// --- server -----------------------------------------------------------------------------------

struct Frame {
    enum class Kind { text, binary, closed, error };
    Kind kind = Kind::error;
    std::string data;
    websocket::close_code close_code = websocket::close_code::none;  // for closed: the client's code
    std::chrono::steady_clock::time_point at;
};

// One accepted connection, as its script sees it. Every call blocks.
class Peer {
public:
    virtual ~Peer() = default;
    const http::request<http::string_body>& request() const { return request_; }
    virtual void text(const std::string& data) = 0;
    // One frame of a text message; the message ends with the frame marked last. False once the
    // connection is gone.
    virtual bool text_part(const std::string& data, bool last) = 0;
    // Bytes as they are, past the framing: after a frame_head, a frame's payload can come a piece at
    // a time. False once the connection is gone.
    virtual bool raw(const std::string& bytes) = 0;
    virtual void binary(const std::string& data) = 0;
    virtual void ping() = 0;
    virtual void pong() = 0;
    virtual void close() = 0;  // the device's closing handshake (code 1000)
    virtual Frame read() = 0;  // the next frame from the client; closed or error once it ends
    // Ends the TCP connection without a closing handshake.
    void drop() { ::shutdown(fd_, SHUT_RDWR); }

protected:
    friend class WsServer;
    http::request<http::string_body> request_;
    int fd_ = -1;
};

struct ServerOptions {
    std::optional<Credentials> tls;
    bool answer_upgrade = true;  // false: read the request and never answer it
    unsigned refuse_status = 0;  // non-zero: answer the upgrade with this HTTP status
};

inline ServerOptions never_upgrades() {
    ServerOptions o;
    o.answer_upgrade = false;
    return o;
}
inline ServerOptions refuses_upgrade(unsigned status) {
    ServerOptions o;
    o.refuse_status = status;
    return o;
}
inline ServerOptions with_tls(Credentials credentials) {
    ServerOptions o;
    o.tls = std::move(credentials);
    return o;
}

class WsServer {
public:
    using Options = ServerOptions;
    using Script = std::function<void(Peer&)>;

    explicit WsServer(Script script = {}, Options options = {})
        : script_(std::move(script)), options_(std::move(options)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
        if (options_.tls) {
            SSL_CTX_use_certificate(tls_.native_handle(), options_.tls->cert.get());
            SSL_CTX_use_PrivateKey(tls_.native_handle(), options_.tls->key.get());
        }
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~WsServer() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard l(mutex_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        for (int fd : fds_) ::close(fd);
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& scheme = "ws") const { return scheme + "://127.0.0.1:" + std::to_string(port()); }

    // Waits until pred holds over the server's record; false after timeout.
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock l(mutex_);
        return changed_.wait_for(l, timeout, [&] { return pred(*this); });
    }

    // Guarded by the server's mutex; read inside wait() or after it returned.
    std::vector<http::request<http::string_body>> requests;  // one per connection that sent one
    std::vector<std::string> server_names;                     // SNI per TLS handshake that succeeded
    std::vector<Frame> frames;                                 // every frame read, in order
    int accepted = 0;
    int finished = 0;  // connections whose thread is done
    int tls_failures = 0;

    int connections() {
        std::lock_guard l(mutex_);
        return accepted;
    }

    std::vector<std::string> texts() {
        std::lock_guard l(mutex_);
        std::vector<std::string> out;
        for (const auto& f : frames)
            if (f.kind == Frame::Kind::text) out.push_back(f.data);
        return out;
    }

private:
    template <class Stream>
    class StreamPeer final : public Peer {
    public:
        StreamPeer(WsServer& server, websocket::stream<Stream>& ws) : server_(server), ws_(ws) {
            // A client that drops the connection right after its Close frame fails the server's
            // teardown; the frame still arrived.
            ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::close) got_close_ = true;
            });
        }
        void text(const std::string& data) override {
            beast::error_code ec;
            ws_.text(true);
            ws_.write(net::buffer(data), ec);
        }
        bool text_part(const std::string& data, bool last) override {
            beast::error_code ec;
            ws_.text(true);
            ws_.write_some(last, net::buffer(data), ec);
            return !ec;
        }
        bool raw(const std::string& bytes) override {
            beast::error_code ec;
            net::write(ws_.next_layer(), net::buffer(bytes), ec);
            return !ec;
        }
        void binary(const std::string& data) override {
            beast::error_code ec;
            ws_.binary(true);
            ws_.write(net::buffer(data), ec);
        }
        void ping() override {
            beast::error_code ec;
            ws_.ping({}, ec);
        }
        void pong() override {
            beast::error_code ec;
            ws_.pong({}, ec);
        }
        void close() override {
            beast::error_code ec;
            ws_.close(websocket::close_code::normal, ec);
        }
        Frame read() override {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            Frame frame;
            frame.at = std::chrono::steady_clock::now();
            if (ec == websocket::error::closed || (ec && got_close_)) {
                frame.kind = Frame::Kind::closed;
                frame.close_code = static_cast<websocket::close_code>(ws_.reason().code);
            } else if (ec) {
                frame.kind = Frame::Kind::error;
                frame.data = ec.message();
            } else {
                frame.kind = ws_.got_text() ? Frame::Kind::text : Frame::Kind::binary;
                frame.data = beast::buffers_to_string(buffer.data());
            }
            server_.record([&] { server_.frames.push_back(frame); });
            return frame;
        }

    private:
        WsServer& server_;
        websocket::stream<Stream>& ws_;
        bool got_close_ = false;
    };

    template <class F>
    void record(F change) {
        std::lock_guard l(mutex_);
        change();
        changed_.notify_all();
    }

    void accept_loop() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            std::lock_guard l(mutex_);
            ++accepted;
            // A duplicate keeps the descriptor number ours, so a late shutdown never hits a reused one.
            fds_.push_back(::dup(socket.native_handle()));
            int fd = fds_.back();
            changed_.notify_all();
            threads_.emplace_back([this, fd, socket = std::move(socket)]() mutable {
                run_connection(std::move(socket), fd);
                record([&] { ++finished; });
            });
        }
    }

    void run_connection(tcp::socket socket, int fd) {
        if (options_.tls) {
            websocket::stream<net::ssl::stream<tcp::socket>> ws(std::move(socket), tls_);
            beast::error_code ec;
            ws.next_layer().handshake(net::ssl::stream_base::server, ec);
            if (ec) return record([&] { ++tls_failures; });
            const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
            record([&] { server_names.push_back(name ? name : ""); });
            serve(ws, fd);
        } else {
            websocket::stream<tcp::socket> ws(std::move(socket));
            serve(ws, fd);
        }
    }

    template <class Stream>
    void serve(websocket::stream<Stream>& ws, int fd) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        beast::error_code ec;
        http::read(ws.next_layer(), buffer, request, ec);
        if (ec) return;
        record([&] { requests.push_back(request); });
        if (!options_.answer_upgrade) {
            char byte;
            while (!ec) ws.next_layer().read_some(net::buffer(&byte, 1), ec);
            return;
        }
        if (options_.refuse_status != 0) {
            http::response<http::string_body> response{static_cast<http::status>(options_.refuse_status), 11};
            response.set(http::field::connection, "close");
            response.prepare_payload();
            http::write(ws.next_layer(), response, ec);
            return;
        }
        ws.accept(request, ec);
        if (ec) return;
        StreamPeer<Stream> peer(*this, ws);
        peer.request_ = request;
        peer.fd_ = fd;
        if (script_) script_(peer);
        // Whatever the script left unread is still logged until the connection ends.
        for (;;) {
            auto frame = peer.read();
            if (frame.kind == Frame::Kind::closed || frame.kind == Frame::Kind::error) return;
        }
    }

    Script script_;
    Options options_;
    net::io_context io_;
    net::ssl::context tls_{net::ssl::context::tls_server};
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

// A port on 127.0.0.1 that nothing listens on: one the system just handed out and took back.
inline std::uint16_t closed_port() {
    net::io_context io;
    net::ip::tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

}  // namespace testing_support
