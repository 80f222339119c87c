// In-memory cookie store with RFC 6265 rules (domain and path matching, expiry, Secure only over
// HTTPS, host-only cookies). Shared by the HTTP client and the WebSocket handshake; thread-safe.
// (Interface drafted by the foundation; the implementation may refine it.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The parts of a request URL that cookie matching looks at.
struct CookieUrl {
    bool secure = false;  // https or wss
    std::string host;     // lower-case host, IPv6 in brackets
    std::string path;     // path without query, "/" when empty
};

class CookieJar {
public:
    virtual ~CookieJar() = default;
    // Stores the cookies of the Set-Cookie header values of one response to url.
    virtual void store(const CookieUrl& url, const std::vector<std::string>& set_cookie_values) = 0;
    // The "Cookie" header value for a request to url; empty when no cookie matches.
    virtual std::string header_for(const CookieUrl& url) const = 0;
};

}  // namespace platform
