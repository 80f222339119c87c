#include "platform/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;
using platform::CookieJar;
using platform::CookieUrl;

const sys_seconds kNow = sys_days{2024y / 3 / 1} + 12h;

CookieUrl http(std::string host, std::string path) { return {false, std::move(host), std::move(path)}; }
CookieUrl https(std::string host, std::string path) { return {true, std::move(host), std::move(path)}; }

// A jar whose clock the test moves.
struct SteppedJar {
    sys_seconds now = kNow;
    CookieJar jar{[this] { return now; }};
};

struct MatchCase {
    const char* name;
    CookieUrl set_at;
    const char* set_cookie;
    CookieUrl request;
    const char* expected;  // the Cookie header, "" when nothing goes
};

void run_cases(std::initializer_list<MatchCase> cases) {
    for (const auto& c : cases) {
        SteppedJar j;
        j.jar.store(c.set_at, {c.set_cookie});
        EXPECT_EQ(j.jar.header_for(c.request), c.expected) << c.name;
    }
}

TEST(CookieJar, HostOnlyAndDomainCookiesReachTheRightHosts) {
    run_cases({
        {"host-only to its host", http("dev.example.com", "/"), "a=1", http("dev.example.com", "/"), "a=1"},
        {"host-only not to a subdomain", http("dev.example.com", "/"), "a=1", http("x.dev.example.com", "/"), ""},
        {"host-only not to the parent", http("dev.example.com", "/"), "a=1", http("example.com", "/"), ""},
        {"host is matched without case", http("Dev.Example.com", "/"), "a=1", http("dev.example.COM", "/"), "a=1"},
        {"domain to the parent", http("dev.example.com", "/"), "a=1; Domain=example.com", http("example.com", "/"), "a=1"},
        {"domain to a sibling", http("dev.example.com", "/"), "a=1; Domain=example.com", http("x.example.com", "/"), "a=1"},
        {"leading dot and case ignored", http("dev.example.com", "/"), "a=1; domain=.EXAMPLE.com",
         http("y.example.com", "/"), "a=1"},
        {"domain not to a look-alike", http("dev.example.com", "/"), "a=1; Domain=example.com",
         http("badexample.com", "/"), ""},
        {"foreign domain refused", http("dev.example.com", "/"), "a=1; Domain=other.com", http("other.com", "/"), ""},
        {"domain below the host refused", http("example.com", "/"), "a=1; Domain=dev.example.com",
         http("dev.example.com", "/"), ""},
        {"suffix without a dot boundary refused", http("example.com", "/"), "a=1; Domain=ample.com",
         http("ample.com", "/"), ""},
        {"empty domain leaves it host-only", http("dev.example.com", "/"), "a=1; Domain=", http("x.dev.example.com", "/"),
         ""},
        {"address host-only", http("10.0.0.5", "/"), "a=1", http("10.0.0.5", "/"), "a=1"},
        {"address as its own domain", http("10.0.0.5", "/"), "a=1; Domain=10.0.0.5", http("10.0.0.5", "/"), "a=1"},
        {"no suffix match on addresses", http("10.0.0.5", "/"), "a=1; Domain=0.0.5", http("10.0.0.5", "/"), ""},
        {"IPv6 host", http("[::1]", "/"), "a=1", http("[::1]", "/"), "a=1"},
    });
}

TEST(CookieJar, PathDefaultsToTheRequestDirectoryAndMatchesBySegments) {
    run_cases({
        {"default path: directory of the request", http("h", "/api/v1/login"), "a=1", http("h", "/api/v1/x"), "a=1"},
        {"default path itself", http("h", "/api/v1/login"), "a=1", http("h", "/api/v1"), "a=1"},
        {"default path not above", http("h", "/api/v1/login"), "a=1", http("h", "/api"), ""},
        {"default path not a longer name", http("h", "/api/v1/login"), "a=1", http("h", "/api/v10/x"), ""},
        {"top-level request gives /", http("h", "/login"), "a=1", http("h", "/api/x"), "a=1"},
        {"empty request path gives /", http("h", ""), "a=1", http("h", "/anything"), "a=1"},
        {"explicit path below", http("h", "/"), "a=1; Path=/api", http("h", "/api/inputs"), "a=1"},
        {"explicit path itself", http("h", "/"), "a=1; Path=/api", http("h", "/api"), "a=1"},
        {"explicit path not a longer name", http("h", "/"), "a=1; Path=/api", http("h", "/apix"), ""},
        {"trailing slash path", http("h", "/"), "a=1; Path=/api/", http("h", "/api/x"), "a=1"},
        {"trailing slash path not without it", http("h", "/"), "a=1; Path=/api/", http("h", "/api"), ""},
        {"relative path falls back to the default", http("h", "/auth/login"), "a=1; Path=api", http("h", "/auth/x"),
         "a=1"},
        {"relative path is not taken as written", http("h", "/auth/login"), "a=1; Path=api", http("h", "/api"), ""},
        {"path is case-sensitive", http("h", "/"), "a=1; Path=/API", http("h", "/api"), ""},
    });
}

TEST(CookieJar, SecureCookiesGoOnlyOverSecureRequests) {
    run_cases({
        {"secure over https", https("h", "/"), "a=1; Secure", https("h", "/"), "a=1"},
        {"secure not over http", https("h", "/"), "a=1; Secure", http("h", "/"), ""},
        {"secure set over http still only sent securely", http("h", "/"), "a=1; secure", http("h", "/"), ""},
        {"plain cookie over https", http("h", "/"), "a=1", https("h", "/"), "a=1"},
    });
}

