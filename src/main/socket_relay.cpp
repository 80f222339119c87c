#include "socket_relay.hpp"

#include "platform/runtime.hpp"
#include "platform/url.hpp"
#include "platform/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>

namespace quennet {
namespace {

constexpr const char* invalid_session = "Ondrel rejected an invalid LivePremier socket session.";
constexpr const char* invalid_address = "Ondrel rejected an invalid LivePremier socket address.";
constexpr const char* not_websocket = "The LivePremier socket address must use WS or WSS.";
constexpr const char* socket_session_error = "Ondrel could not prepare the LivePremier socket session.";
constexpr const char* request_error = "Ondrel could not prepare the LivePremier socket request.";
constexpr const char* origin_error = "Ondrel could not prepare the LivePremier socket origin.";
constexpr const char* replace_error = "Ondrel could not replace the LivePremier socket session.";
constexpr const char* close_error = "Ondrel could not close the LivePremier socket session.";
constexpr const char* cancelled = "The LivePremier socket connection was cancelled.";
constexpr const char* timed_out = "LivePremier did not open its socket before the connection timed out.";
constexpr const char* open_failed = "Ondrel could not open the authenticated LivePremier socket.";
constexpr const char* stopped_responding = "The LivePremier socket stopped responding.";
constexpr const char* disconnected = "The LivePremier socket disconnected.";

constexpr std::string_view event_name = "live-premier-socket";
constexpr std::string_view keep_alive = "0x9";

// A copy of a ws or wss URL with the matching HTTP scheme, checked by parsing its text again.
std::expected<platform::Url, std::string> http_twin(const platform::Url& url) {
    std::string text = platform::href(url);
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::unexpected("no scheme");
    std::string scheme = url.scheme == "wss" ? "https" : url.scheme == "ws" ? "http" : "";
    if (scheme.empty()) return std::unexpected("not a ws or wss URL");
    auto twin = platform::parse_url(scheme + text.substr(colon));
    if (!twin || !twin->host) return std::unexpected("the twin does not parse");
    return twin;
}

// Relayed frames on their way to the user-interface thread, counted when posted and when taken.
struct Waiting {
    std::atomic<std::size_t> frames{0};
    std::atomic<std::size_t> bytes{0};
};

// One open session: relays what arrives, sends the keep-alive, watches for silence.
class ReadLoop : public std::enable_shared_from_this<ReadLoop> {
public:
    ReadLoop(std::shared_ptr<platform::WebSocket> stream, const std::shared_ptr<platform::App>& app, CancelReceiver cancel,
             std::uint64_t id, const SocketTimings& timings, const SocketLimits& limits)
        : stream_(std::move(stream)),
          app_(app),
          cancel_(std::move(cancel)),
          id_(id),
          timings_(timings),
          limits_(limits),
          tick_(stream_->executor()) {}

    void start() {
        auto now = Clock::now();
        last_frame_ = now;
        next_tick_ = now + timings_.keep_alive_period;
        // The listener holds nothing of the runtime: it may outlive it in the state's entry.
        cancel_.on_signal([weak = weak_from_this()] {
            if (auto self = weak.lock()) boost::asio::post(self->tick_.get_executor(), [self] { self->on_cancel(); });
        });
        // The stream keeps this handler while it reads, and the loop owns the stream: a strong hold here
        // would be a cycle that nothing breaks when the runtime stops under an open session. The pending
        // tick or keep-alive write is what keeps the loop alive until it finishes.
        stream_->read([weak = weak_from_this()](platform::WebSocketEvent event) {
            if (auto self = weak.lock()) self->on_event(std::move(event));
        });
        arm_tick();
    }

private:
    using Clock = std::chrono::steady_clock;

    void arm_tick() {
        // A tick that is already due fires at once, so late ticks are made up rather than skipped.
        tick_.expires_at(next_tick_);
        tick_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->on_tick();
        });
    }

