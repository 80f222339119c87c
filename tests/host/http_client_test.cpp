// The HTTP client against real servers on 127.0.0.1: plain sockets in threads, TLS through OpenSSL
// with certificates made for the test, and a local server standing in for a proxy.
#include "network/ca_roots.hpp"
#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"
#include "test_certificates.hpp"
#include "wait_limit.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using network::HttpFailure;

// --- a small loopback server ------------------------------------------------

class LoopbackServer;

// One accepted socket as a handler sees it. `pending` keeps bytes received after the last request
// head, so a head that arrived in the same read as the previous one is not lost. `server` is where
// `read_head` records each head.
struct Connection {
    int fd;
    LoopbackServer& server;
    std::string pending;

    std::optional<std::string> read_head();
    // `::send` may write only part of the data, so the loop sends the rest. `MSG_NOSIGNAL` keeps a
    // peer that hung up from raising SIGPIPE. Any error or zero-length write ends the send without
    // a report.
    void send(std::string_view data) {
        while (!data.empty()) {
            auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    // Reads and discards until the peer closes or `recv` fails. This keeps the connection open
    // without answering, and returns once the client gives up or the destructor shuts the socket
    // down.
    void wait_until_closed() {
        char buffer[4096];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    // Only shuts the socket down, so the client sees end of stream. The descriptor stays open,
    // because the destructor closes every descriptor after joining the workers.
    void close() { shutdown(fd, SHUT_RDWR); }
};

// Accepts on 127.0.0.1 and runs the handler for every connection on its own thread; records every
// request head it reads.
class LoopbackServer {
public:
    using Handler = std::function<void(Connection&)>;

    // The zeroed address asks for port 0, so the kernel picks a free loopback port and
    // `getsockname` reads it back into `addr`. The acceptor thread starts last, after `port_` is
    // set.
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 64) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("loopback server cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // A server that answers every request head on a connection with reply(head).
    static std::unique_ptr<LoopbackServer> answering(std::function<std::string(const std::string&)> reply) {
        // The handler copies `reply` and answers heads until the client closes or a read fails. A
        // client that never sends a head gets nothing.
        return std::make_unique<LoopbackServer>([reply](Connection& c) {
            while (auto head = c.read_head()) c.send(reply(*head));
        });
    }

    // Setting `stopping_` under the mutex makes an acceptor that still wins a connection close it
    // instead of starting a worker. Shutting the listener down makes `accept4` fail, which ends
    // the loop. After the acceptor is joined, nothing else touches `connections_` or `workers_`.
    // Shutting each connection down unblocks workers waiting in `recv`. Descriptors are closed
    // only after the workers are joined, so no worker reads from a descriptor that has been
    // reused.
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        for (auto& c : connections_) shutdown(c->fd, SHUT_RDWR);
        for (auto& w : workers_) w.join();
        for (auto& c : connections_) ::close(c->fd);
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }
    // Plain-HTTP URL on this server's port. `path` should start with "/" and may carry a query.
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

    // Called from worker threads through `Connection::read_head`, so it shares the lock with
    // `heads()`.
    void record(std::string head) {
        std::lock_guard lock(mutex_);
        heads_.push_back(std::move(head));
    }
    // Returns a copy, so callers can read it while workers keep recording.
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // Counts every connection accepted so far, closed ones included; the number never shrinks.
    std::size_t connection_count() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

private:
    // An interrupted `accept4` is retried. Any other failure, including the one the destructor
    // causes by shutting the listener down, ends the loop.
    void accept_loop() {
        for (;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            // Each `Connection` lives behind a `unique_ptr`, so its address stays fixed when the
            // vector grows. The worker keeps only the raw pointer.
            connections_.push_back(std::make_unique<Connection>(Connection{fd, *this, {}}));
            workers_.emplace_back([this, c = connections_.back().get()] { handler_(*c); });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::thread> workers_;
    std::vector<std::string> heads_;
};

// Returns a head up to and including its blank line, taken from `pending` first. For "GET /
// HTTP/1.1\r\n\r\nGET", `end` is 14, the head is the first 18 bytes, and "GET" stays pending for
// the next call. End of stream or a failed read gives `nullopt`, even with a partial head pending.
// Request bodies are not read apart from heads.
std::optional<std::string> Connection::read_head() {
    for (;;) {
        if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            server.record(head);
            return head;
        }
        char buffer[4096];
        auto n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Headers go out in the given order, and Content-Length is always added last from the body size.
// For example, `answer(200, "OK", "hello")` is "HTTP/1.1 200 OK\r\nContent-Length:
// 5\r\n\r\nhello".
std::string answer(int status, std::string_view reason, std::string_view body,
                   std::vector<std::string> headers = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// Text before the first CRLF, for example "GET /api/x?y=1 HTTP/1.1".
std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Takes the text between the first and last space. For "GET /api/x?y=1 HTTP/1.1", `first` is 3 and
// the last space is at 14, so it takes 10 characters from index 4: "/api/x?y=1".
std::string request_target(const std::string& head) {
    auto line = request_line(head);
    auto first = line.find(' ');
    return line.substr(first + 1, line.rfind(' ') - first - 1);
}

// Every value of the named header in a request head, in order.
std::vector<std::string> header_values(const std::string& head, std::string_view name) {
    // Values are not split at commas, and only leading spaces are trimmed.
    std::vector<std::string> values;
    // Skips the request line. The blank line at the end has no colon, is skipped, and moves `at`
    // to the end of the head.
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        auto line = std::string_view(head).substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        // The colon must sit exactly at the name's length, so "Accept" does not match
        // "Accept-Encoding" or "Accept :". The name itself is compared without regard to case.
        if (colon == std::string_view::npos || colon != name.size()) continue;
        if (!std::equal(name.begin(), name.end(), line.begin(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            continue;
        auto value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        values.emplace_back(value);
    }
    return values;
}

// --- the client under test -----------------------------------------------------

using Env = std::map<std::string, std::string>;

// Tests never see the machine's own proxy variables.
network::HttpClientSettings settings_with(Env env = {}) {
    // The lambda holds its own copy of `env`, so lookups see only the variables a test chose,
    // after this function returns too.
    network::HttpClientSettings s;
    s.environment = [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    return s;
}

// With no jar given, each client gets a fresh, empty one. A failure to build the client throws, so
// the test stops with the reason.
std::shared_ptr<network::HttpClient> client_with(network::HttpClientSettings settings,
                                                  std::shared_ptr<network::CookieJar> jar = nullptr) {
    if (!jar) jar = std::make_shared<network::CookieJar>();
    auto client = network::make_http_client(std::move(jar), std::move(settings));
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

// A request carries its URL parsed; the text given here is always a URL.
network::Url parsed(std::string_view url) { return network::parse_url(url).value(); }

network::HttpRequest get(std::string_view url, std::vector<network::Header> headers = {}) {
    // The fourth member is the body limit. `nullopt` leaves it unlimited, which the large-body
    // test relies on.
    return {"GET", parsed(url), std::move(headers), std::nullopt};
}

// One exchange, waited for.
network::HttpResult send(network::HttpClient& client, network::HttpRequest request) {
    // The promise sits in a `shared_ptr` so the callback, which may run on a client thread, keeps
    // it alive even after this function has stopped waiting. Running out of time becomes
    // `HttpFailure::other`, so a hung client fails the test instead of blocking it.
    auto outcome = std::make_shared<std::promise<network::HttpResult>>();
    auto result = outcome->get_future();
    client.send(std::move(request), [outcome](network::HttpResult r) { outcome->set_value(std::move(r)); });
    auto r = testing_support::get_within_limit(result);
    if (!r) return std::unexpected(network::HttpError{HttpFailure::other, "no outcome within the test's limit"});
    return std::move(*r);
}

std::string describe(const std::expected<network::HttpResponse, network::HttpError>& r) {
    if (r) return "status " + std::to_string(r->status);
    // The failure kind is printed as its number.
    return "failure " + std::to_string(static_cast<int>(r.error().kind)) + ": " + r.error().detail;
}

// --- settings and the request on the wire --------------------------------------

TEST(HttpClient, DefaultSettingsAreTheProcessLimits) {
    network::HttpClientSettings s;
    EXPECT_EQ(s.connect_timeout, 10s);
    EXPECT_EQ(s.total_timeout, 60s);
    EXPECT_EQ(s.idle_timeout, 90s);
    EXPECT_EQ(s.keepalive_idle, 15s);
    EXPECT_EQ(s.keepalive_interval, 15s);
    EXPECT_EQ(s.keepalive_probes, 3);
    // Comparing data pointers shows the default roots are the compiled-in text itself, not another
    // string with equal contents.
    EXPECT_EQ(s.trusted_roots.data(), network::compiled_in_roots.data());
    EXPECT_NE(network::compiled_in_roots.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

TEST(HttpClient, RefusesToStartWithoutTrustedRoots) {
    auto s = settings_with();
    // Text with no certificate in it leaves the client with no trusted roots, so building it must
    // fail.
    s.trusted_roots = "not a certificate";
    EXPECT_FALSE(network::make_http_client(std::make_shared<network::CookieJar>(), s));
}

TEST(HttpClient, SendsPlainHttp11WithAcceptOnlyWhenAbsentAndNoUserAgent) {
    auto server = LoopbackServer::answering([](const std::string&) {
        // Two Set-Cookie headers in one answer must reach the caller as two separate headers, in
        // order.
        return answer(200, "OK", "hello", {"X-Kind: test", "Set-Cookie: a=1", "Set-Cookie: b=2"});
    });
    auto client = client_with(settings_with());

    auto plain = send(*client, get(server->url("/api/x?y=1")));
    ASSERT_TRUE(plain) << describe(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "hello");
    std::vector<std::string> cookie_headers;
    for (const auto& h : plain->headers)
        if (h.name == "Set-Cookie") cookie_headers.push_back(h.value);
    EXPECT_EQ(cookie_headers, (std::vector<std::string>{"a=1", "b=2"}));

    // A caller's Accept replaces the default one rather than being joined with it.
    auto own_accept = send(*client, get(server->url("/api/y"), {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}}));
    ASSERT_TRUE(own_accept) << describe(own_accept);
    // A POST with no body must still declare Content-Length 0 and send no Content-Type.
    auto post = send(*client, {"POST", parsed(server->url("/auth/login?user=a")), {}, std::nullopt});
    ASSERT_TRUE(post) << describe(post);

    auto heads = server->heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(request_line(heads[0]), "GET /api/x?y=1 HTTP/1.1");
    EXPECT_EQ(header_values(heads[0], "Accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(header_values(heads[1], "Accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(header_values(heads[1], "Cache-Control"), std::vector<std::string>{"no-cache"});
    EXPECT_EQ(request_line(heads[2]), "POST /auth/login?user=a HTTP/1.1");
    EXPECT_EQ(header_values(heads[2], "Content-Length"), std::vector<std::string>{"0"});
    EXPECT_TRUE(header_values(heads[2], "Content-Type").empty());
    // No request, whatever its method or headers, may carry these three headers.
    for (const auto& head : heads) {
        EXPECT_TRUE(header_values(head, "User-Agent").empty()) << head;
        EXPECT_TRUE(header_values(head, "Accept-Encoding").empty()) << head;
        EXPECT_TRUE(header_values(head, "Expect").empty()) << head;
    }
}

TEST(HttpClient, ReturnsARedirectWithoutFollowingIt) {
    auto server = LoopbackServer::answering([](const std::string&) {
        // A single recorded head proves the Location was not followed.
        return answer(302, "Found", "moved", {"Location: /elsewhere"});
    });
    auto client = client_with(settings_with());
    auto r = send(*client, get(server->url("/api/old")));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, "moved");
    EXPECT_EQ(server->heads().size(), 1u);
}

TEST(HttpClient, CarriesCookiesOfOneAnswerToTheNextRequestsThatMatch) {
    // "sid" is scoped to "/", while "scoped" has no Path and so is limited to the directory of the
    // login path, "/auth". Hence "/api/inputs" gets only "sid", and "/auth/status" gets both, with
    // the longer path first. A Cookie header the caller sets replaces the jar's cookies entirely.
    auto server = LoopbackServer::answering([](const std::string& head) {
        if (request_target(head).starts_with("/auth/login"))
            return answer(200, "OK", "", {"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: scoped=1"});
        return answer(200, "OK", "");
    });
    auto jar = std::make_shared<network::CookieJar>();
    auto client = client_with(settings_with(), jar);

    // The query in the login URL plays no part in the cookie's path.
    ASSERT_TRUE(send(*client, {"POST", parsed(server->url("/auth/login?password=x")), {}, std::nullopt}));
    ASSERT_TRUE(send(*client, get(server->url("/api/inputs"))));
    ASSERT_TRUE(send(*client, get(server->url("/auth/status"))));
    ASSERT_TRUE(send(*client, get(server->url("/api/inputs"), {{"Cookie", "mine=1"}})));

    auto heads = server->heads();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_TRUE(header_values(heads[0], "Cookie").empty());
    EXPECT_EQ(header_values(heads[1], "Cookie"), std::vector<std::string>{"sid=abc"});
    EXPECT_EQ(header_values(heads[2], "Cookie"), std::vector<std::string>{"scoped=1; sid=abc"});
    EXPECT_EQ(header_values(heads[3], "Cookie"), std::vector<std::string>{"mine=1"});
    // The socket handshake reads the same jar.
    EXPECT_EQ(jar->header_for({false, "127.0.0.1", "/api/ws"}), "sid=abc");
}

TEST(HttpClient, ReusesOneConnectionAndServesConcurrentCallers) {
    auto server = LoopbackServer::answering([](const std::string& head) {
        // Echoing the target lets each caller check that it received its own answer and not
        // another caller's.
        return answer(200, "OK", request_target(head));
    });
    auto client = client_with(settings_with());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*client, get(server->url("/seq"))));
    // Three exchanges in a row over one connection show it was kept alive and reused.
    EXPECT_EQ(server->connection_count(), 1u);

    constexpr int kCallers = 8;
    std::vector<std::string> bodies(kCallers);
    std::vector<std::thread> callers;
    // Each thread writes only its own slot, so `bodies` needs no lock. A failure is stored as its
    // description, so a mismatch shows the reason.
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            auto r = send(*client, get(server->url("/n/" + std::to_string(i))));
            bodies[i] = r ? r->body : describe(r);
        });
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(bodies[i], "/n/" + std::to_string(i));
}

TEST(HttpClient, RunsManyExchangesAtOnceWithoutAThreadOrAConnectionCapEach) {
    // The device answers nothing until every request has reached it, as a stalled device holds its
    // answers: only exchanges that all run at once can end.
    constexpr std::size_t kInFlight = 60;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t heads = 0;
    // The counter is shared across all connections, so it counts requests however the client
    // spreads them over sockets.
    LoopbackServer server([&](Connection& c) {
        while (auto head = c.read_head()) {
            std::unique_lock l(mutex);
            ++heads;
            arrived.notify_all();
            // Each head is held unanswered until all 60 have arrived. The 20-second bound lets a
            // client that runs exchanges one after another fail the test instead of hanging it. On
            // timeout the handler returns without answering.
            if (!arrived.wait_for(l, 20s, [&] { return heads >= kInFlight; })) return;
            l.unlock();
            c.send(answer(200, "OK", request_target(*head)));
        }
    });
    auto client = client_with(settings_with());
    // Each callback holds the shared vector, so the promises outlive this scope for as long as any
    // callback might fire.
    auto outcomes = std::make_shared<std::vector<std::promise<network::HttpResult>>>(kInFlight);
    std::vector<std::future<network::HttpResult>> results;
    for (auto& outcome : *outcomes) results.push_back(outcome.get_future());
    for (std::size_t i = 0; i < kInFlight; ++i)  // all from this one thread, none waited for
        client->send(get(server.url("/api/n/" + std::to_string(i))),
                     [outcomes, i](network::HttpResult r) { (*outcomes)[i].set_value(std::move(r)); });
    for (std::size_t i = 0; i < kInFlight; ++i) {
        auto r = testing_support::get_within_limit(results[i]);
        ASSERT_TRUE(r);
        ASSERT_TRUE(*r) << describe(*r);
        EXPECT_EQ((*r)->body, "/api/n/" + std::to_string(i));
    }
}

TEST(HttpClient, RefusesMalformedRequestsBeforeSendingAnything) {
    auto server = LoopbackServer::answering([](const std::string&) { return answer(200, "OK", ""); });
    auto client = client_with(settings_with());
    // In order: CR LF inside a value, a control byte, DEL, a space in a header name, a space in
    // the method, a scheme other than http or https, and a URL with no host. Each must fail as
    // `other` before any byte reaches the server.
    network::HttpRequest cases[] = {
        get(server->url("/api/x"), {{"X-Note", "a\r\nX-Injected: 1"}}),
        get(server->url("/api/x"), {{"X-Note", "bell\x07"}}),
        get(server->url("/api/x"), {{"X-Note", "del\x7f"}}),
        get(server->url("/api/x"), {{"Bad Name", "1"}}),
        {"GE T", parsed(server->url("/api/x")), {}, std::nullopt},
        get("ftp://127.0.0.1:" + std::to_string(server->port()) + "/api/x"),
        {"GET", network::Url{.scheme = "http", .path = "/api/x"}, {}, std::nullopt},  // no host
    };
    for (const auto& request : cases) {
        auto r = send(*client, request);
        ASSERT_FALSE(r) << network::href(request.url);
        EXPECT_EQ(r.error().kind, HttpFailure::other) << network::href(request.url);
    }
    EXPECT_TRUE(server->heads().empty());
}

// --- failures and their classes -------------------------------------------------

TEST(HttpClient, ClassifiesFailuresByWhereTheExchangeBroke) {
    // Binding to port 0 gets a free port, and closing the socket leaves nothing listening there,
    // so a connect to it is refused. The return values are not checked.
    auto never_listening_port = [] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    };
    // The handlers sort failures by where the exchange broke. A silent server and a stalled body
    // both end at the total limit as `timeout`. No byte of an answer, or a cut-off head, is
    // `other`. A body cut short, or a chunk size that is not hexadecimal ("zz"), is `body`.
    struct Case {
        const char* name;
        LoopbackServer::Handler handler;
        HttpFailure expected;
    } cases[] = {
        {"accepts and never answers", [](Connection& c) { c.wait_until_closed(); }, HttpFailure::timeout},
        {"stalls in the body",
         [](Connection& c) {
             c.read_head();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
             c.wait_until_closed();
         },
         HttpFailure::timeout},
        {"closes without a byte",
         [](Connection& c) {
             c.read_head();
             c.close();
         },
         HttpFailure::other},
        {"closes inside the head",
         [](Connection& c) {
             c.read_head();
             c.send("HTTP/1.1 200 OK\r\nContent-Le");
             c.close();
         },
         HttpFailure::other},
        {"closes inside the body",
         [](Connection& c) {
             c.read_head();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
             c.close();
         },
         HttpFailure::body},
        {"sends a broken chunked body",
         [](Connection& c) {
             c.read_head();
             c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n");
             c.close();
         },
         HttpFailure::body},
    };
    auto settings = settings_with();
    settings.connect_timeout = 2s;
    // The 800 ms total limit ends the two stalling cases quickly. It is shorter than the connect
    // limit, which only the refused case below could reach.
    settings.total_timeout = 800ms;
    auto client = client_with(settings);
    for (auto& c : cases) {
        // A fresh server for each case, but one client, so a broken connection from one case must
        // not spoil the next.
        LoopbackServer server(c.handler);
        auto r = send(*client, get(server.url("/api/x")));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.expected) << c.name << ": " << r.error().detail;
    }
    auto refused = send(*client, get("http://127.0.0.1:" + std::to_string(never_listening_port()) + "/api/x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::connect) << refused.error().detail;
}

TEST(HttpClient, GivesUpAtTheConnectLimitWhenTheHandshakeNeverCompletes) {
    // A listener whose accept queue is full drops further handshakes, so connecting hangs.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Backlog 0 plus three connects the listener never accepts fill its queue. The kernel then
    // drops the client's handshake, so its connect hangs instead of being refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // The fillers are non-blocking, so their connects return at once, usually still in
        // progress, and the test does not wait on them.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(fd);
    }

    auto settings = settings_with();
    settings.connect_timeout = 300ms;
    settings.total_timeout = 30s;
    auto client = client_with(settings);
    auto started = std::chrono::steady_clock::now();
    auto r = send(*client, get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/x"));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::timeout) << r.error().detail;
    // 15 s sits well above the 300 ms connect limit and well below the 30 s total limit, so only
    // the connect limit can explain an early end.
    EXPECT_LT(took, 15s);  // the connect limit ended it, not the total one

    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// --- body limits -----------------------------------------------------------------

TEST(HttpClient, EnforcesTheBodyLimitOnTheDeclaredAndTheCollectedLength) {
    struct Case {
        const char* name;
        // With a limit of 10, a declared length of 11 is refused from the head alone. The chunked
        // body reaches 6 + 5 = 11 bytes and is refused before the server stalls. A length of 23
        // digits must count as too large, not as malformed. An error status gets no exemption.
        std::string head_and_body;  // sent, then the server waits for the client to leave
        std::optional<std::string> body;  // nothing when the limit must refuse it
    } cases[] = {
        {"declared one over, body never sent", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", std::nullopt},
        {"declared at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "0123456789"},
        {"declared huge", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", std::nullopt},
        {"chunked one over, then stalling",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789X\r\n", std::nullopt},
        {"chunked at the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n",
         "0123456789"},
        {"error status under the same limit", "HTTP/1.1 500 Oops\r\nContent-Length: 11\r\n\r\n", std::nullopt},
    };
    auto settings = settings_with();
    settings.total_timeout = 10s;
    auto client = client_with(settings);
    for (const auto& c : cases) {
        // The handler captures `c` by reference, which is sound because the server is destroyed,
        // and its workers joined, at the end of each iteration.
        LoopbackServer server([&](Connection& conn) {
            conn.read_head();
            conn.send(c.head_and_body);
            conn.wait_until_closed();
        });
        // The fourth member, 10, is the body limit in bytes.
        auto r = send(*client, {"GET", parsed(server.url("/api/big")), {}, 10});
        if (c.body) {
            ASSERT_TRUE(r) << c.name << ": " << describe(r);
            EXPECT_EQ(r->body, *c.body) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, HttpFailure::too_large) << c.name << ": " << r.error().detail;
        }
    }
}

TEST(HttpClient, ReadsLargeBodiesWithoutALimit) {
    // 3 << 20 bytes is 3 MiB, with no limit set on the request.
    std::string big(3 << 20, 'x');
    auto server = LoopbackServer::answering([&](const std::string&) { return answer(200, "OK", big); });
    auto client = client_with(settings_with());
    auto r = send(*client, get(server->url("/api/stores/device")));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body.size(), big.size());
}

// --- proxies ---------------------------------------------------------------------

TEST(HttpClient, GoesThroughTheEnvironmentProxyUnlessBypassedOrInACgiRequest) {
    // The answer's body tells which server a request reached. The first case's host cannot
    // resolve, so a successful answer there can only have come through the proxy.
    auto proxy = LoopbackServer::answering([](const std::string&) { return answer(200, "OK", "via proxy"); });
    auto direct = LoopbackServer::answering([](const std::string&) { return answer(200, "OK", "direct"); });
    auto proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());
    struct Case {
        const char* name;
        Env env;
        std::string url;
        const char* body;
    } cases[] = {
        {"HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, "http://device.invalid:8080/api/x?q=1", "via proxy"},
        {"NO_PROXY names the host", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "example.com, 127.0.0.1"}},
         direct->url("/api/x"), "direct"},
        {"REQUEST_METHOD set", {{"HTTP_PROXY", proxy_url}, {"REQUEST_METHOD", "GET"}}, direct->url("/api/x"),
         "direct"},
        {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", proxy_url}}, direct->url("/api/x"), "direct"},
    };
    for (const auto& c : cases) {
        auto client = client_with(settings_with(c.env));
        auto r = send(*client, get(c.url));
        ASSERT_TRUE(r) << c.name << ": " << describe(r);
        EXPECT_EQ(r->body, c.body) << c.name;
    }
    auto proxied = proxy->heads();
    ASSERT_EQ(proxied.size(), 1u);
    // A proxied request carries the whole URL, including host, port and query, in its request
    // line.
    EXPECT_EQ(request_line(proxied[0]), "GET http://device.invalid:8080/api/x?q=1 HTTP/1.1");
    EXPECT_EQ(direct->heads().size(), 3u);
    for (const auto& head : direct->heads()) EXPECT_EQ(request_line(head), "GET /api/x HTTP/1.1");
}

// A non-ASCII host reaches the network in its ASCII form, and the cookie it sets is the one the
// socket handshake to the same host finds.
TEST(HttpClient, NonAsciiHostGoesOutAsPunycodeAndItsCookiesMatchTheSocketHandshake) {
    auto proxy = LoopbackServer::answering(
        [](const std::string&) { return answer(200, "OK", "via proxy", {"Set-Cookie: session=s1; Path=/"}); });
    auto jar = std::make_shared<network::CookieJar>();
    auto client = client_with(settings_with({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy->port())}}), jar);
    ASSERT_TRUE(send(*client, get("http://b\xC3\xBC" "cher.example/api/x")));
    // The upper-case spelling of the same host must receive the cookie set under the lower-case
    // one.
    ASSERT_TRUE(send(*client, get("http://B\xC3\x9C" "CHER.example/api/y")));
    auto heads = proxy->heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(request_line(heads[0]), "GET http://xn--bcher-kva.example/api/x HTTP/1.1");
    EXPECT_EQ(header_values(heads[0], "host"), std::vector<std::string>{"xn--bcher-kva.example"});
    EXPECT_EQ(header_values(heads[1], "cookie"), std::vector<std::string>{"session=s1"});
    // The socket's URL, mapped through `cookie_url`, must find the same cookie, while an unrelated
    // host gets none.
    EXPECT_EQ(jar->header_for(network::cookie_url(parsed("ws://b\xC3\xBC" "cher.example/"))), "session=s1");
    EXPECT_EQ(jar->header_for(network::cookie_url(parsed("ws://other.example/"))), "");
}

TEST(HttpClient, TunnelsHttpsThroughTheProxyAndTreatsARefusedTunnelAsNoConnection) {
    auto proxy = LoopbackServer::answering([](const std::string&) { return answer(403, "Forbidden", ""); });
    // The lower-case variable, given without a scheme, must still be used for https.
    auto client = client_with(settings_with({{"https_proxy", "127.0.0.1:" + std::to_string(proxy->port())}}));
    // A URL with no port tunnels to 443. A non-2xx answer to CONNECT counts as no connection at
    // all.
    auto r = send(*client, get("https://device.invalid/api/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::connect) << r.error().detail;
    ASSERT_EQ(proxy->heads().size(), 1u);
    EXPECT_EQ(request_line(proxy->heads()[0]), "CONNECT device.invalid:443 HTTP/1.1");
}

// --- TLS ---------------------------------------------------------------------------

// A TLS server on 127.0.0.1 presenting the credentials, answering one request per connection.
struct TlsServer {
    // `ctx` is declared before `server`, so it is destroyed after `server`. Destroying the server
    // first joins the workers that still use the raw `ctx` pointer.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_server_method()), SSL_CTX_free};
    std::unique_ptr<LoopbackServer> server;

    explicit TlsServer(const testing_support::Credentials& credentials) {
        // OpenSSL writes with write(2): a client that hung up must not end the test binary.
        signal(SIGPIPE, SIG_IGN);
        SSL_CTX_use_certificate(ctx.get(), credentials.cert.get());
        SSL_CTX_use_PrivateKey(ctx.get(), credentials.key.get());
        // The handshake runs on the accepted descriptor. Only one head is read, and nothing is
        // recorded unless a complete head arrived.
        server = std::make_unique<LoopbackServer>([ctx = ctx.get()](Connection& c) {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, c.fd);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buffer[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    head.append(buffer, static_cast<size_t>(n));
                }
                if (!head.ends_with("\r\n\r\n")) {  // the client gave up after the handshake
                    SSL_free(ssl);
                    return;
                }
                c.server.record(head);
                // "Connection: close" matches the one answer per connection, so the client does
                // not try to reuse it.
                auto reply = answer(200, "OK", "secure", {"Connection: close"});
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        });
    }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
    }
};

TEST(HttpClient, VerifiesServersAgainstTheTrustedRootsAndTheHostName) {
    testing_support::TestAuthority authority;
    auto for_this_host = authority.issue("IP:127.0.0.1");
    auto for_another_host = authority.issue("DNS:other.example");
    auto self_signed = testing_support::self_signed("IP:127.0.0.1");
    std::string test_roots = authority.root_pem();

    struct Case {
        const char* name;
        const testing_support::Credentials* server;
        bool trust_test_authority;
        std::optional<HttpFailure> failure;
    } cases[] = {
        {"issued by a trusted authority", &for_this_host, true, std::nullopt},
        {"issued for another host name", &for_another_host, true, HttpFailure::connect},
        {"private authority not among the compiled-in roots", &for_this_host, false, HttpFailure::connect},
        {"self-signed", &self_signed, false, HttpFailure::connect},
    };
    for (const auto& c : cases) {
        TlsServer server(*c.server);
        auto settings = settings_with();
        // Only cases that trust the test authority replace the compiled-in roots. Every failing
        // case must end at connect, before any request head is recorded.
        if (c.trust_test_authority) settings.trusted_roots = test_roots;
        auto client = client_with(settings);
        auto r = send(*client, get(server.url("/api/x")));
        if (!c.failure) {
            ASSERT_TRUE(r) << c.name << ": " << describe(r);
            EXPECT_EQ(r->body, "secure") << c.name;
            ASSERT_EQ(server.server->heads().size(), 1u);
            EXPECT_EQ(request_line(server.server->heads()[0]), "GET /api/x HTTP/1.1");
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, *c.failure) << c.name << ": " << r.error().detail;
            EXPECT_TRUE(server.server->heads().empty()) << c.name;
        }
    }
}

}  // namespace
