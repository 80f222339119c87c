#include "device/socket_relay.hpp"

#include "common/text.hpp"
#include "network/url.hpp"
#include "platform/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>

namespace quennet {
namespace {

// The commands' refusals, given before anything changes.
constexpr const char* invalid_session = "Ondrel rejected an invalid LivePremier socket session.";
constexpr const char* invalid_address = "Ondrel rejected an invalid LivePremier socket address.";
constexpr const char* not_websocket = "The LivePremier socket address must use WS or WSS.";
constexpr const char* socket_session_error = "Ondrel could not prepare the LivePremier socket session.";
constexpr const char* request_error = "Ondrel could not prepare the LivePremier socket request.";
constexpr const char* origin_error = "Ondrel could not prepare the LivePremier socket origin.";
constexpr const char* replace_error = "Ondrel could not replace the LivePremier socket session.";
constexpr const char* close_error = "Ondrel could not close the LivePremier socket session.";

constexpr std::string_view event_name = "live-premier-socket";
constexpr std::string_view keep_alive = "0x9";
// How much of a message still arriving counts as the device speaking: a large message over a slow
// link is no silence, while a trickle of bytes that never finishes a message is.
constexpr std::size_t message_progress = 64 * 1024;

using Clock = std::chrono::steady_clock;

// A copy of a ws or wss URL with the matching HTTP scheme, checked by parsing its text again.
std::expected<network::Url, std::string> http_twin(const network::Url& url) {
    std::string text = network::href(url);
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::unexpected("no scheme");
    std::string scheme = url.scheme == "wss" ? "https" : url.scheme == "ws" ? "http" : "";
    if (scheme.empty()) return std::unexpected("not a ws or wss URL");
    auto twin = network::parse_url(scheme + text.substr(colon));
    if (!twin || !twin->host) return std::unexpected("the twin does not parse");
    return twin;
}

// Relayed frames on their way to the user-interface thread, counted when posted and when taken.
struct Waiting {
    std::atomic<std::size_t> frames{0};
    std::atomic<std::size_t> bytes{0};
};

// How a connect is answered when the socket does not open, and how an open session ends.
constexpr const char* cancelled = "The LivePremier socket connection was cancelled.";
constexpr const char* timed_out = "LivePremier did not open its socket before the connection timed out.";
constexpr const char* open_failed = "Ondrel could not open the authenticated LivePremier socket.";
constexpr const char* stopped_responding = "The LivePremier socket stopped responding.";
constexpr const char* disconnected = "The LivePremier socket disconnected.";

// One session, from the swap of the current session to its last event, in the shape of the client
// under it: one handler per step, every one on the stream's strand. Connecting, the first of the
// client's outcome, the cancel signal and the deadline answers. Open, it relays what arrives, sends
// the keep-alive and watches for silence, until the device closes, the connection fails, the page
// cancels, or the device floods the page or falls silent.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(const SocketRelay& relay, std::shared_ptr<network::WebSocket> stream, CancelReceiver cancel,
                  std::uint64_t id, SocketConnectDone answer)
        : stream_(std::move(stream)),
          app_(relay.app),
          state_(relay.state),
          cancel_(std::move(cancel)),
          id_(id),
          timings_(relay.timings),
          limits_(relay.limits),
          answer_(std::move(answer)),
          timer_(stream_->executor()) {}

    boost::asio::any_io_executor executor() { return timer_.get_executor(); }

    void start(network::WebSocketRequest request, Clock::time_point deadline) {
        // The session's one timer holds it: first the deadline, then the keep-alive ticks. The stream
        // and the cancel listener reach it only while it lasts, so nothing holds it in a cycle that
        // nothing would break when the runtime stops under it. The listener holds nothing of the
        // runtime: it may outlive it in the state's entry.
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->fail(timed_out);
        });
        cancel_.on_signal([weak = weak_from_this()] {
            if (auto self = weak.lock()) boost::asio::post(self->executor(), [self] { self->on_cancel(); });
        });
        stream_->connect(std::move(request), deadline, [weak = weak_from_this()](auto outcome) {
            if (auto self = weak.lock()) self->on_connect(std::move(outcome));
        });
    }