    void on_tick() {
        if (done_) return;
        if (Clock::now() - last_frame_ > timings_.silence_limit) {
            stream_->close();
            return finish(stopped_responding);
        }
        stream_->write_text(std::string(keep_alive), [self = shared_from_this()](bool written) {
            if (self->done_) return;
            if (!written) return self->finish(disconnected);
            self->next_tick_ += self->timings_.keep_alive_period;
            self->arm_tick();
        });
    }

    void on_event(platform::WebSocketEvent event) {
        if (done_) return;
        using Kind = platform::WebSocketEvent::Kind;
        switch (event.kind) {
        case Kind::text:
            last_frame_ = Clock::now();
            relay(std::move(event.data));
            return;
        case Kind::binary:
            last_frame_ = Clock::now();
            if (platform::is_utf8(event.data)) relay(std::move(event.data));
            return;
        case Kind::ping:
        case Kind::pong:
            last_frame_ = Clock::now();
            return;
        case Kind::close:
            return finish(std::nullopt);
        case Kind::error:
            return finish(disconnected);
        }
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

    void on_cancel() {
        if (done_) return;
        stream_->close();
        finish(std::nullopt);
    }

    // The session's end: forget it if it is still current, then its last event, then drop the stream.
    void finish(std::optional<std::string> reason) {
        done_ = true;
        tick_.cancel();
        if (auto app = app_.lock()) {
            if (auto state = app->managed().get<LivePremierSocketState>("socketState", "live_premier_socket_connect"))
                clear_if_current(**state, id_, cancel_);
            // Behind the frames still waiting, so it stays the session's last event.
            app->post([app = app_, id = id_, reason = std::move(reason)]() mutable {
                if (auto live = app.lock()) emit_socket_event(*live, id, "close", std::nullopt, std::move(reason));
            });
        }
        stream_.reset();
    }

    std::shared_ptr<platform::WebSocket> stream_;
    // Not an owner: the application must never end on one of its own runtime's workers.
    std::weak_ptr<platform::App> app_;
    CancelReceiver cancel_;
    std::uint64_t id_;
    SocketTimings timings_;
    SocketLimits limits_;
    boost::asio::steady_timer tick_;
    Clock::time_point next_tick_;
    Clock::time_point last_frame_;
    std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
    bool done_ = false;
};

// One connect, from the swap of the current session to its answer. Every step runs on the stream's
// strand; the first of the outcome, the cancel signal and the deadline answers.
class ConnectAttempt : public std::enable_shared_from_this<ConnectAttempt> {
public:
    ConnectAttempt(std::shared_ptr<platform::WebSocket> stream, const std::shared_ptr<platform::App>& app,
                   CancelReceiver cancel, std::uint64_t id, const SocketTimings& timings, const SocketLimits& limits,
                   SocketConnectDone done)
        : stream_(std::move(stream)),
          app_(app),
          cancel_(std::move(cancel)),
          id_(id),
          timings_(timings),
          limits_(limits),
          done_(std::move(done)),
          deadline_(stream_->executor()) {}

    void start(platform::WebSocketRequest request, std::chrono::steady_clock::time_point deadline) {
        // The pending deadline keeps the attempt until it has answered; the stream and the cancel
        // listener reach it only while it lasts, so nothing holds it in a cycle.
        deadline_.expires_at(deadline);
        deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->fail(timed_out);
        });
        cancel_.on_signal([weak = weak_from_this()] {
            if (auto self = weak.lock()) boost::asio::post(self->deadline_.get_executor(), [self] { self->fail(cancelled); });
        });
        stream_->connect(std::move(request), deadline, [weak = weak_from_this()](auto outcome) {
            auto self = weak.lock();
            if (!self) return;
            if (outcome) return self->opened();
            self->fail(outcome.error().kind == platform::WebSocketError::Kind::timed_out ? timed_out : open_failed);
        });
    }

