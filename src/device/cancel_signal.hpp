// A one-shot signal that carries no value. The sender signals by sending or by being dropped, so a
// session whose entry is thrown away ends just as one that is told to stop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quennet {

namespace detail {
struct CancelShared {
    std::mutex mutex;
    bool signalled = false;
    std::function<void()> listener;

    void signal() {
        std::function<void()> listener_now;
        {
            std::lock_guard l(mutex);
            if (signalled) return;
            signalled = true;
            listener_now = std::move(listener);
            listener = nullptr;
        }
        if (listener_now) listener_now();
    }
};
}  // namespace detail

class CancelReceiver;

class CancelSender {
public:
    explicit CancelSender(std::shared_ptr<detail::CancelShared> shared) : shared_(std::move(shared)) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept {
        if (this != &other) {
            send();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~CancelSender() { send(); }

    // Signals the receiver; a second send, or one after the receiver is gone, does nothing.
    void send() {
        if (auto shared = std::exchange(shared_, nullptr)) shared->signal();
    }

    // True when this sender signals that receiver: tells apart sessions that share an id.
    bool pairs_with(const CancelReceiver& receiver) const;

private:
    std::shared_ptr<detail::CancelShared> shared_;
};

class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<detail::CancelShared> shared) : shared_(std::move(shared)) {}

    bool signalled() const {
        std::lock_guard l(shared_->mutex);
        return shared_->signalled;
    }

    // Runs listener once when the signal comes (at once, on this thread, if it already came; else on
    // the signalling thread). A later call replaces a listener that has not run yet.
    void on_signal(std::function<void()> listener) {
        {
            std::lock_guard l(shared_->mutex);
            if (!shared_->signalled) {
                shared_->listener = std::move(listener);
                return;
            }
        }
        listener();
    }

private:
    friend class CancelSender;
    std::shared_ptr<detail::CancelShared> shared_;
};

inline bool CancelSender::pairs_with(const CancelReceiver& receiver) const {
    return shared_ != nullptr && shared_ == receiver.shared_;
}

inline std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
    auto shared = std::make_shared<detail::CancelShared>();
    return {CancelSender(shared), CancelReceiver(shared)};
}

}  // namespace quennet