private:
    enum class Phase { connecting, open, ended };

    void on_connect(std::expected<void, network::WebSocketError> outcome) {
        if (!outcome)
            return fail(outcome.error().kind == network::WebSocketError::Kind::timed_out ? timed_out : open_failed);
        {
            auto app = app_.lock();
            if (phase_ != Phase::connecting || !app) return fail(open_failed);
            phase_ = Phase::open;
            emit_socket_event(*app, id_, "open", std::nullopt, std::nullopt);
            socket_read_loop();
        }
        // Let go of the application first: whoever receives the answer may end it at once.
        std::exchange(answer_, nullptr)({});
    }

    // The connect's failure: the attempt is abandoned with the stream.
    void fail(const char* message) {
        if (phase_ != Phase::connecting) return;
        phase_ = Phase::ended;
        timer_.cancel();
        forget();
        stream_.reset();
        std::exchange(answer_, nullptr)(std::unexpected(message));
    }

    void on_cancel() {
        switch (phase_) {
        case Phase::connecting:
            return fail(cancelled);
        case Phase::open:
            stream_->close();
            return finish(std::nullopt);
        case Phase::ended:
            return;
        }
    }

    void socket_read_loop() {
        auto now = Clock::now();
        last_heard_ = now;
        next_tick_ = now + timings_.keep_alive_period;
        // The stream keeps this handler while it reads, and the session owns the stream: a strong hold
        // here would be a cycle. The pending tick or keep-alive write keeps the session until it ends.
        stream_->read([weak = weak_from_this()](network::WebSocketEvent event) {
            if (auto self = weak.lock()) self->on_event(std::move(event));
        });
        arm_tick();
    }

    void arm_tick() {
        // A tick that is already due fires at once, so late ticks are made up rather than skipped.
        timer_.expires_at(next_tick_);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->on_tick();
        });
    }

    void on_tick() {
        if (phase_ != Phase::open) return;
        if (Clock::now() - last_heard_ > timings_.silence_limit) {
            stream_->close();
            return finish(stopped_responding);
        }
        stream_->write_text(std::string(keep_alive), [self = shared_from_this()](bool written) {
            if (self->phase_ != Phase::open) return;
            if (!written) return self->finish(disconnected);
            self->next_tick_ += self->timings_.keep_alive_period;
            self->arm_tick();
        });
    }

    void on_event(network::WebSocketEvent event) {
        if (phase_ != Phase::open) return;
        using Kind = network::WebSocketEvent::Kind;
        switch (event.kind) {
        case Kind::text:
            heard();
            relay(std::move(event.data));
            return;
        case Kind::binary:
            heard();
            if (text::is_utf8(event.data)) relay(std::move(event.data));
            return;
        case Kind::ping:
        case Kind::pong:
            heard();
            return;
        case Kind::part:
            arriving_ += event.size;
            if (arriving_ >= message_progress) heard();
            return;
        case Kind::close:
            return finish(std::nullopt);
        case Kind::error:
            return finish(disconnected);
        }
    }

    // The silence count restarts with every frame, and with every message_progress bytes of a message
    // still arriving.
    void heard() {
        last_heard_ = Clock::now();
        arriving_ = 0;
    }

    // Each frame goes to the user-interface thread in order, behind those still waiting there. Past the
    // bound the device is sending faster than the page takes its frames: the session ends, and the
    // page's reconnect and full read bring it back in step.
    void relay(std::string data) {
        auto app = app_.lock();
        if (!app) return;
        if (waiting_->frames >= limits_.max_waiting_frames ||
            waiting_->bytes + data.size() > limits_.max_waiting_bytes) {
            stream_->close();
            return finish(disconnected);
        }
        std::size_t size = data.size();
        ++waiting_->frames;
        waiting_->bytes += size;
        app->post([app = app_, waiting = waiting_, id = id_, data = std::move(data), size]() mutable {
            if (auto live = app.lock()) emit_socket_event(*live, id, "message", std::move(data), std::nullopt);
            --waiting->frames;
            waiting->bytes -= size;
        });
    }

    // The open session's end: forget it if it is still current, then its last event, then drop the stream.
    void finish(std::optional<std::string> reason) {
        phase_ = Phase::ended;
        timer_.cancel();
        forget();
        if (auto app = app_.lock()) {
            // Behind the frames still waiting, so it stays the session's last event.
            app->post([app = app_, id = id_, reason = std::move(reason)]() mutable {
                if (auto live = app.lock()) emit_socket_event(*live, id, "close", std::nullopt, std::move(reason));
            });
        }
        stream_.reset();
    }

    void forget() {
        if (auto state = state_.lock()) clear_if_current(*state, id_, cancel_);
    }

    std::shared_ptr<network::WebSocket> stream_;
    // Not owners: the application must never end on one of its own runtime's workers, and the state
    // may end before the session's last handler has run.
    std::weak_ptr<platform::App> app_;
    std::weak_ptr<LivePremierSocketState> state_;
    CancelReceiver cancel_;
    std::uint64_t id_;
    SocketTimings timings_;
    SocketLimits limits_;
    SocketConnectDone answer_;
    boost::asio::steady_timer timer_;
    Phase phase_ = Phase::connecting;
    Clock::time_point next_tick_;
    Clock::time_point last_heard_;   // the device's last frame, or its last progress on a message
    std::size_t arriving_ = 0;       // bytes of a message still arriving since then
    std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
};

}  // namespace

