// The one WebSocket session the page may have open, shared by the connect and disconnect commands
// and the session's own read loop.
#pragma once

#include "common/poisonable.hpp"
#include "device/cancel_signal.hpp"

#include <atomic>
#include <cstdint>
#include <optional>

namespace quennet {

// The current session's entry; dropping it drops `cancel`, which signals the session too.
struct ActiveSocket {
    std::uint64_t id = 0;
    CancelSender cancel;
};

struct LivePremierSocketState {
    common::Poisonable<std::optional<ActiveSocket>> active;
    // Written only under the lock of `active`, together with it; read without it as a quick test.
    std::atomic<std::uint64_t> active_id{0};
};

}  // namespace quennet
