#include "network/proxy_env.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using Env = std::map<std::string, std::string>;

network::EnvLookup lookup(const Env& env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ProxyEnv, ProxySettingsAreNormalizedOrRefusedAsUnusable) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    } cases[] = {
        {"http://proxy:3128", "http://proxy:3128"},
        {"proxy:3128", "http://proxy:3128"},
        {"proxy", "http://proxy"},
        {"  HTTP://Proxy.Example:8080/  ", "http://proxy.example:8080"},
        {"https://secure-proxy:443", "https://secure-proxy:443"},
        {"socks5h://tunnel:1080", "socks5h://tunnel:1080"},
        {"http://user:pa%40ss@proxy:3128", "http://user:pa%40ss@proxy:3128"},
        {"http://[::1]:3128", "http://[::1]:3128"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ftp://proxy:21", std::nullopt},
        {"http://:3128", std::nullopt},
        {"http://proxy:0", std::nullopt},
        {"http://proxy:65536", std::nullopt},
        {"http://proxy:31x8", std::nullopt},
        {"http://[::1:3128", std::nullopt},
        {"http://[proxy]:3128", std::nullopt},
        {"http://pro xy:3128", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(network::normalize_proxy_url(c.value), c.expected) << c.value;
}

TEST(ProxyEnv, BypassListMatchesNamesAddressesNetworksAndPorts) {
    struct Case {
        const char* no_proxy;
        const char* host;
        std::uint16_t port;
        bool bypass;
    } cases[] = {
        {"*", "anything.example", 80, true},
        {"*", "10.1.2.3", 443, true},
        {"example.com", "example.com", 80, true},
        {"example.com", "dev.example.com", 80, true},
        {"example.com", "badexample.com", 80, false},
        {"example.com", "example.com.evil", 80, false},
        {".example.com", "example.com", 80, true},
        {".example.com", "a.b.example.com", 80, true},
        {"*.example.com", "dev.example.com", 80, true},
        {"EXAMPLE.com", "Dev.Example.COM", 80, true},
        {"example.com.", "example.com", 80, true},
        {"example.com:8080", "dev.example.com", 8080, true},
        {"example.com:8080", "dev.example.com", 80, false},
        {"10.0.0.5", "10.0.0.5", 80, true},
        {"10.0.0.5", "10.0.0.50", 80, false},
        {"0.0.5", "10.0.0.5", 80, false},
        {"10.0.0.5:3000", "10.0.0.5", 3000, true},
        {"10.0.0.5:3000", "10.0.0.5", 80, false},
        {"::1", "[::1]", 80, true},
        {"0:0::1", "[::1]", 80, true},
        {"[::1]:8080", "[::1]", 8080, true},
        {"[::1]:8080", "[::1]", 80, false},
        {"10.0.0.0/8", "10.200.3.4", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"192.168.1.0/24", "192.168.1.77", 80, true},
        {"192.168.1.0/24", "192.168.2.1", 80, false},
        {"192.168.1.0/24", "device.lan", 80, false},
        {"fd00::/8", "[fd12::1]", 80, true},
        {"fd00::/8", "[fe80::1]", 80, false},
        {"localhost", "127.0.0.1", 80, false},
        {"a.com, b.com ,\tc.com", "b.com", 80, true},
        {"a.com, b.com ,\tc.com", "c.com", 80, true},
        {",, ,", "a.com", 80, false},
        {"", "a.com", 80, false},
        {"example.com:http", "example.com", 80, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(network::bypasses_proxy(c.no_proxy, c.host, c.port), c.bypass)
            << '"' << c.no_proxy << "\" for " << c.host << ":" << c.port;
}

TEST(ProxyEnv, ChoosesTheProxyForTheSchemeFromTheEnvironment) {
    struct Case {
        const char* name;
        Env env;
        const char* scheme;
        const char* host;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing set", {}, "http", "device.lan", std::nullopt},
        {"upper-case http", {{"HTTP_PROXY", "http://up:1"}}, "http", "device.lan", "http://up:1"},
        {"http proxy not for https", {{"HTTP_PROXY", "http://up:1"}}, "https", "device.lan", std::nullopt},
        {"lower-case http", {{"http_proxy", "lo:2"}}, "http", "device.lan", "http://lo:2"},
        {"upper case first", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://lo:2"}}, "http", "device.lan",
         "http://up:1"},
        {"empty upper case skipped", {{"HTTP_PROXY", ""}, {"http_proxy", "http://lo:2"}}, "http", "device.lan",
         "http://lo:2"},
        {"https", {{"HTTPS_PROXY", "https://s:3"}}, "https", "device.lan", "https://s:3"},
        {"https proxy not for http", {{"HTTPS_PROXY", "https://s:3"}}, "http", "device.lan", std::nullopt},
        {"lower-case https", {{"https_proxy", "s:3"}}, "https", "device.lan", "http://s:3"},
        {"all for http", {{"ALL_PROXY", "socks5://a:4"}}, "http", "device.lan", "socks5://a:4"},
        {"all for https", {{"all_proxy", "a:4"}}, "https", "device.lan", "http://a:4"},
        {"specific before all", {{"HTTP_PROXY", "http://up:1"}, {"ALL_PROXY", "http://a:4"}}, "http", "device.lan",
         "http://up:1"},
        {"unusable specific falls back to all", {{"HTTP_PROXY", "ftp://bad:1"}, {"ALL_PROXY", "http://a:4"}}, "http",
         "device.lan", "http://a:4"},
        {"no_proxy bypasses", {{"HTTP_PROXY", "http://up:1"}, {"NO_PROXY", "device.lan"}}, "http", "device.lan",
         std::nullopt},
        {"lower-case no_proxy bypasses", {{"HTTP_PROXY", "http://up:1"}, {"no_proxy", ".lan"}}, "http", "device.lan",
         std::nullopt},
        {"no_proxy names another host", {{"HTTP_PROXY", "http://up:1"}, {"NO_PROXY", "other.lan"}}, "http",
         "device.lan", "http://up:1"},
        {"no_proxy also for all", {{"ALL_PROXY", "http://a:4"}, {"NO_PROXY", "*"}}, "https", "device.lan",
         std::nullopt},
        {"REQUEST_METHOD turns every proxy off",
         {{"HTTP_PROXY", "http://up:1"}, {"ALL_PROXY", "http://a:4"}, {"REQUEST_METHOD", "GET"}}, "http", "device.lan",
         std::nullopt},
        {"REQUEST_METHOD for https too", {{"HTTPS_PROXY", "http://s:3"}, {"REQUEST_METHOD", "POST"}}, "https",
         "device.lan", std::nullopt},
        {"REQUEST_METHOD set but empty", {{"http_proxy", "http://lo:2"}, {"REQUEST_METHOD", ""}}, "http", "device.lan",
         std::nullopt},
        {"only http and https are proxied", {{"ALL_PROXY", "http://a:4"}}, "ws", "device.lan", std::nullopt},
    };
    for (const auto& c : cases) {
        auto env = network::read_proxy_environment(lookup(c.env));
        EXPECT_EQ(network::proxy_for(env, c.scheme, c.host, 80), c.expected) << c.name;
    }
}

}  // namespace
