#include "platform/runtime.hpp"

#include <boost/asio/post.hpp>

namespace platform {

Runtime::Runtime(unsigned threads)
    : io_(std::make_shared<boost::asio::io_context>()), work_(boost::asio::make_work_guard(*io_)) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([io = io_] {
            // A task that throws must not end the process: what it was doing is lost (commands answer
            // their own failures), and the worker goes on with the next one.
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                }
            }
        });
}

Runtime::~Runtime() {
    work_.reset();
    io_->stop();
    for (auto& t : workers_) {
        if (!t.joinable()) continue;
        // The last owner may let go from inside a task; a thread cannot join itself. The rest of that
        // task still uses the context (its timers, strands and sockets), so the worker keeps it until
        // the task has ended.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(*io_, std::move(task)); }

}  // namespace platform
