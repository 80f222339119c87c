#include "platform/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>

namespace {

TEST(Runtime, ATaskThatThrowsLeavesItsWorkerRunning) {
    platform::Runtime runtime(1);
    runtime.spawn([] { throw std::bad_alloc(); });
    runtime.spawn([] { throw 42; });
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, LetGoFromItsOwnTaskItsContextOutlivesThatTask) {
    // An application released by its last holder inside a task ends its runtime on that worker.
    auto runtime = std::make_shared<platform::Runtime>(2);
    std::promise<void> go, ended;
    auto start = go.get_future().share();
    runtime->spawn([holder = runtime, start, &ended]() mutable {
        start.wait();
        auto timer = std::make_unique<boost::asio::steady_timer>(holder->context());
        timer->expires_after(std::chrono::hours(1));
        timer->async_wait([](boost::system::error_code) {});
        holder.reset();  // the last owner: the runtime ends here
        timer.reset();   // and the rest of the task still uses its context
        ended.set_value();
    });
    runtime.reset();
    go.set_value();
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
