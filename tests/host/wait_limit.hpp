// Every wait in the host tests has a limit: a fault that loses an answer fails its test instead of
// stalling the suite until the runner gives up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace testing_support {

// Far beyond the longest any answer here takes when the code is right (a 30 s client time-out).
inline constexpr std::chrono::seconds answer_limit{60};

// The future's value; nothing, and a failure of the test, when it is not ready within the limit.
// Whatever sets the value must not outlive its promise's owner: share the promise with it.
template <class T>
std::optional<T> get_within_limit(std::future<T>& future, std::chrono::milliseconds limit = answer_limit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
        return std::nullopt;
    }
    return future.get();
}

}  // namespace testing_support
