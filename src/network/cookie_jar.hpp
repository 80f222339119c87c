// In-memory cookie store with RFC 6265 rules (domain and path matching, expiry, Secure only over
// HTTPS, host-only cookies). Shared by the HTTP client and the WebSocket handshake; thread-safe.
// Nothing is ever written to disk: a login lasts as long as the process. Like a browser's store it
// keeps a bounded number of cookies, so a device that sets cookie after cookie cannot grow it.
#pragma once

#include "network/url.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace network {

// The parts of a request URL that cookie matching looks at.
struct CookieUrl {
    bool secure = false;  // https or wss
    std::string host;     // lower-case host, IPv6 in brackets
    std::string path;     // path without query, "/" when empty
};

// What cookie matching sees of a request to url (http, https, ws or wss), for the HTTP client and
// the socket handshake alike.
CookieUrl cookie_url(const Url& url);

// The usual browser limits; past either one the least recently used cookies go first.
inline constexpr std::size_t max_cookies_per_domain = 180;  // cookies sharing one domain
inline constexpr std::size_t max_cookies = 3000;

class CookieJar {
public:
    using Clock = std::function<std::chrono::sys_seconds()>;

    CookieJar();
    explicit CookieJar(Clock now);  // a fixed or stepped clock, for expiry checks
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Stores the cookies of the Set-Cookie header values of one response to url.
    void store(const CookieUrl& url, const std::vector<std::string>& set_cookie_values);
    // The "Cookie" header value for a request to url; empty when no cookie matches.
    std::string header_for(const CookieUrl& url) const;

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower-case, no leading dot
        std::string path;
        std::chrono::sys_seconds expiry;  // sys_seconds::max() for a session cookie
        bool host_only = true;
        bool secure = false;
        std::uint64_t created = 0;  // store order; later cookies sort after earlier ones
        mutable std::uint64_t used = 0;  // when it was last stored or sent, in the jar's own count
    };

    void store_one(const CookieUrl& url, std::string_view set_cookie, std::chrono::sys_seconds now);
    void evict_beyond_limits(const std::string& domain);

    Clock now_;
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    std::uint64_t next_created_ = 0;
    mutable std::uint64_t next_use_ = 0;
};

// A cookie date (the Expires attribute) read the lenient way browsers read it; nothing when the
// text holds no complete, valid date from 1601 on.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

}  // namespace network
