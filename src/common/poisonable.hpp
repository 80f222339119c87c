// A mutex-guarded value that marks itself poisoned when a holder leaves by exception, so later
// users can answer a fixed message instead of trusting half-updated state.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace common {

template <class T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Poisonable& owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }

    private:
        Poisonable& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}

    // The guard, or nothing when an earlier holder left by exception.
    std::optional<Guard> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::in_place, *this, std::move(l));
    }

    bool poisoned() const {
        std::lock_guard l(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace common
