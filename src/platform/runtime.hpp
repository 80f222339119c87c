// The asynchronous runtime: a Boost.Asio io_context run by a pool of worker threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

class Runtime {
public:
    explicit Runtime(unsigned threads);
    // Stops the pool and joins the workers. Let go from inside one of its own tasks, it cannot join
    // that worker: the worker finishes its task and then ends the context it still holds.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a task on a worker and leaves it to run; nobody waits for it. An exception that leaves a
    // task is dropped: the worker carries on.
    void spawn(std::function<void()> task);
    boost::asio::io_context& context() { return *io_; }

private:
    std::shared_ptr<boost::asio::io_context> io_;  // shared with the workers
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace platform
