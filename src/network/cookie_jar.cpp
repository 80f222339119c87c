/*
 * Keeps cookies in memory for the HTTP client and the socket handshake. `store` parses each
 * Set-Cookie value, works out its expiry, domain and path, replaces any cookie with the same name,
 * domain and path, and evicts the least recently used cookies once a limit is passed. `header_for`
 * picks the live cookies that match a request, orders them and marks them as used. Both hold the
 * one mutex for their whole call, so a batch of Set-Cookie values is stored as one step. The clock
 * is injected, so expiry can be checked against a fixed time.
 */
#include "network/cookie_jar.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <limits>

namespace network {

namespace {

using std::chrono::sys_seconds;

// A session cookie's expiry: it is never `<= now`, so it is only removed by a deletion or an
// eviction.
constexpr auto kSession = sys_seconds::max();
// Far enough for any cookie and still safe to add to.
constexpr auto kLatest = std::chrono::sys_days{std::chrono::year{9999} / 12 / 31};

using text::ascii::iequals;
using text::ascii::lower;
using text::ascii::lowered;
using text::ascii::trim;

// Control characters would corrupt the Cookie header we later send, so such cookies are dropped.
bool has_control(std::string_view s) {
    // A tab is allowed. Any other byte below a space, and DEL, rejects the cookie.
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Any bracketed host counts as an IPv6 literal without being parsed. IPv4 hosts are checked with
// inet_pton. An IP host can then match a domain only when the two are exactly equal.
bool is_ip_literal(std::string_view host) {
    if (host.starts_with('[')) return true;
    in_addr v4;
    return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

// A host matches the domain itself or any name below it. For example, "a.example.com" matches
// "example.com" because the byte before the suffix is a dot. "badexample.com" does not, because
// that byte is 'd'.
bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !is_ip_literal(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// A request path of "/api/v1/status" gives "/api/v1". "/status" gives "/" because its last slash
// is at index 0. A path that does not start with a slash also gives "/".
std::string default_path(std::string_view request_path) {
    if (!request_path.starts_with('/')) return "/";
    auto last = request_path.rfind('/');
    if (last == 0) return "/";
    return std::string(request_path.substr(0, last));
}

// A cookie path of "/api" matches "/api" and "/api/x" but not "/apix". Indexing at the cookie
// path's size is in range because the request path starts with the cookie path and is not equal to
// it, so it is longer.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::string_view request_path_of(const CookieUrl& url) {
    return url.path.empty() ? std::string_view("/") : std::string_view(url.path);
}

// Max-Age: an optional minus sign and digits; nothing for anything else.
std::optional<long long> parse_max_age(std::string_view v) {
    // A lone "-" or any non-digit byte gives nothing. A value too large for long long is clamped
    // to the maximum, which can still be negated without overflow.
    bool negative = v.starts_with('-');
    auto digits = negative ? v.substr(1) : v;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long n = 0;
    auto [_, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range) n = std::numeric_limits<long long>::max();
    return negative ? -n : n;
}

// Tab, space and ASCII punctuation split a date into tokens. Digits, letters, ':' and bytes above
// 0x7e stay inside a token, so "07:28:00" stays one token.
bool is_date_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads min..max leading digits not followed by another digit; the rest of the token is free.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max, std::size_t& used) {
    // With min 2 and max 4, "2024abc" gives 2024 and sets used to 4, while "12345" fails because
    // it has five digits. At most four digits are read, so the int cannot overflow.
    std::size_t n = 0;
    while (n < token.size() && is_digit(token[n])) ++n;
    if (n < min || n > max) return std::nullopt;
    used = n;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
    return value;
}

// "8:5:3" and "08:49:37xyz" are both accepted, since text after the seconds is ignored. Ranges are
// checked by the caller.
bool read_time(std::string_view token, int& h, int& m, int& s) {
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        auto v = leading_number(token, 1, 2, used);
        if (!v) return false;
        parts[i] = *v;
        token.remove_prefix(used);
        if (i < 2) {
            if (!token.starts_with(':')) return false;
            token.remove_prefix(1);
        }
    }
    h = parts[0], m = parts[1], s = parts[2];
    return true;
}

}  // namespace

std::optional<sys_seconds> parse_cookie_date(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each token fills at most one field, tried in order: time, day, month, year. A field that has
    // already been found is not tried again.
    bool found_time = false, found_day = false, found_month = false, found_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;

    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        auto token = text.substr(start, i - start);
        if (token.empty()) continue;

        std::size_t used = 0;
        auto month_at = token.size() >= 3 ? std::find(months.begin(), months.end(), lowered(token.substr(0, 3)))
                                          : months.end();
        // For "Wed, 21 Oct 2015 07:28:00 GMT": "Wed" fills nothing, "21" is the day and "Oct" is
        // the month. "2015" is not a day because it has four digits, so it becomes the year.
        // "07:28:00" is the time and "GMT" is ignored.
        if (!found_time && read_time(token, hour, minute, second)) {
            found_time = true;
        } else if (auto d = found_day ? std::nullopt : leading_number(token, 1, 2, used)) {
            day = *d;
            found_day = true;
        } else if (!found_month && month_at != months.end()) {
            month = static_cast<int>(month_at - months.begin()) + 1;
            found_month = true;
        } else if (auto y = found_year ? std::nullopt : leading_number(token, 2, 4, used)) {
            year = *y;
            found_year = true;
        }
    }
    if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
    // Two-digit years are widened, so "15" becomes 2015 and "99" becomes 1999. A three-digit year
    // stays as it is and then fails the 1601 check.
    if (year >= 70 && year <= 99) year += 1900;
    else if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // Rejects days that do not exist in the month, such as 30 February.
    if (!date.ok()) return std::nullopt;
    return sys_seconds{std::chrono::sys_days{date}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

// The default clock truncates system time to whole seconds.
CookieJar::CookieJar()
    : CookieJar([] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }) {}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

// Expired cookies are purged before the batch is stored, so they never count toward a limit.
void CookieJar::store(const CookieUrl& url, const std::vector<std::string>& set_cookie_values) {
    std::lock_guard lock(mutex_);
    auto now = now_();
    // Expired cookies go before any live one is evicted to make room.
    std::erase_if(cookies_, [&](const Cookie& c) { return c.expiry <= now; });
    for (const auto& value : set_cookie_values) store_one(url, value, now);
}

// A value without '=' or with an empty name is ignored as a whole. For a repeated attribute the
// last valid occurrence wins, and an unparsable Expires or Max-Age leaves the previous one in
// place.
void CookieJar::store_one(const CookieUrl& url, std::string_view set_cookie, sys_seconds now) {
    auto semicolon = set_cookie.find(';');
    auto pair = set_cookie.substr(0, semicolon);
    auto attributes = semicolon == std::string_view::npos ? std::string_view{} : set_cookie.substr(semicolon + 1);

    auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie;
    cookie.name = std::string(trim(pair.substr(0, equals)));
    cookie.value = std::string(trim(pair.substr(equals + 1)));
    if (cookie.name.empty() || has_control(cookie.name) || has_control(cookie.value)) return;

    std::optional<sys_seconds> expires;
    std::optional<long long> max_age;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    while (!attributes.empty()) {
        auto next = attributes.find(';');
        auto av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);
        auto eq = av.find('=');
        auto name = trim(av.substr(0, eq));
        auto value = eq == std::string_view::npos ? std::string_view{} : trim(av.substr(eq + 1));
        if (iequals(name, "expires")) {
            if (auto date = parse_cookie_date(value)) expires = date;
        } else if (iequals(name, "max-age")) {
            if (auto delta = parse_max_age(value)) max_age = delta;
        } else if (iequals(name, "domain")) {
            // A leading dot is dropped. An empty Domain attribute is ignored, which leaves the
            // cookie host-only.
            if (value.starts_with('.')) value.remove_prefix(1);
            if (!value.empty()) domain = lowered(value);
        } else if (iequals(name, "path")) {
            // A Path that is missing or does not start with '/' falls back to the request's
            // default path.
            path = value.empty() || !value.starts_with('/') ? default_path(request_path_of(url)) : std::string(value);
        } else if (iequals(name, "secure")) {
            cookie.secure = true;
        }
    }

