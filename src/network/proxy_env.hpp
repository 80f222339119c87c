// Which proxy an HTTP request goes through, decided from the environment by our own rules rather
// than libcurl's (which ignores upper-case HTTP_PROXY and knows nothing of REQUEST_METHOD):
//   HTTP_PROXY / http_proxy for http, HTTPS_PROXY / https_proxy for https, ALL_PROXY / all_proxy when
//   the specific one is absent or unusable, NO_PROXY / no_proxy for the hosts that go direct, and no
//   proxy at all when REQUEST_METHOD is set (a CGI request could otherwise choose our proxy through
//   its "Proxy:" header).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace network {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_environment(const std::string& name);

struct ProxyEnvironment {
    std::optional<std::string> http;   // proxy URL for http requests
    std::optional<std::string> https;  // proxy URL for https requests
    std::string no_proxy;              // the bypass list as written
};

ProxyEnvironment read_proxy_environment(const EnvLookup& env);

// A proxy setting made usable: "host:port" gains "http://"; nothing for an empty value, an unknown
// scheme, a missing host or a bad port.
std::optional<std::string> normalize_proxy_url(std::string_view value);

// Whether the bypass list names this host: "*" names every host; "example.com" and ".example.com"
// name the domain and its subdomains; an entry may carry ":port"; IP addresses match as addresses,
// and "a.b.c.d/n" or "addr6/n" name a network.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host, std::uint16_t port);

// The proxy URL for a request, or nothing to connect directly. host is the URL's host (IPv6 in
// brackets), port the effective port.
std::optional<std::string> proxy_for(const ProxyEnvironment& env, std::string_view scheme, std::string_view host,
                                     std::uint16_t port);

}  // namespace network
