// The page's one device socket: opened by the host with the login cookies and a matching Origin,
// kept alive, watched for silence, and relayed to the page as "live-premier-socket" events.
#pragma once

#include "device/cancel_signal.hpp"
#include "device/session.hpp"
#include "device/socket_state.hpp"

#include "network/cookie_jar.hpp"
#include "network/websocket.hpp"
#include "platform/app.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quennet {

// The relay's clock. Tests shorten it; the program always runs with these values.
struct SocketTimings {
    std::chrono::milliseconds connect_timeout{10'000};    // resolution, TCP, TLS and upgrade together
    std::chrono::milliseconds keep_alive_period{2'500};   // one "0x9" per period
    std::chrono::milliseconds silence_limit{12'000};      // longer than this without a frame ends the session
};

// What one session may hold. Tests lower them; the program always runs with these values.
struct SocketLimits {
    std::size_t max_message = network::default_max_message;  // a longer message from the device ends the session
    // Relayed frames that the user-interface thread has not taken yet, and their bytes: a device that
    // sends faster than the page takes its frames is cut off rather than queued without end.
    std::size_t max_waiting_frames = 1024;
    std::size_t max_waiting_bytes = 64 * 1024 * 1024;
};

using SocketConnectDone = std::function<void(std::expected<void, std::string>)>;

// Opens the client one session talks through, on the given executor. The program's is
// network::make_websocket with the compiled-in roots; tests hand in a stand-in.
using SocketClientFactory =
    std::function<std::shared_ptr<network::WebSocket>(boost::asio::any_io_executor executor, std::size_t max_message)>;
std::shared_ptr<network::WebSocket> open_device_socket(boost::asio::any_io_executor executor, std::size_t max_message);

// What the relay works with: the application its events go to, the one session state it keeps
// current, the client it opens for each session, its clock and its bounds.
struct SocketRelay {
    std::shared_ptr<platform::App> app;
    std::shared_ptr<LivePremierSocketState> state;
    SocketTimings timings{};
    SocketLimits limits{};
    SocketClientFactory open_client = open_device_socket;
};

// Steps up to the handshake request: URL checks, the Origin of the URL's HTTP twin and the jar's
// Cookie for it. Failures are the connect command's texts.
std::expected<network::WebSocketRequest, std::string> prepare_socket_request(const std::string& url,
                                                                              const network::CookieJar* cookies);

// Replaces the current session by a new one with socket_id and starts opening it; returns at once,
// without waiting for the device. done runs once: at once for a connect refused before anything
// changed, else on the session's strand when the socket is open (after its "open" event), cancelled,
// refused by the device or out of time.
void live_premier_socket_connect(const SocketRelay& relay, const std::string& url, std::uint64_t socket_id,
                                 const LivePremierSession& session, SocketConnectDone done);

// Ends the current session when its id is socket_id; any other id changes nothing.
std::expected<void, std::string> live_premier_socket_disconnect(std::uint64_t socket_id,
                                                                LivePremierSocketState& state);

// Emits one "live-premier-socket" event; a failure to emit is ignored.
void emit_socket_event(platform::App& app, std::uint64_t socket_id, std::string_view kind,
                       std::optional<std::string> data, std::optional<std::string> message);

// Forgets the current session only if it has this id and is the session listening on `session`
// (so an ending session never clears a newer one that reuses its id).
void clear_if_current(LivePremierSocketState& state, std::uint64_t id, const CancelReceiver& session);

}  // namespace quennet
