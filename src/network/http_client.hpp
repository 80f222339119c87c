// The process's HTTP/1.1 client: one shared connection pool, a shared cookie jar, fixed time limits,
// redirects never followed, TLS verified against the compiled-in roots only.
#pragma once

#include "network/ca_roots.hpp"
#include "network/proxy_env.hpp"
#include "network/url.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace network {

class CookieJar;

struct Header {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // sent as given
    Url url;             // an http or https URL with a host
    std::vector<Header> headers;
    // The exchange is abandoned as soon as the declared or the collected body is longer than this.
    std::optional<std::uint64_t> max_body;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    std::string body;
};

// What went wrong, coarse enough for callers to word their own messages.
enum class HttpFailure {
    timeout,    // connect time-out, total time-out or I/O time-out, before or after the head
    connect,    // name not resolved, host not reached, TLS handshake or certificate check failed
    body,       // the head arrived but the body could not be read
    too_large,  // declared or collected body beyond max_body
    no_memory,  // the answer could not be held in memory
    other,      // anything else, e.g. the connection closed before a complete head
};

struct HttpError {
    HttpFailure kind = HttpFailure::other;
    std::string detail;  // the transport's own text, for diagnostics only
};

struct HttpClientSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
    std::chrono::seconds idle_timeout{90};
    std::chrono::seconds keepalive_idle{15};
    std::chrono::seconds keepalive_interval{15};
    int keepalive_probes = 3;
    // The only certificate authorities trusted (PEM). Must outlive the client.
    std::string_view trusted_roots = compiled_in_roots;
    // Where the proxy variables are read, once, when the client is made.
    EnvLookup environment = process_environment;
};

using HttpResult = std::expected<HttpResponse, HttpError>;
using HttpDone = std::function<void(HttpResult)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Starts the exchange and returns at once; nobody waits for it. done runs exactly once with the
    // outcome: on the client's own thread, or at once on the caller's for a request refused before
    // anything is sent. It must not block: other exchanges wait while it runs. Safe to call from
    // several threads.
    virtual void send(HttpRequest request, HttpDone done) = 0;
};

// Builds the libcurl-backed client. Proxies come from the environment (see proxy_env.hpp).
// Every exchange runs on one transfer thread owned by the client, so idle connections are pooled for
// every caller, and any number of exchanges run at once without a thread each.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(std::shared_ptr<CookieJar> jar,
                                                                         HttpClientSettings settings = {});

}  // namespace network