    // Max-Age beats Expires whatever their order. A value of zero or below becomes a deletion. A
    // positive value is clamped to kLatest minus now, so the sum cannot overflow: 3600 gives now
    // plus one hour.
    if (max_age) {
        auto limit = std::chrono::duration_cast<std::chrono::seconds>(kLatest - now).count();
        cookie.expiry = *max_age <= 0 ? sys_seconds::min() : now + std::chrono::seconds{std::min<long long>(*max_age, limit)};
    } else if (expires) {
        cookie.expiry = *expires;
    } else {
        cookie.expiry = kSession;
    }

    auto host = lowered(url.host);
    if (domain) {
        // A Domain attribute that does not cover the request host rejects the cookie. A domain
        // equal to the host is accepted, but the cookie is then no longer host-only.
        if (!domain_matches(host, *domain)) return;
        cookie.host_only = false;
        cookie.domain = *domain;
    } else {
        cookie.domain = host;
    }
    cookie.path = path ? *path : default_path(request_path_of(url));

    // A cookie's identity is its name, domain and path; host_only takes no part in it.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (cookie.expiry <= now) {  // a deletion: it removes the stored cookie and takes no room
        if (same != cookies_.end()) cookies_.erase(same);
        return;
    }
    // A replacement keeps the original creation number, so its place in the header order does not
    // change.
    cookie.used = next_use_++;
    if (same != cookies_.end()) {
        cookie.created = same->created;
        *same = std::move(cookie);
    } else {
        cookie.created = next_created_++;
        std::string stored_domain = cookie.domain;
        cookies_.push_back(std::move(cookie));
        // The domain is copied before the move so the eviction can still read it.
        evict_beyond_limits(stored_domain);
    }
}

