// The one WebSocket session the page may have open, shared by the connect and disconnect commands
// and the session's own read loop.
#pragma once

#include "poisonable.hpp"

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>

namespace quennet {

// The session's cancel signal: dropping the promise without a value signals the session too.
struct ActiveSocket {
    std::uint64_t id = 0;
    std::promise<void> cancel;
};

struct LivePremierSocketState {
    Poisonable<std::optional<ActiveSocket>> active;
    // Written only under the lock of `active`, together with it; read without it as a quick test.
    std::atomic<std::uint64_t> active_id{0};
};

}  // namespace quennet
