// A stand-in for the running application: records events and exit requests, runs posted work at once.
#pragma once

#include "platform/app.hpp"
#include "platform/invoke.hpp"
#include "platform/runtime.hpp"
#include "wait_limit.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FakeApp : public platform::App {
public:
    explicit FakeApp(unsigned workers = 2) : pool(workers) {}

    platform::Managed objects;
    platform::Runtime pool;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<int> exits;
    bool exit_delivers = true;

    void emit(std::string_view event, std::string payload) override {
        std::lock_guard l(mutex);
        events.emplace_back(std::string(event), std::move(payload));
    }
    bool exit(int code) override {
        std::lock_guard l(mutex);
        exits.push_back(code);
        return exit_delivers;
    }
    void post(std::function<void()> work) override { work(); }
    platform::Runtime& runtime() override { return pool; }
    const platform::Managed& managed() const override { return objects; }
};

// Collects the answers of a call; waits, within the limit, for answers that come from a task. What
// it collects is shared with the resolvers, so an answer that comes after a failed wait does no harm.
class Answer {
public:
    platform::Resolver resolver() {
        return [state = state_](platform::Reply r) {
            std::lock_guard l(state->mutex);
            state->replies.push_back(std::move(r));
            state->cv.notify_all();
        };
    }
    // The first answer; a failure of the test, and a failed reply saying so, when none came in time.
    platform::Reply wait(std::chrono::milliseconds limit = answer_limit) {
        std::unique_lock l(state_->mutex);
        if (state_->cv.wait_for(l, limit, [&] { return !state_->replies.empty(); })) return state_->replies.front();
        ADD_FAILURE() << "the call was not answered within " << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                      << " s";
        return {false, "no answer"};
    }
    // Every answer so far.
    std::vector<platform::Reply> replies() const {
        std::lock_guard l(state_->mutex);
        return state_->replies;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<platform::Reply> replies;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
