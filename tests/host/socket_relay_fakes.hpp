// Fakes for the socket relay's tests: an application that lets a test wait for the relay's events
// and hold its posted work, and a WebSocket client whose every step the test gives.
#pragma once

#include "device/socket_state.hpp"
#include "fake_app.hpp"

#include "network/websocket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <regex>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// How long the fakes wait for what a test expects: far beyond what a passing test needs.
inline constexpr std::chrono::seconds fake_wait_limit{20};

// The fake application, with a way to wait for events.
class EventApp : public FakeApp {
public:
    std::condition_variable changed;
    std::shared_ptr<quennet::LivePremierSocketState> watched;
    std::vector<std::uint64_t> current_at_emit;  // the current session's id as each event went out
    // Each event's session and kind, read once as it went out: a 16 MiB payload parsed anew at every
    // wake of every wait took seconds on a loaded machine, under the sanitizers tens of them.
    struct Heard {
        std::uint64_t id = 0;
        std::string kind;
    };
    std::vector<Heard> heard;
    bool* destroyed = nullptr;

    ~EventApp() override {
        if (destroyed) *destroyed = true;
    }

    void emit(std::string_view event, std::string payload) override {
        EXPECT_EQ(event, "live-premier-socket");
        Heard h = heard_in(payload);
        {
            std::lock_guard l(mutex);
            current_at_emit.push_back(watched ? watched->active_id.load() : 0);
            heard.push_back(std::move(h));
            events.emplace_back(std::string(event), std::move(payload));
        }
        changed.notify_all();
    }

    // The payloads of one session, in the order they were emitted.
    std::vector<std::string> payloads(std::uint64_t id) {
        std::lock_guard l(mutex);
        return payloads_locked(id);
    }

    bool wait_close(std::uint64_t id, std::chrono::milliseconds timeout = fake_wait_limit) {
        std::unique_lock l(mutex);
        return changed.wait_for(l, timeout, [&] {
            for (auto h = heard.rbegin(); h != heard.rend(); ++h)
                if (h->id == id) return h->kind == "close";
            return false;
        });
    }

    bool wait_count(std::uint64_t id, std::size_t n, std::chrono::milliseconds timeout = fake_wait_limit) {
        std::unique_lock l(mutex);
        return changed.wait_for(l, timeout, [&] {
            return static_cast<std::size_t>(std::ranges::count(heard, id, &Heard::id)) >= n;
        });
    }

    // Every payload emitted from index `from` on, raw, once there are `n` in all.
    std::optional<std::vector<std::string>> wait_emitted(std::size_t from, std::size_t n) {
        std::unique_lock l(mutex);
        if (!changed.wait_for(l, fake_wait_limit, [&] { return events.size() >= n; })) return std::nullopt;
        std::vector<std::string> out;
        for (std::size_t i = from; i < events.size(); ++i) out.push_back(events[i].second);
        return out;
    }
    std::size_t emitted() {
        std::lock_guard l(mutex);
        return events.size();
    }

    // A busy user-interface thread: posted work waits until released.
    void hold_posts() {
        std::lock_guard l(held_mutex_);
        holding_ = true;
    }
    void release_posts() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard l(held_mutex_);
            holding_ = false;
            work.swap(held_);
        }
        for (auto& w : work) w();
    }
    void post(std::function<void()> work) override {
        {
            std::lock_guard l(held_mutex_);
            if (holding_) {
                held_.push_back(std::move(work));
                held_changed_.notify_all();
                return;
            }
        }
        work();
    }
    bool wait_held(std::size_t n) {
        std::unique_lock l(held_mutex_);
        return held_changed_.wait_for(l, fake_wait_limit, [&] { return held_.size() >= n; });
    }

