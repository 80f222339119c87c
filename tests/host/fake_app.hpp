// A stand-in for the running application: records events and exit requests, runs posted work at once.
#pragma once

#include "platform/app.hpp"
#include "platform/invoke.hpp"
#include "platform/runtime.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FakeApp : public platform::App {
public:
    platform::Managed objects;
    platform::Runtime pool{2};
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

// Collects the one answer of a call; waits for answers that come from a task.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<platform::Reply> replies;

    platform::Resolver resolver() {
        return [this](platform::Reply r) {
            std::lock_guard l(mutex);
            replies.push_back(std::move(r));
            cv.notify_all();
        };
    }
    platform::Reply wait() {
        std::unique_lock l(mutex);
        cv.wait(l, [&] { return !replies.empty(); });
        return replies.front();
    }
};

}  // namespace testing_support