TEST(CookieJar, ParsesTheNameValuePairLeniently) {
    run_cases({
        {"blanks trimmed", http("h", "/"), "  sid \t=  abc  ; Path=/", http("h", "/"), "sid=abc"},
        {"equals sign inside the value", http("h", "/"), "t=a=b==", http("h", "/"), "t=a=b=="},
        {"quotes kept", http("h", "/"), "q=\"x y\"", http("h", "/"), "q=\"x y\""},
        {"empty value", http("h", "/"), "e=", http("h", "/"), "e="},
        {"no equals sign: ignored", http("h", "/"), "justaname", http("h", "/"), ""},
        {"empty name: ignored", http("h", "/"), "=value", http("h", "/"), ""},
        {"control character: ignored", http("h", "/"), "a=1\x01", http("h", "/"), ""},
        {"unknown attributes ignored", http("h", "/"), "a=1; HttpOnly; SameSite=Lax; Priority", http("h", "/"), "a=1"},
    });
}

TEST(CookieJar, ExpiresByMaxAgeBeforeExpires) {
    SteppedJar j;
    auto url = http("h", "/");
    j.jar.store(url, {"short=1; Max-Age=60", "future=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT",
                      "past=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "session=1",
                      "maxage-wins=1; Max-Age=0; Expires=Wed, 01 Jan 2031 00:00:00 GMT",
                      "maxage-wins-either-order=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=600",
                      "bad-maxage-ignored=1; Max-Age=1e3", "bad-expires-ignored=1; Expires=soon"});
    EXPECT_EQ(j.jar.header_for(url),
              "short=1; future=1; session=1; maxage-wins-either-order=1; bad-maxage-ignored=1; bad-expires-ignored=1");
    j.now += 61s;
    EXPECT_EQ(j.jar.header_for(url),
              "future=1; session=1; maxage-wins-either-order=1; bad-maxage-ignored=1; bad-expires-ignored=1");
    j.now = sys_days{2031y / 1 / 1};
    EXPECT_EQ(j.jar.header_for(url), "session=1; bad-maxage-ignored=1; bad-expires-ignored=1");
}

TEST(CookieJar, AnExpiredCookieDeletesTheStoredOne) {
    SteppedJar j;
    auto url = http("h", "/api/x");
    j.jar.store(url, {"a=1; Path=/", "b=1; Path=/", "c=1; Path=/", "d=1; Path=/api"});
    j.jar.store(url, {"a=gone; Path=/; Max-Age=0", "b=gone; Path=/; Max-Age=-5",
                      "c=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                      "d=kept; Path=/; Max-Age=0"});  // another path: a different cookie
    EXPECT_EQ(j.jar.header_for(url), "d=1");
}

TEST(CookieJar, ReplacesByNameDomainAndPathKeepingTheOriginalOrder) {
    SteppedJar j;
    auto url = http("dev.example.com", "/api/inputs");
    j.jar.store(url, {"first=1; Path=/", "second=1; Path=/", "third=1; Path=/api", "first=shadow; Path=/api"});
    j.jar.store(url, {"first=2; Path=/", "first=3; Path=/; Domain=example.com"});
    // Longer paths first; for equal paths the earlier-created first; a replaced cookie keeps its place.
    EXPECT_EQ(j.jar.header_for(url), "third=1; first=shadow; first=2; second=1; first=3");
    EXPECT_EQ(j.jar.header_for(http("dev.example.com", "/")), "first=2; second=1; first=3");
}

TEST(CookieJar, IsEmptyUntilACookieIsStored) {
    CookieJar jar;
    EXPECT_EQ(jar.header_for(http("h", "/")), "");
    jar.store(http("h", "/"), {});
    EXPECT_EQ(jar.header_for(http("h", "/")), "");
    jar.store(http("h", "/"), {"sid=1"});
    EXPECT_EQ(jar.header_for(http("h", "/")), "sid=1");
}

TEST(CookieDate, ReadsTheFormatsServersSendAndRefusesBrokenDates) {
    const sys_seconds rfc1123 = sys_days{1994y / 11 / 6} + 8h + 49min + 37s;
    struct Case {
        const char* text;
        std::optional<sys_seconds> expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", rfc1123},
        {"Sunday, 06-Nov-94 08:49:37 GMT", rfc1123},
        {"Sun Nov  6 08:49:37 1994", rfc1123},
        {"sun, 6 NOVEMBER 1994 8:49:37", rfc1123},
        {"06 Nov 1994 08:49:37 UTC+02", rfc1123},  // zones are not read
        {"Thu, 01 Jan 70 00:00:00 GMT", sys_days{1970y / 1 / 1}},
        {"Thu, 01 Jan 69 00:00:00 GMT", sys_days{2069y / 1 / 1}},
        {"Tue, 29 Feb 2028 23:59:59 GMT", sys_days{2028y / 2 / 29} + 23h + 59min + 59s},
        {"Fri, 31 Dec 9999 23:59:59 GMT", sys_days{9999y / 12 / 31} + 23h + 59min + 59s},
        {"Mon, 01 Jan 1601 00:00:00 GMT", sys_days{1601y / 1 / 1}},
        {"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
        {"Sat, 30 Feb 2030 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 GMT", std::nullopt},
        {"Sun, 06 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_cookie_date(c.text), c.expected) << c.text;
}

}  // namespace
