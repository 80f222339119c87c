/*
 * Checks network::parse_url against three references: the web-platform URL test data read from the
 * source tree, hand-picked device addresses and credential splits, and a generated table whose
 * expected results come from Node's URL class run in a child process. url_api_view turns a parsed
 * record into the getter strings that the JSON data and Node report, so each comparison is made
 * field by field on strings. absolute_case and scheme_of narrow the shared data to cases that need
 * no base URL, because parse_url is given only the input.
 */
#include "network/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using nlohmann::json;

// The getters of the URL API, derived from the parsed record.
json url_api_view(const network::Url& url) {
    std::string port = url.port ? std::to_string(*url.port) : "";
    return {
        {"href", network::href(url)},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", url.host ? *url.host + (port.empty() ? "" : ":" + port) : ""},
        {"hostname", url.host.value_or("")},
        {"port", port},
        {"pathname", url.path},
        {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
        {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
        {"origin", network::origin(url)},
    };
}

// Returns the lowercased scheme the input would start with, or the empty string when it has none,
// so absolute_case can compare input and base without parsing either.
std::string scheme_of(const std::string& input) {
    // Enough of the parser's preprocessing to see the scheme the way it will.
    std::string s;
    // Tab, newline and carriage return are dropped anywhere in the input before the scheme is
    // looked for.
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    // The explicit length 30 keeps the leading \0 in the set of skipped leading characters. Built
    // from the bare literal, the string would end at that byte.
    auto first = s.find_first_not_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f"
                                                 "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                                 30));
    if (first == std::string::npos) return "";
    auto colon = s.find(':', first);
    if (colon == std::string::npos) return "";
    std::string scheme = s.substr(first, colon - first);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return "";
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// A case with a base still parses as an absolute URL when the base cannot take part: the input has
// its own scheme and is not a special-scheme URL relative to a base of the same scheme.
bool absolute_case(const json& c) {
    if (c["base"].is_null()) return true;
    std::string scheme = scheme_of(c["input"].get<std::string>());
    // Without a scheme of its own, the input can only be resolved against the base, which
    // parse_url never gets, so the case is skipped.
    if (scheme.empty()) return false;
    std::string base_scheme = scheme_of(c["base"].get<std::string>());
    return scheme != base_scheme || !network::is_special_scheme(scheme);
}

TEST(UrlParser, AgreesWithTheWebPlatformTestData) {
    std::ifstream in(ONDREL_SOURCE_DIR "/tests/host/data/urltestdata.json");
    ASSERT_TRUE(in) << "missing tests/host/data/urltestdata.json";
    json cases = json::parse(in);
    int checked = 0;
    for (const auto& c : cases) {
        // Entries that are not objects are skipped along with cases that need a base.
        if (!c.is_object() || !absolute_case(c)) continue;
        const std::string input = c["input"];
        SCOPED_TRACE("input: " + json(input).dump());
        ++checked;
        auto url = network::parse_url(input);
        // Cases marked failure must not parse; the message shows what the parser made of them.
        if (c.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << "parsed to " << (url ? network::href(*url) : "");
            continue;
        }
        if (!url) {
            ADD_FAILURE() << url.error();
            continue;
        }
        json view = url_api_view(*url);
        for (const char* key : {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                                "search", "hash", "origin"}) {
            // Only the getters a case lists are compared, so a key missing from the case goes
            // unchecked.
            if (c.contains(key)) {
                EXPECT_EQ(view[key], c[key]) << key;
            }
        }
    }
    // Keeps the filter or the data file from quietly shrinking the test to a handful of cases.
    EXPECT_GT(checked, 500);
}

TEST(UrlParser, ReadsTheDeviceAddressesAsTheStandardDoes) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: no URL
        const char* scheme;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:3000/api/tpp/v1/system", "http://127.0.0.1:3000/api/tpp/v1/system", "http",
         "/api/tpp/v1/system"},
        {"  HTTP://LOCALHOST:3000/x/../api/inputs?a=b c  ", "http://localhost:3000/api/inputs?a=b%20c", "http",
         "/api/inputs"},
        {"http://127.0.0.1:3000/x/%2e%2E/auth/login", "http://127.0.0.1:3000/auth/login", "http", "/auth/login"},
        {"http://127.0.0.1:80/api/", "http://127.0.0.1/api/", "http", "/api/"},
        {"https://[0:0::1]:443/api/", "https://[::1]/api/", "https", "/api/"},
        {"http://0x7f.1:3000/api", "http://127.0.0.1:3000/api", "http", "/api"},
        {"http://h/a\tb\nc", "http://h/abc", "http", "/abc"},
        {"localhost:3000/api/inputs", "localhost:3000/api/inputs", "localhost", "3000/api/inputs"},
        {"ws://127.0.0.1:3000/", "ws://127.0.0.1:3000/", "ws", "/"},
        {"127.0.0.1:3000/api/inputs", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"http://", nullptr, nullptr, nullptr},
        {"http://127.0.0.1:65536/", nullptr, nullptr, nullptr},
        {"http://256.0.0.1/", nullptr, nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr, nullptr},
        {"http://a b/", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = network::parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url.has_value());
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(network::href(*url), c.href);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->path, c.path);
    }
}

