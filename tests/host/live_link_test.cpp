// The live link under load: the page's reads and the device socket share the host's runtime, and
// however many reads wait for a slow device, the socket keeps relaying. Real client, relay and
// command bridge against local servers; the runtime has two workers, far fewer than the reads.
#include "app/command_bridge.hpp"
#include "device/socket_relay.hpp"
#include "fake_app.hpp"
#include "ws_test_server.hpp"

#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Answer;
using testing_support::Peer;
using testing_support::WsServer;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A device whose HTTP answers all wait until the test releases them, as a stalled device's do.
class HeldDevice {
public:
    HeldDevice() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
        acceptor_.listen(net::socket_base::max_listen_connections);
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HeldDevice() {
        net::post(io_, [this] {
            acceptor_.close();
            for (auto& c : connections_) c.stream.close();
        });
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }
    std::size_t requests() const { return requests_.load(); }
    // Answers every request held so far, and from now on every request at once.
    void release() {
        net::post(io_, [this] {
            released_ = true;
            for (auto& c : connections_)
                if (c.waiting) answer(c);
        });
    }

private:
    struct Connection {
        explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        http::response<http::string_body> response;
        bool waiting = false;
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            read(connections_.emplace_back(std::move(socket)));
            accept();
        });
    }
    void read(Connection& c) {
        c.request = {};
        http::async_read(c.stream, c.buffer, c.request, [this, &c](beast::error_code ec, std::size_t) {
            if (ec) return;
            ++requests_;
            c.waiting = true;
            if (released_) answer(c);
        });
    }
    void answer(Connection& c) {
        c.waiting = false;
        c.response = {http::status::ok, 11};
        c.response.body() = R"({"sourceType":"INPUT","sourceId":3})";
        c.response.prepare_payload();
        http::async_write(c.stream, c.response, [this, &c](beast::error_code ec, std::size_t) {
            if (!ec) read(c);
        });
    }

    net::io_context io_;
    tcp::acceptor acceptor_;
    std::list<Connection> connections_;  // touched on the io thread only
    std::atomic<std::size_t> requests_{0};
    bool released_ = false;
    std::thread thread_;
};

// Records the socket events in order.
class EventLog : public testing_support::FakeApp {
public:
    std::condition_variable changed;

    void emit(std::string_view event, std::string payload) override {
        FakeApp::emit(event, std::move(payload));
        changed.notify_all();
    }
    std::vector<json> socket_events() {
        std::lock_guard l(mutex);
        std::vector<json> out;
        for (const auto& [name, payload] : events) out.push_back(json::parse(payload));
        return out;
    }
    bool wait_for(std::function<bool(const std::vector<json>&)> pred, std::chrono::milliseconds limit = 20s) {
        std::unique_lock l(mutex);
        return changed.wait_for(l, limit, [&] {
            std::vector<json> all;
            for (const auto& [name, payload] : events) all.push_back(json::parse(payload));
            return pred(all);
        });
    }
};

std::size_t count_kind(const std::vector<json>& events, const char* kind) {
    return std::count_if(events.begin(), events.end(), [&](const json& e) { return e["kind"] == kind; });
}

TEST(LiveLink, ManySlowReadsInFlightNeverStallTheSocket) {
    constexpr std::size_t reads = 100;  // fifty times the runtime's workers
    constexpr int frames = 30;
    // The real timings scaled down: a keep-alive every 100 ms, closed after 600 ms of silence. The
    // device sends a frame every 40 ms for longer than that limit, while no read is answered.
    constexpr quennet::SocketTimings timings{.connect_timeout = 10'000ms, .keep_alive_period = 100ms,
                                             .silence_limit = 600ms};
    std::atomic<bool> quiet{false};
    WsServer socket_device([&](Peer& peer) {
        for (int seq = 0; !quiet && seq < 500; ++seq) {  // at most 20 s, should the test fail early
            peer.text("{\"channel\":\"DEVICE\",\"seq\":" + std::to_string(seq) + "}");
            std::this_thread::sleep_for(40ms);
        }
    });
    HeldDevice device;

    auto app = std::make_shared<EventLog>();
    auto jar = std::make_shared<network::CookieJar>();
    auto client = network::make_http_client(jar);
    ASSERT_TRUE(client) << client.error();
    app->objects.manage(std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{*client, jar}));
    app->objects.manage(std::make_shared<quennet::LivePremierSocketState>());

    std::vector<Answer> answers(reads);
    for (std::size_t i = 0; i < reads; ++i)
        ASSERT_TRUE(quennet::dispatch_command(platform::Invoke{
            "live_premier_request",
            {{"request", {{"url", device.url("/api/tpp/v1/screens/1/layers/" + std::to_string(i))}, {"method", "GET"}}}},
            nullptr, app, answers[i].resolver()}));
    // Every read reaches the device at once: none waits for a worker.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (device.requests() < reads && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(device.requests(), reads);

    // The socket opens while all of them wait, and relays every frame with none answered.
    auto opened = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto opened_future = opened->get_future();
    quennet::live_premier_socket_connect(
        {.app = app, .state = *app->objects.get<quennet::LivePremierSocketState>("socketState", "test"), .timings = timings},
        socket_device.url(), 1, **app->objects.get<quennet::LivePremierSession>("session", "test"),
        [opened](auto result) { opened->set_value(std::move(result)); });
    auto open = testing_support::get_within_limit(opened_future);
    ASSERT_TRUE(open);
    ASSERT_TRUE(*open) << open->error();
    ASSERT_TRUE(app->wait_for([&](const auto& events) { return count_kind(events, "message") >= frames; }));
    for (auto& answer : answers) EXPECT_TRUE(answer.replies().empty());
    auto events = app->socket_events();
    EXPECT_EQ(count_kind(events, "close"), 0u) << "a false close while the device was talking";
    EXPECT_EQ(events.front()["kind"], "open");

    device.release();
    for (auto& answer : answers) {
        auto reply = answer.wait();
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value["status"], 200);
    }
    quiet = true;
    ASSERT_TRUE(quennet::live_premier_socket_disconnect(1, **app->objects.get<quennet::LivePremierSocketState>("socketState", "test")));
    ASSERT_TRUE(app->wait_for([](const auto& events) { return !events.empty() && events.back()["kind"] == "close"; }));
    EXPECT_TRUE(app->socket_events().back()["message"].is_null());
}

}  // namespace
