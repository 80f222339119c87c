// WHATWG URL parsing of absolute URLs (no base URL): the special schemes http, https, ws, wss, ftp and
// file, and every other scheme as a non-special URL ("localhost:3000/x" has the scheme "localhost").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace network {

// One parsed URL, every component already serialised (UTF-8, percent-encoded where it must be).
struct Url {
    std::string scheme;                   // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;      // none for URLs without an authority; IPv6 in brackets
    std::optional<std::uint16_t> port;    // none when absent or the scheme's default
    std::string path;                     // the pathname: "/a/b", or the opaque path of "mailto:x"
    bool opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'
};

// Parses input as an absolute URL; the error says why it is not one.
std::expected<Url, std::string> parse_url(std::string_view input);

// The URL serialiser (the href).
std::string href(const Url& url);

// The serialised origin: "scheme://host[:port]" for http, https, ws, wss and ftp (and a blob: URL
// holding one of the first two), "null" for every other URL.
std::string origin(const Url& url);

bool is_special_scheme(std::string_view scheme);

// Each "%" and two hex digits in text as the byte they stand for; every other byte as it is.
std::string percent_decode(std::string_view text);

}  // namespace network