TEST(UrlParser, KeepsCredentialsQueryAndFragmentApart) {
    // The last '@' ends the userinfo. "%65" stays as written, and the '@' inside the password is
    // encoded to "%40".
    auto url = network::parse_url("http://us%65r:p@ss@127.0.0.1:3000/auth/login?identifier=a&password=b#");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->username, "us%65r");
    EXPECT_EQ(url->password, "p%40ss");
    EXPECT_EQ(url->host, "127.0.0.1");
    EXPECT_EQ(url->port, 3000);
    EXPECT_EQ(url->path, "/auth/login");
    EXPECT_EQ(url->query, "identifier=a&password=b");
    EXPECT_EQ(url->fragment, "");  // present, though empty

    auto plain = network::parse_url("http://127.0.0.1:3000/api/inputs");
    ASSERT_TRUE(plain.has_value());
    // Without '?' or '#', the query and fragment are absent, not empty. The API view treats the
    // two alike; the record does not.
    EXPECT_FALSE(plain->query.has_value());
    EXPECT_FALSE(plain->fragment.has_value());
    // The origin leaves out the path and keeps the non-default port.
    EXPECT_EQ(network::origin(*plain), "http://127.0.0.1:3000");
}

// Inputs built from parts that exercise each stage of the parser; Node's URL is the reference.
std::vector<std::string> generated_inputs() {
    // Schemes, hosts, ports, paths and tails each mix valid and invalid forms, including case
    // changes, backslashes, numeric and bracketed hosts, percent-encoding and non-ASCII bytes.
    const std::vector<std::string> schemes = {"http://", "HTTPS://", "ws://", "wss:", "http:\\\\", " http:/"};
    const std::vector<std::string> userinfo = {"", "u@", "u:p@", ":p@", "a b:c%@", "@@"};
    const std::vector<std::string> hosts = {
        "127.0.0.1", "LocalHost", "0x7F.0.0.1", "0177.1", "4294967295", "4294967296", "1.2.3.4.",
        "[::1]", "[1:0:0:2::3:0]", "[::ffff:192.168.0.1]", "[1::2::3]", "ex%41mple.com", "exa mple",
        "xn--nxasmq6b", "b\xC3\xBC" "cher.de", "\xEF\xBC\xA7o.com", "a..b", "", "%zz", "1.2.3.09",
    };
    const std::vector<std::string> ports = {"", ":3000", ":80", ":443", ":0", ":65535", ":65536", ":3x"};
    const std::vector<std::string> paths = {
        "", "/", "/api/", "/x/../api/inputs", "/a/./b/%2E%2e/c", "/a b/\xC3\xA9?", "/%2f/..", "\\api\\x", "/..",
        "/a/{}`|",
    };
    const std::vector<std::string> tails = {"", "?", "?q=1 2&'x'", "#", "#f g`", "?a#b", "?\xE2\x82\xAC#\xE2\x82\xAC"};
    std::vector<std::string> inputs;
    // A mixed walk through the combinations keeps the table small while every part meets the others.
    std::size_t n = 0;
    for (const auto& s : schemes)
        for (const auto& h : hosts)
            for (const auto& p : paths) {
                ++n;
                inputs.push_back(s + userinfo[n % userinfo.size()] + h + ports[n % ports.size()] + p +
                                 tails[n % tails.size()]);
            }
    return inputs;
}

// Node parses each input with URL and prints its getters, or null when URL throws, as one JSON
// array in input order. The inputs reach it through a temporary file named with the process id.
TEST(UrlParser, AgreesWithNodesUrlOnAGeneratedTable) {
    auto inputs = generated_inputs();
    auto dir = std::filesystem::temp_directory_path();
    auto input_file = dir / ("ondrel-url-inputs-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(input_file);
        out << json(inputs).dump();
    }
    const char* script =
        "const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "process.stdout.write(JSON.stringify(inputs.map(s => { try { const u = new URL(s);"
        " return {href: u.href, host: u.host, port: u.port, pathname: u.pathname, search: u.search,"
        " hash: u.hash}; } catch { return null; } })));";
    // The script holds no double quotes, so wrapping it in them keeps it one shell argument; the
    // file path follows as its argument.
    std::string command = "node -e \"" + std::string(script) + "\" " + input_file.string();
    std::string output;
    // A failed popen or a node that prints nothing leaves output empty, which the assertion below
    // reports.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
        ::pclose(pipe);
    }
    // The file is removed before any assertion can return early.
    std::filesystem::remove(input_file);
    ASSERT_FALSE(output.empty()) << "node did not run";
    json expected = json::parse(output);
    ASSERT_EQ(expected.size(), inputs.size());
    int parsed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input: " + json(inputs[i]).dump());
        auto url = network::parse_url(inputs[i]);
        // Null means Node's URL threw, so parse_url must refuse the same input.
        if (expected[i].is_null()) {
            EXPECT_FALSE(url.has_value()) << network::href(*url);
            continue;
        }
        if (!url) {
            ADD_FAILURE() << url.error();
            continue;
        }
        ++parsed;
        json view = url_api_view(*url);
        for (const char* key : {"href", "host", "port", "pathname", "search", "hash"})
            EXPECT_EQ(view[key], expected[i][key]) << key;
    }
    // Both outcomes must be well represented for the comparison to mean anything.
    EXPECT_GT(parsed, 200);
    // With 1200 inputs, more than 200 must parse and more than 100 must fail.
    EXPECT_LT(parsed, static_cast<int>(inputs.size()) - 100);
}

}  // namespace