private:
    void opened() {
        {
            auto app = app_.lock();
            if (answered_ || !app) return fail(open_failed);
            answered_ = true;
            deadline_.cancel();
            emit_socket_event(*app, id_, "open", std::nullopt, std::nullopt);
            socket_read_loop(std::move(stream_), app, std::move(cancel_), id_, timings_, limits_);
        }
        // Let go of the application first: whoever receives the answer may end it at once.
        done_({});
    }

    void fail(const char* message) {
        if (answered_) return;
        answered_ = true;
        deadline_.cancel();
        if (auto app = app_.lock())
            if (auto state = app->managed().get<LivePremierSocketState>("socketState", "live_premier_socket_connect"))
                clear_if_current(**state, id_, cancel_);
        stream_.reset();  // the attempt is abandoned with the stream
        done_(std::unexpected(message));
    }

    std::shared_ptr<platform::WebSocket> stream_;
    std::weak_ptr<platform::App> app_;
    CancelReceiver cancel_;
    std::uint64_t id_;
    SocketTimings timings_;
    SocketLimits limits_;
    SocketConnectDone done_;
    boost::asio::steady_timer deadline_;
    bool answered_ = false;
};

}  // namespace

std::expected<platform::WebSocketRequest, std::string> prepare_socket_request(const std::string& url,
                                                                              const platform::CookieJar* cookies) {
    auto parsed = platform::parse_url(url);
    if (!parsed) return std::unexpected(invalid_address);
    if ((parsed->scheme != "ws" && parsed->scheme != "wss") || !parsed->host || parsed->host->empty())
        return std::unexpected(not_websocket);
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment ||
        parsed->path != "/")
        return std::unexpected(invalid_address);
    auto twin = http_twin(*parsed);
    if (!twin) return std::unexpected(socket_session_error);
    auto request = platform::websocket_request(*parsed);
    if (!request) return std::unexpected(request_error);
    std::string origin = platform::origin(*twin);
    if (!platform::is_header_value(origin)) return std::unexpected(origin_error);
    request->headers.emplace_back("Origin", std::move(origin));
    if (cookies) {
        std::string cookie = cookies->header_for(platform::cookie_url(*parsed));
        if (!cookie.empty()) request->headers.emplace_back("Cookie", std::move(cookie));
    }
    return request;
}

void live_premier_socket_connect(const std::string& url, std::uint64_t socket_id,
                                 const std::shared_ptr<platform::App>& app, const LivePremierSession& session,
                                 LivePremierSocketState& state, SocketConnectDone done, const SocketTimings& timings,
                                 const SocketLimits& limits) {
    if (socket_id == 0) return done(std::unexpected(invalid_session));
    auto request = prepare_socket_request(url, session.cookies.get());
    if (!request) return done(std::unexpected(request.error()));

    auto [sender, receiver] = make_cancel_signal();
    std::optional<ActiveSocket> replaced;
    {
        auto active = state.active.lock();
        if (!active) return done(std::unexpected(replace_error));
        replaced = std::exchange(**active, ActiveSocket{socket_id, std::move(sender)});
        state.active_id.store(socket_id);
    }
    // Signalled after unlocking: the replaced session's listener takes locks of its own.
    if (replaced) replaced->cancel.send();
    replaced.reset();

    auto deadline = std::chrono::steady_clock::now() + timings.connect_timeout;
    auto stream = std::make_shared<platform::WebSocket>(app->runtime().context().get_executor(),
                                                        platform::compiled_in_roots, limits.max_message);
    auto attempt = std::make_shared<ConnectAttempt>(std::move(stream), app, std::move(receiver), socket_id, timings,
                                                    limits, std::move(done));
    attempt->start(std::move(*request), deadline);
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

void socket_read_loop(std::shared_ptr<platform::WebSocket> stream, std::shared_ptr<platform::App> app,
                      CancelReceiver cancel, std::uint64_t socket_id, const SocketTimings& timings,
                      const SocketLimits& limits) {
    auto loop = std::make_shared<ReadLoop>(stream, std::move(app), std::move(cancel), socket_id, timings, limits);
    boost::asio::post(stream->executor(), [loop] { loop->start(); });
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
