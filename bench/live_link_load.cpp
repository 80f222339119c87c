// Live-link load benchmark: do device reads hold up the device socket?
//
// Runs the host's real command bridge, HTTP client and socket relay (the libraries of the program's
// build tree) against a local device: its HTTP answers come after 0.7 s, its WebSocket sends one
// DEVICE event every 150 ms and answers each keep-alive. The socket is opened first; then N reads are
// kept in flight (each answer starts the next read, as the page's read passes do) for the window,
// and the largest gap between two relayed socket messages inside the window is reported, with
// whether the session closed on its own. One line per load:
//
//   reads N: largest event gap M ms, socket closed: yes|no
//
//   cmake --build build && cmake -S bench -B build-bench -G Ninja && cmake --build build-bench
//   build-bench/live_link_load [--window-ms 20000] [loads...]   (default loads: 0 50 200 400)
#include "app/command_bridge.hpp"
#include "device/session.hpp"
#include "device/socket_state.hpp"
#include "selftest/smoke.hpp"
#include "widget/widget_state.hpp"

#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"
#include "platform/channel.hpp"
#include "platform/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto answer_delay = 700ms;
constexpr auto frame_period = 150ms;

// --- the device ------------------------------------------------------------------------------

// A layer list or a layer's preset, as the device answers the page's per-screen and per-layer reads.
std::string answer_for(const std::string& target) {
    if (target.ends_with("/layers")) {
        json rows = json::array();
        for (int id = 1; id <= 8; ++id) rows.push_back({{"id", id}, {"capacity", id <= 4 ? 2 : 0}, {"canUseMask", id % 2 == 0}});
        return json{{"content", rows}, {"totalElements", rows.size()}}.dump();
    }
    return json{{"sourceType", "INPUT"}, {"sourceId", 3}, {"status", "OK"}, {"bus", "PROGRAM"}, {"transition", "CUT"}}.dump();
}

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    explicit HttpConnection(tcp::socket socket) : stream_(std::move(socket)), delay_(stream_.get_executor()) {}
    void start() { read(); }

private:
    void read() {
        request_ = {};
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->delay_.expires_after(answer_delay);
            self->delay_.async_wait([self](beast::error_code ec) {
                if (!ec) self->answer();
            });
        });
    }
    void answer() {
        response_ = {http::status::ok, request_.version()};
        response_.set(http::field::content_type, "application/json");
        response_.body() = answer_for(std::string(request_.target()));
        response_.keep_alive(request_.keep_alive());
        response_.prepare_payload();
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec && self->response_.keep_alive()) self->read();
        });
    }

    beast::tcp_stream stream_;
    net::steady_timer delay_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    http::response<http::string_body> response_;
};

class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
public:
    explicit SocketConnection(tcp::socket socket) : ws_(std::move(socket)), tick_(ws_.get_executor()) {}
    void start() {
        ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->tick_.expires_after(frame_period);
            self->arm();
            self->read();
        });
    }

private:
    void arm() {
        tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->ws_.is_open()) return;
            ++self->seq_;
            json event{{"channel", "DEVICE"},
                       {"seq", self->seq_},
                       {"data",
                        {{{"path", {"device", "screenList", "items", "S1", "layerList", "items", "L2", "status", "pp",
                                    "isActive"}},
                          {"operation", "replace"},
                          {"oldValue", self->seq_ % 2 == 0},
                          {"newValue", self->seq_ % 2 == 1}}}}};
            self->send(event.dump());
            self->tick_.expires_at(self->tick_.expiry() + frame_period);
            self->arm();
        });
    }
    void read() {
        ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->tick_.cancel();
                return;
            }
            bool keep_alive = beast::buffers_to_string(self->incoming_.data()) == "0x9";
            self->incoming_.consume(self->incoming_.size());
            if (keep_alive) self->send("0xA");
            self->read();
        });
    }
    void send(std::string text) {
        outgoing_.push_back(std::move(text));
        if (outgoing_.size() == 1) write_next();
    }
    void write_next() {
        ws_.text(true);
        ws_.async_write(net::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->outgoing_.pop_front();
            if (!self->outgoing_.empty()) self->write_next();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer tick_;
    beast::flat_buffer incoming_;
    std::deque<std::string> outgoing_;
    std::uint64_t seq_ = 0;
};

template <class Connection>
class Listener {
public:
    explicit Listener(net::io_context& io) : io_(io), acceptor_(io, {net::ip::make_address("127.0.0.1"), 0}) {
        acceptor_.listen(net::socket_base::max_listen_connections);
        accept();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec) std::make_shared<Connection>(std::move(socket))->start();
            accept();
        });
    }
    net::io_context& io_;
    tcp::acceptor acceptor_;
};