// Called after each new cookie, so at most one cookie is over either limit.
void CookieJar::evict_beyond_limits(const std::string& domain) {
    // Returns end only when nothing counts. That cannot happen here, because each limit is checked
    // only after it has been exceeded.
    auto least_recently_used = [&](auto&& counts) {
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (counts(*it) && (oldest == cookies_.end() || it->used < oldest->used)) oldest = it;
        return oldest;
    };
    auto in_domain = [&](const Cookie& c) { return c.domain == domain; };
    if (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), in_domain)) > max_cookies_per_domain)
        cookies_.erase(least_recently_used(in_domain));
    if (cookies_.size() > max_cookies) cookies_.erase(least_recently_used([](const Cookie&) { return true; }));
}

// Expired cookies are skipped but not removed here. The call is const, yet it stamps `used` under
// the lock, so sending a cookie protects it from eviction.
std::string CookieJar::header_for(const CookieUrl& url) const {
    std::lock_guard lock(mutex_);
    auto now = now_();
    auto host = lowered(url.host);
    auto request_path = request_path_of(url);
    std::vector<const Cookie*> matching;
    for (const auto& c : cookies_) {
        if (c.expiry <= now) continue;
        // A host-only cookie needs the exact host. A domain cookie also matches subdomains.
        if (c.host_only ? host != c.domain : !domain_matches(host, c.domain)) continue;
        if (!path_matches(request_path, c.path)) continue;
        if (c.secure && !url.secure) continue;
        matching.push_back(&c);
    }
    // Longer paths come first and ties go to the earlier-created cookie, so a "/api/v1" cookie
    // precedes a "/" cookie with the same name.
    std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const auto* c : matching) {
        c->used = next_use_++;
        if (!header.empty()) header += "; ";
        header += c->name + "=" + c->value;
    }
    return header;
}

// Requests over wss count as secure as well as those over https. A URL without a host gives an
// empty host, which matches only a cookie stored for an empty host.
CookieUrl cookie_url(const Url& url) {
    return {url.scheme == "https" || url.scheme == "wss", url.host.value_or(""), url.path.empty() ? "/" : url.path};
}

}  // namespace network
