// Reply memory benchmark: the peak memory of the host while one large device answer goes from the
// HTTP client through the request command to the envelope text that crosses to the page.
//
// A local device streams a 200 MB answer (generated on the fly, so the device itself holds almost
// nothing); the real command bridge reads it through the real client, and the resolver writes the
// envelope as the GTK backend does. Prints the process's peak resident memory. One shape per run, as
// peak memory is per process:
//
//   build-bench/reply_memory json|json-chunked|controls [megabytes]
//     json          a layer list as a device writes it, with Content-Length
//     json-chunked  the same without a declared length (chunked transfer)
//     controls      control bytes, the worst case for escaping (each one becomes six characters)
#include "app/command_bridge.hpp"
#include "device/session.hpp"

#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"
#include "platform/channel.hpp"
#include "platform/runtime.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>

namespace {

// One connection, one answer of `size` bytes made of `unit` repeated.
class StreamingDevice {
public:
    StreamingDevice(std::string unit, std::size_t size, bool chunked)
        : unit_(std::move(unit)), size_(size), chunked_(chunked) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 4) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamingDevice() {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n") && recv(fd, &c, 1, 0) == 1) head += c;
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        answer += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size_) + "\r\n\r\n";
        write_all(fd, answer);
        std::string block;
        while (block.size() < (1u << 20)) block += unit_;
        for (std::size_t sent = 0; sent < size_;) {
            std::size_t n = std::min(block.size(), size_ - sent);
            if (chunked_) {
                char size_line[32];
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                write_all(fd, size_line);
            }
            write_all(fd, std::string_view(block).substr(0, n));
            if (chunked_) write_all(fd, "\r\n");
            sent += n;
        }
        if (chunked_) write_all(fd, "0\r\n\r\n");
        while (recv(fd, &c, 1, 0) == 1) {
        }
        close(fd);
    }
    static void write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string unit_;
    std::size_t size_;
    bool chunked_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

class MinimalApp : public platform::App {
public:
    platform::Managed objects;
    platform::Runtime pool{std::max(8u, std::thread::hardware_concurrency() * 2)};
    void emit(std::string_view, std::string) override {}
    bool exit(int) override { return false; }
    void post(std::function<void()> work) override { work(); }
    platform::Runtime& runtime() override { return pool; }
    const platform::Managed& managed() const override { return objects; }
};

long peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shape = argc > 1 ? argv[1] : "json";
    std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 200;
    std::size_t size = megabytes * 1'000'000;
    std::string unit;
    if (shape == "controls") {
        unit = std::string(64, '\x01');
    } else if (shape == "json" || shape == "json-chunked") {
        // One layer row as a device lists it; the whole answer is one long array of them.
        unit = R"({"id":12,"capacity":2,"canUseMask":true,"label":"Layer 12","status":{"isActive":true}},)";
    } else {
        std::cerr << "unknown shape " << shape << std::endl;
        return 2;
    }
    StreamingDevice device(unit, size, shape == "json-chunked");

    auto jar = std::make_shared<network::CookieJar>();
    auto client = network::make_http_client(jar);
    if (!client) return 1;
    auto app = std::make_shared<MinimalApp>();
    app->objects.manage(std::make_shared<quennet::LivePremierSession>(quennet::LivePremierSession{*client, jar}));
    long baseline = peak_mib();

    std::promise<std::pair<bool, std::size_t>> done;
    quennet::dispatch_command(platform::Invoke{
        "live_premier_request",
        {{"request", {{"url", device.url("/api/tpp/v1/screens/1/layers")}, {"method", "GET"}}}},
        nullptr, app, [&done](platform::Reply reply) {
            bool ok = reply.ok;
            // As the GTK backend does: the envelope is written where the answer comes from, and the
            // reply is let go before the text goes on to the user-interface thread.
            auto text = platform::reply_envelope(reply);
            done.set_value({ok, text.size()});
        }});
    auto [ok, envelope] = done.get_future().get();
    std::cout << "answer " << shape << " " << megabytes << " MB: " << (ok ? "answered" : "failed") << ", envelope "
              << envelope / 1'000'000 << " MB, peak memory " << peak_mib() << " MiB (before the request "
              << baseline << " MiB)" << std::endl;
    return 0;
}