// The device runs on threads of its own, so nothing the host does can slow it down.
class Device {
public:
    Device() : work_(net::make_work_guard(io_)), http_(io_), socket_(io_) {
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Device() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    std::string http_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_.port()) + path;
    }
    std::string socket_url() const { return "ws://127.0.0.1:" + std::to_string(socket_.port()); }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    Listener<HttpConnection> http_;
    Listener<SocketConnection> socket_;
    std::vector<std::thread> threads_;
};

// --- the host ----------------------------------------------------------------------------------

// The application as the GTK backend makes it: a runtime of the same size, and one user-interface
// thread that receives the events and the answers in the order they were posted.
class BenchApp : public platform::App {
public:
    platform::Managed objects;
    platform::Runtime pool{std::max(8u, std::thread::hardware_concurrency() * 2)};

    BenchApp() : ui_([this] { run_ui(); }) {}
    ~BenchApp() override {
        {
            std::lock_guard l(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        ui_.join();
    }

    void emit(std::string_view event, std::string payload) override {
        if (event != "live-premier-socket") return;
        post([this, payload = std::move(payload), at = Clock::now()] {
            auto e = json::parse(payload);
            if (e["kind"] == "message") messages.push_back({e["socketId"].get<std::uint64_t>(), Clock::now()});
            if (e["kind"] == "close") closes.push_back({e["socketId"].get<std::uint64_t>(), Clock::now()});
            if (e["kind"] == "open") opens.push_back({e["socketId"].get<std::uint64_t>(), at});
        });
    }
    bool exit(int) override { return false; }
    void post(std::function<void()> work) override {
        {
            std::lock_guard l(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_all();
    }
    platform::Runtime& runtime() override { return pool; }
    const platform::Managed& managed() const override { return objects; }

    // Runs on the user-interface thread and waits for what it returns.
    template <class F>
    auto on_ui(F f) {
        std::promise<decltype(f())> done;
        auto result = done.get_future();
        post([&] { done.set_value(f()); });
        return result.get();
    }

    struct Stamp {
        std::uint64_t socket_id;
        Clock::time_point at;
    };
    // Touched on the user-interface thread only.
    std::vector<Stamp> messages, closes, opens;

private:
    void run_ui() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock l(mutex_);
                changed_.wait(l, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread ui_;
};

// Keeps `count` reads in flight until stopped; counts what is outstanding. UI-thread state.
struct ReadLoad {
    std::shared_ptr<BenchApp> app;
    const Device* device = nullptr;
    bool running = true;
    int outstanding = 0;
    int answered = 0;
    int failed = 0;
    std::uint64_t next = 0;

    void issue() {
        std::uint64_t n = next++;
        std::string path = "/api/tpp/v1/screens/" + std::to_string(1 + n % 24) + "/layers";
        if (n % 3 != 0) path += "/" + std::to_string(1 + n % 8) + "/presets/program";
        ++outstanding;
        auto self = this;
        auto bench_app = app;
        platform::Resolver resolve = [self, bench_app](platform::Reply reply) {
            bool ok = reply.ok;
            // As the GTK backend does: the envelope is written where the answer comes from.
            auto text = platform::reply_envelope(std::move(reply));
            bench_app->post([self, ok, size = text.size()] { self->on_answer(ok && size > 0); });
        };
        quennet::dispatch_command(platform::Invoke{
            "live_premier_request", json{{"request", {{"url", device->http_url(path)}, {"method", "GET"}}}}, nullptr, app,
            std::move(resolve)});
    }
    void on_answer(bool ok) {
        --outstanding;
        ++answered;
        if (!ok) ++failed;
        if (running) issue();
    }
};

// Waits for one answer of a command, with a limit.
std::optional<platform::Reply> command(const std::shared_ptr<BenchApp>& app, const char* name, json args,
                                       std::chrono::milliseconds limit) {
    auto answer = std::make_shared<std::promise<platform::Reply>>();
    auto future = answer->get_future();
    quennet::dispatch_command(platform::Invoke{name, std::move(args), nullptr, app, [answer](platform::Reply r) {
                                                   answer->set_value(std::move(r));
                                               }});
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

void run_load(const std::shared_ptr<BenchApp>& app, const Device& device, int reads, std::uint64_t socket_id,
              std::chrono::milliseconds window) {
    auto opened = command(app, "live_premier_socket_connect", {{"url", device.socket_url()}, {"socketId", socket_id}}, 15s);
    if (!opened || !opened->ok) {
        std::cout << "reads " << reads << ": the socket did not open ("
                  << (opened ? opened->value.dump() : std::string("no answer")) << ")" << std::endl;
        return;
    }
    ReadLoad load{app, &device};
    Clock::time_point start = app->on_ui([&] {
        for (int i = 0; i < reads; ++i) load.issue();
        return Clock::now();
    });
    std::this_thread::sleep_for(window);
    auto [gap, closed] = app->on_ui([&] {
        load.running = false;
        auto end = Clock::now();
        Clock::duration largest{};
        Clock::time_point last = start;
        bool closed = false;
        for (const auto& m : app->messages) {
            if (m.socket_id != socket_id || m.at < start || m.at > end) continue;
            largest = std::max(largest, m.at - last);
            last = m.at;
        }
        largest = std::max(largest, end - last);
        for (const auto& c : app->closes) closed = closed || (c.socket_id == socket_id && c.at <= end);
        return std::pair{largest, closed};
    });
    std::cout << "reads " << reads << ": largest event gap "
              << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
              << " ms, socket closed: " << (closed ? "yes" : "no") << std::endl;

    // Leave nothing behind for the next load: the session ends and every read is answered.
    command(app, "live_premier_socket_disconnect", {{"socketId", socket_id}}, 5s);
    auto drained = Clock::now() + 120s;
    while (Clock::now() < drained) {
        auto [left, failed] = app->on_ui([&] { return std::pair{load.outstanding, load.failed}; });
        if (left == 0) {
            if (failed > 0) std::cerr << "  (" << failed << " of the reads failed)" << std::endl;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::milliseconds window = 20s;
    std::vector<int> loads;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--window-ms" && i + 1 < argc) window = std::chrono::milliseconds(std::stol(argv[++i]));
        else loads.push_back(std::stoi(a));
    }
    if (loads.empty()) loads = {0, 50, 200, 400};

    // Every read may hold a connection of its own on both ends.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    Device device;
    auto jar = std::make_shared<network::CookieJar>();
    auto client = network::make_http_client(jar);
    if (!client) {
        std::cerr << "no HTTP client: " << client.error() << std::endl;
        return 1;
    }
    auto app = std::make_shared<BenchApp>();
    app->objects.manage(std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{*client, jar}));
    app->objects.manage(std::make_shared<quennet::LivePremierSocketState>());
    app->objects.manage(std::make_shared<quennet::SmokeMode>());
    app->objects.manage(std::make_shared<quennet::WidgetWindowState>());

    std::uint64_t socket_id = 0;
    for (int reads : loads) run_load(app, device, reads, ++socket_id, window);
    return 0;
}
