#include "platform/runtime.hpp"

#include <boost/asio/post.hpp>

namespace platform {

Runtime::Runtime(unsigned threads) : work_(boost::asio::make_work_guard(io_)) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] {
            // A task that throws must not end the process: what it was doing is lost (commands answer
            // their own failures), and the worker goes on with the next one.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (...) {
                }
            }
        });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (!t.joinable()) continue;
        // The last owner may let go from inside a task; a thread cannot join itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

}  // namespace platform