std::expected<network::WebSocketRequest, std::string> prepare_socket_request(const std::string& url,
                                                                              const network::CookieJar* cookies) {
    auto parsed = network::parse_url(url);
    if (!parsed) return std::unexpected(invalid_address);
    if ((parsed->scheme != "ws" && parsed->scheme != "wss") || !parsed->host || parsed->host->empty())
        return std::unexpected(not_websocket);
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment ||
        parsed->path != "/")
        return std::unexpected(invalid_address);
    auto twin = http_twin(*parsed);
    if (!twin) return std::unexpected(socket_session_error);
    auto request = network::websocket_request(*parsed);
    if (!request) return std::unexpected(request_error);
    std::string origin = network::origin(*twin);
    if (!text::is_header_value(origin)) return std::unexpected(origin_error);
    request->headers.emplace_back("Origin", std::move(origin));
    if (cookies) {
        std::string cookie = cookies->header_for(network::cookie_url(*parsed));
        if (!cookie.empty()) request->headers.emplace_back("Cookie", std::move(cookie));
    }
    return request;
}

std::shared_ptr<network::WebSocket> open_device_socket(boost::asio::any_io_executor executor, std::size_t max_message) {
    return network::make_websocket(std::move(executor), network::compiled_in_roots, max_message);
}

void live_premier_socket_connect(const SocketRelay& relay, const std::string& url, std::uint64_t socket_id,
                                 const LivePremierSession& session, SocketConnectDone done) {
    if (socket_id == 0) return done(std::unexpected(invalid_session));
    auto request = prepare_socket_request(url, session.cookies.get());
    if (!request) return done(std::unexpected(request.error()));

    auto [sender, receiver] = make_cancel_signal();
    std::optional<ActiveSocket> replaced;
    {
        auto active = relay.state->active.lock();
        if (!active) return done(std::unexpected(replace_error));
        replaced = std::exchange(**active, ActiveSocket{socket_id, std::move(sender)});
        relay.state->active_id.store(socket_id);
    }
    // Signalled after unlocking: the replaced session's listener takes locks of its own.
    if (replaced) replaced->cancel.send();
    replaced.reset();

    auto deadline = Clock::now() + relay.timings.connect_timeout;
    auto stream = relay.open_client(relay.app->runtime().context().get_executor(), relay.limits.max_message);
    auto live = std::make_shared<SocketSession>(relay, std::move(stream), std::move(receiver), socket_id, std::move(done));
    // Every step of the session runs on the stream's strand, its start included.
    boost::asio::post(live->executor(), [live, request = std::move(*request), deadline]() mutable {
        live->start(std::move(request), deadline);
    });
}

std::expected<void, std::string> live_premier_socket_disconnect(std::uint64_t socket_id,
                                                                LivePremierSocketState& state) {
    std::optional<ActiveSocket> taken;
    {
        auto active = state.active.lock();
        if (!active) return std::unexpected(close_error);
        auto& entry = **active;
        if (entry && entry->id == socket_id) {
            taken = std::move(entry);
            entry.reset();
            state.active_id.store(0);
        }
    }
    if (taken) taken->cancel.send();
    return {};
}

void emit_socket_event(platform::App& app, std::uint64_t socket_id, std::string_view kind,
                       std::optional<std::string> data, std::optional<std::string> message) {
    try {
        nlohmann::ordered_json payload;
        payload["socketId"] = socket_id;
        payload["kind"] = std::string(kind);
        payload["data"] = data ? nlohmann::ordered_json(std::move(*data)) : nlohmann::ordered_json(nullptr);
        payload["message"] = message ? nlohmann::ordered_json(std::move(*message)) : nlohmann::ordered_json(nullptr);
        app.emit(event_name, payload.dump());
    } catch (...) {
        // Nothing is retried or reported.
    }
}

void clear_if_current(LivePremierSocketState& state, std::uint64_t id, const CancelReceiver& session) {
    if (state.active_id.load() != id) return;
    std::optional<ActiveSocket> taken;
    {
        auto active = state.active.lock();
        if (!active) return;
        auto& entry = **active;
        if (entry && entry->id == id && entry->cancel.pairs_with(session)) {
            taken = std::move(entry);
            entry.reset();
            state.active_id.store(0);
        }
    }
    // Dropped unlocked: dropping the entry signals its session, whose listener takes its own locks.
}

}  // namespace quennet
