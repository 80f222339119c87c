#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

}  // namespace
