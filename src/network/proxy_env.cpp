/*
 * Turns the process's proxy variables into a ProxyEnvironment and picks the proxy, if any, for
 * each target. read_proxy_environment reads the variables once and keeps only URLs that
 * normalize_proxy_url accepts. proxy_for then chooses by scheme and asks bypasses_proxy whether
 * the NO_PROXY list exempts the host. bypasses_proxy splits that list into entries, peels off an
 * optional port, and leaves host matching to entry_names_host, which handles address ranges,
 * literal addresses and domain suffixes. Hosts and entries are compared in lower case.
 */
#include "network/proxy_env.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <cstring>

namespace network {

namespace {

using text::ascii::lowered;
using text::ascii::trim;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At most five digits are allowed, so value cannot overflow, and only 1 to 65535 passes: "0" and
// "70000" fail, and "08080" gives 8080.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!all_digits(s) || s.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : s) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6.
struct Address {
    // For IPv4 the last 12 bytes stay zero, so comparing all 16 bytes still works for two IPv4
    // addresses.
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parse_address(std::string_view text) {
    // Brackets are stripped, so "[::1]" parses like "::1".
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    std::string s(text);
    Address a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) a.family = AF_INET;
    else if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) a.family = AF_INET6;
    else return std::nullopt;
    return a;
}

// Compares the first prefix bits one byte at a time. For prefix 12, byte 0 is compared whole and
// byte 1 under mask 0xf0. A prefix of 0 matches every address.
bool same_network(const Address& a, const Address& b, unsigned prefix) {
    for (unsigned i = 0; prefix > 0; ++i, prefix = prefix >= 8 ? prefix - 8 : 0) {
        unsigned mask = prefix >= 8 ? 0xffu : (0xffu << (8 - prefix)) & 0xffu;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    }
    return true;
}

// Rejects control characters, space, DEL and the characters that would end or split a URL's
// authority.
bool host_char_ok(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && !std::strchr("\"<>\\^`{|}/?#@", c);
}

bool entry_names_host(std::string_view entry_host, std::string_view host, const std::optional<Address>& host_address) {
    if (auto slash = entry_host.find('/'); slash != std::string_view::npos) {
        auto network = parse_address(entry_host.substr(0, slash));
        auto bits = entry_host.substr(slash + 1);
        if (!network || !host_address || network->family != host_address->family || !all_digits(bits) ||
            bits.size() > 3)
            return false;
        unsigned prefix = static_cast<unsigned>(std::atoi(std::string(bits).c_str()));
        if (prefix > (network->family == AF_INET ? 32u : 128u)) return false;
        return same_network(*network, *host_address, prefix);
    }
    // A literal address entry matches only the same address, never a name.
    if (auto address = parse_address(entry_host)) {
        return host_address && address->family == host_address->family && address->bytes == host_address->bytes;
    }
    if (host_address) return false;  // names never match by a suffix of a dotted address
    // "*.example.com", ".example.com" and "example.com" all match both "example.com" and
    // "a.example.com". None of them matches "badexample.com", because a suffix match must start at
    // a dot.
    if (entry_host.starts_with("*.")) entry_host.remove_prefix(2);
    else if (entry_host.starts_with('.')) entry_host.remove_prefix(1);
    if (entry_host.ends_with('.')) entry_host.remove_suffix(1);
    if (entry_host.empty()) return false;
    return host == entry_host ||
           (host.size() > entry_host.size() && host.ends_with(entry_host) &&
            host[host.size() - entry_host.size() - 1] == '.');
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

std::optional<std::string> normalize_proxy_url(std::string_view value) {
    value = trim(value);
    if (value.empty()) return std::nullopt;

    std::string scheme = "http";
    if (auto sep = value.find("://"); sep != std::string_view::npos) {
        scheme = lowered(value.substr(0, sep));
        value.remove_prefix(sep + 3);
    }
    static constexpr std::array<std::string_view, 6> known = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(known.begin(), known.end(), scheme) == known.end()) return std::nullopt;

    auto authority = value.substr(0, value.find_first_of("/?#"));
    std::string_view userinfo;
    // The last '@' separates user info from the host, so an '@' inside a password stays in the
    // user info.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view host, port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port = rest.substr(1);
        }
        auto address = parse_address(host);
        if (!address || address->family != AF_INET6) return std::nullopt;
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), host_char_ok)) return std::nullopt;
    }
    if (!port.empty() && !parse_port(port)) return std::nullopt;

    std::string url = scheme + "://";
    if (!userinfo.empty()) url += std::string(userinfo) + "@";
    url += lowered(host);
    if (!port.empty()) url += ":" + std::string(port);
    return url;
}

// Entries are comma separated, trimmed and lowercased, and an unreadable entry is skipped rather
// than ending the list. An entry with a port matches only that port, so "host:8080" does not cover
// requests to 443. A trailing dot on the host is ignored.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host_text, std::uint16_t port) {
    auto host = lowered(host_text);
    if (host.ends_with('.')) host.pop_back();
    auto host_address = parse_address(host);

    while (!no_proxy.empty()) {
        auto comma = no_proxy.find(',');
        auto entry_text = trim(no_proxy.substr(0, comma));
        no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
        if (entry_text.empty()) continue;
        auto entry = lowered(entry_text);
        if (entry == "*") return true;

        std::string_view entry_host = entry;
        std::optional<std::uint16_t> entry_port;
        if (entry_host.starts_with('[')) {
            auto close = entry_host.find(']');
            if (close == std::string_view::npos) continue;
            auto rest = entry_host.substr(close + 1);
            entry_host = entry_host.substr(0, close + 1);
            if (rest.starts_with(':')) {
                entry_port = parse_port(rest.substr(1));
                if (!entry_port) continue;
            } else if (rest.starts_with('/')) {
                entry_host = entry;  // a bracketed network: "[fd00::]/8"
            } else if (!rest.empty()) {
                continue;
            }
        } else if (std::count(entry_host.begin(), entry_host.end(), ':') == 1) {
            auto colon = entry_host.find(':');
            entry_port = parse_port(entry_host.substr(colon + 1));
            if (!entry_port) continue;
            entry_host = entry_host.substr(0, colon);
        }
        if (entry_port && *entry_port != port) continue;
        if (entry_names_host(entry_host, host, host_address)) return true;
    }
    return false;
}

// Under CGI, signalled by REQUEST_METHOD, a request's Proxy header can arrive as HTTP_PROXY, so no
// proxy variables are read at all. Upper-case names come before lower-case ones, and ALL_PROXY is
// the fallback for both schemes. A value that normalize_proxy_url rejects moves the search on to
// the next name, and a blank NO_PROXY gives way to no_proxy.
ProxyEnvironment read_proxy_environment(const EnvLookup& env) {
    ProxyEnvironment result;
    if (env("REQUEST_METHOD")) return result;

    auto first_usable = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names)
            if (auto value = env(name))
                if (auto url = normalize_proxy_url(*value)) return url;
        return std::nullopt;
    };
    result.http = first_usable({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
    result.https = first_usable({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        auto value = env(name);
        if (value && !trim(*value).empty()) {
            result.no_proxy = *value;
            break;
        }
    }
    return result;
}

// Schemes other than http and https never get a proxy.
std::optional<std::string> proxy_for(const ProxyEnvironment& env, std::string_view scheme, std::string_view host,
                                     std::uint16_t port) {
    auto s = lowered(scheme);
    const auto& proxy = s == "http" ? env.http : s == "https" ? env.https : std::nullopt;
    if (!proxy || bypasses_proxy(env.no_proxy, host, port)) return std::nullopt;
    return proxy;
}

}  // namespace network