private:
    std::mutex held_mutex_;
    std::condition_variable held_changed_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;

    // The session and kind from the payload's head, where the relay writes them ({"socketId":N,
    // "kind":"…",…): parsing the whole of a 16 MiB payload here would hold the relay's strand for
    // seconds under the sanitizers, longer than its silence limit on a loaded machine.
    static Heard heard_in(const std::string& payload) {
        static const std::regex head(R"re(^\{"socketId":(\d+),"kind":"(\w+)")re");
        std::smatch m;
        std::string start = payload.substr(0, 64);
        EXPECT_TRUE(std::regex_search(start, m, head)) << start;
        if (m.empty()) return {};
        return {std::stoull(m[1].str()), m[2].str()};
    }

    std::vector<std::string> payloads_locked(std::uint64_t id) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (heard[i].id == id) out.push_back(events[i].second);
        return out;
    }
};

// A stand-in for the client, shared by the fake the relay owns and the test that drives it. It
// records what the relay asks and answers only when told, on its own strand as the real client does.
struct FakeLine {
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    Strand strand;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<network::WebSocketRequest> request;
    std::chrono::steady_clock::time_point deadline;
    network::WebSocket::ConnectHandler connected;
    network::WebSocket::EventHandler on_event;
    std::vector<std::string> written;
    bool writes_fail = false;
    int closes = 0;
    bool dropped = false;

    explicit FakeLine(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}

    template <class F>
    void change(F f) {
        std::lock_guard l(mutex);
        f();
        changed.notify_all();
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock l(mutex);
        return changed.wait_for(l, fake_wait_limit, pred);
    }

    // The client's answer to the connect, given on the strand; a dropped client gives none.
    void answer(std::expected<void, network::WebSocketError> outcome) {
        boost::asio::post(strand, [this, outcome] {
            network::WebSocket::ConnectHandler done;
            change([&] { done = std::exchange(connected, nullptr); });
            if (done) done(outcome);
        });
    }
    void open() { answer({}); }
    // Returns once everything posted to the strand before it has run.
    bool drain() {
        auto ran = std::make_shared<std::promise<void>>();
        boost::asio::post(strand, [ran] { ran->set_value(); });
        return ran->get_future().wait_for(fake_wait_limit) == std::future_status::ready;
    }
    void fail(network::WebSocketError::Kind kind) { answer(std::unexpected(network::WebSocketError{kind, "fake"})); }

    // One thing received, reported on the strand while the relay reads.
    void receive(network::WebSocketEvent::Kind kind, std::string data = {}) { report({kind, std::move(data)}); }
    // Part of a message still arriving: `size` more of its bytes came, as the client says it.
    void part(std::size_t size) { report({network::WebSocketEvent::Kind::part, {}, size}); }

    void report(network::WebSocketEvent event) {
        boost::asio::post(strand, [this, event = std::move(event)]() mutable {
            network::WebSocket::EventHandler handler;
            change([&] { handler = on_event; });
            if (handler) handler(std::move(event));
        });
    }
};

class FakeSocket final : public network::WebSocket {
public:
    explicit FakeSocket(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    // The handlers stay with the line: one already queued on a real client's strand may still run
    // once after the drop, and the test can play that.
    ~FakeSocket() override {
        line_->change([&] { line_->dropped = true; });
    }
    boost::asio::any_io_executor executor() const override { return line_->strand; }
    void connect(network::WebSocketRequest request, std::chrono::steady_clock::time_point deadline,
                 ConnectHandler done) override {
        line_->change([&] {
            line_->request = std::move(request);
            line_->deadline = deadline;
            line_->connected = std::move(done);
        });
    }
    void read(EventHandler on_event) override { line_->change([&] { line_->on_event = std::move(on_event); }); }
    void write_text(std::string text, WriteHandler done) override {
        bool written = true;
        line_->change([&] {
            line_->written.push_back(std::move(text));
            written = !line_->writes_fail;
        });
        boost::asio::post(line_->strand, [done = std::move(done), written] { done(written); });
    }
    void close() override { line_->change([&] { ++line_->closes; }); }

private:
    std::shared_ptr<FakeLine> line_;
};

}  // namespace testing_support
