/*
 * Tests the cookie jar through its two calls and the cookie date parser. store takes the
 * Set-Cookie values of one answer for a URL, and header_for returns the Cookie header a request to
 * a URL would carry. Most cases go through run_cases, which builds a fresh SteppedJar for each
 * case so no cookie carries over from one case to the next. SteppedJar gives the jar a clock that
 * reads its own now field, so a test moves time by assigning to now between calls. The limit tests
 * count cookies by splitting the returned header with names_in, and they rely on header_for
 * counting as a use of every cookie it sends.
 */
#include "network/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using network::CookieJar;
using network::CookieUrl;

// The fixed start of every stepped clock, so the expiry cases give the same result on each run. It
// lies after the past Expires dates below and before the future ones.
const sys_seconds kNow = sys_days{2024y / 3 / 1} + 12h;

// The first field of CookieUrl is whether the request is secure: http gives false here and https
// gives true, as the Secure cases show.
CookieUrl http(std::string host, std::string path) { return {false, std::move(host), std::move(path)}; }
CookieUrl https(std::string host, std::string path) { return {true, std::move(host), std::move(path)}; }

// A jar whose clock the test moves.
struct SteppedJar {
    sys_seconds now = kNow;
    // The lambda captures this, so the jar reads the now of this very object. A SteppedJar must
    // therefore stay where it was built, and now must be declared before jar so it is set first.
    CookieJar jar{[this] { return now; }};
};

// One case: a single Set-Cookie value stored as the answer to set_at, then the header expected for
// request.
struct MatchCase {
    const char* name;
    CookieUrl set_at;
    const char* set_cookie;
    CookieUrl request;
    const char* expected;  // the Cookie header, "" when nothing goes
};

// Each case gets its own jar, and its name is streamed into the failure message so a failing row
// can be told apart.
void run_cases(std::initializer_list<MatchCase> cases) {
    for (const auto& c : cases) {
        SteppedJar j;
        j.jar.store(c.set_at, {c.set_cookie});
        EXPECT_EQ(j.jar.header_for(c.request), c.expected) << c.name;
    }
}

// A host-only cookie goes only to the exact host, compared without case. A Domain attribute must
// be the setting host or a parent that ends at a dot: example.com matches dev.example.com and
// x.example.com, but not badexample.com, where no dot comes before the suffix. Address hosts match
// only themselves.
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

// The default path is the request path up to its last slash: /api/v1/login gives /api/v1, and
// /login or an empty path gives /. A path matches only whole segments, so /api/v1 reaches
// /api/v1/x but not /api/v10/x. A Path not starting with a slash is replaced by the default.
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

// The Secure flag is honoured whatever the scheme of the setting request and whatever its case. A
// plain cookie still goes over https.
TEST(CookieJar, SecureCookiesGoOnlyOverSecureRequests) {
    run_cases({
        {"secure over https", https("h", "/"), "a=1; Secure", https("h", "/"), "a=1"},
        {"secure not over http", https("h", "/"), "a=1; Secure", http("h", "/"), ""},
        {"secure set over http still only sent securely", http("h", "/"), "a=1; secure", http("h", "/"), ""},
        {"plain cookie over https", http("h", "/"), "a=1", https("h", "/"), "a=1"},
    });
}

// Blanks around the name and value are trimmed, and the value runs to the first semicolon, so
// equals signs and quotes stay in it. A pair with no equals sign, an empty name or a control
// character stores nothing.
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

// Trace: short lives 60 seconds, so it is gone after 61. Max-Age wins over Expires in either
// order: maxage-wins is never sent, and either-order lives 600 seconds. Unreadable Max-Age or
// Expires values are dropped, leaving session cookies.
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
    // Now lands exactly on the future Expires instant and that cookie is gone, so expiry at the
    // current instant counts as expired.
    j.now = sys_days{2031y / 1 / 1};
    EXPECT_EQ(j.jar.header_for(url), "session=1; bad-maxage-ignored=1; bad-expires-ignored=1");
}

// A cookie with an expiry already reached deletes a stored cookie with the same name, domain and
// path, and is not itself stored. Max-Age of zero, a negative Max-Age and an Expires in the past
// all work this way.
TEST(CookieJar, AnExpiredCookieDeletesTheStoredOne) {
    SteppedJar j;
    auto url = http("h", "/api/x");
    j.jar.store(url, {"a=1; Path=/", "b=1; Path=/", "c=1; Path=/", "d=1; Path=/api"});
    j.jar.store(url, {"a=gone; Path=/; Max-Age=0", "b=gone; Path=/; Max-Age=-5",
                      "c=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                      "d=kept; Path=/; Max-Age=0"});  // another path: a different cookie
    EXPECT_EQ(j.jar.header_for(url), "d=1");
}

// Replacing a cookie keeps its creation order. Trace of the header: the two /api cookies come
// first, third before shadow by creation. Then come the / cookies: first (now 2, in its first
// place), second, and then first=3. That last one carries a Domain, so it is a separate cookie
// from the host-only first and is newest.
TEST(CookieJar, ReplacesByNameDomainAndPathKeepingTheOriginalOrder) {
    SteppedJar j;
    auto url = http("dev.example.com", "/api/inputs");
    j.jar.store(url, {"first=1; Path=/", "second=1; Path=/", "third=1; Path=/api", "first=shadow; Path=/api"});
    j.jar.store(url, {"first=2; Path=/", "first=3; Path=/; Domain=example.com"});
    // Longer paths first; for equal paths the earlier-created first; a replaced cookie keeps its place.
    EXPECT_EQ(j.jar.header_for(url), "third=1; first=shadow; first=2; second=1; first=3");
    // From / only the path-/ cookies match, in the same relative order.
    EXPECT_EQ(j.jar.header_for(http("dev.example.com", "/")), "first=2; second=1; first=3");
}

// A default-constructed jar, with no clock given, still stores and sends, and an empty list of
// Set-Cookie values adds nothing.
TEST(CookieJar, IsEmptyUntilACookieIsStored) {
    CookieJar jar;
    EXPECT_EQ(jar.header_for(http("h", "/")), "");
    jar.store(http("h", "/"), {});
    EXPECT_EQ(jar.header_for(http("h", "/")), "");
    jar.store(http("h", "/"), {"sid=1"});
    EXPECT_EQ(jar.header_for(http("h", "/")), "sid=1");
}

// The cookie names of a Cookie header, in its order.
std::vector<std::string> names_in(const std::string& header) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < header.size();) {
        auto end = header.find("; ", start);
        auto pair = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        names.push_back(pair.substr(0, pair.find('=')));
        // Skips the two-character separator. With no separator left, start jumps to the end and
        // the loop stops.
        start = end == std::string::npos ? header.size() : end + 2;
    }
    return names;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Stores count cookies named prefix0, prefix1, ... on host, one Set-Cookie answer each.
void fill(CookieJar& jar, const std::string& host, const std::string& prefix, std::size_t count) {
    // Because each store call is separate, the creation order and first use follow the index, and
    // prefix0 ends up least recently used.
    for (std::size_t i = 0; i < count; ++i) jar.store(http(host, "/"), {prefix + std::to_string(i) + "=1"});
}

// Trace: the header at 183 sends all 180 cookies, c0 first, so each is used in index order.
// Replacing c0 makes it the most recent, so late evicts c1. The header at 187 again sends
// everything with c0 first, because c0 keeps its place, so c0 is now the least recent one and
// later evicts it. The neighbour shows that the limit is per domain.
TEST(CookieJar, KeepsAtMost180CookiesPerDomainDroppingTheLeastRecentlyUsed) {
    SteppedJar j;
    j.jar.store(http("other.example", "/"), {"neighbour=1"});
    fill(j.jar, "h", "c", 180);
    auto kept = names_in(j.jar.header_for(http("h", "/")));
    EXPECT_EQ(kept.size(), 180u);
    j.jar.store(http("h", "/"), {"c0=2"});  // a replacement takes no room and counts as a use
    j.jar.store(http("h", "/"), {"late=1"});  // the 181st: c1 is now the least recently used
    kept = names_in(j.jar.header_for(http("h", "/")));
    EXPECT_EQ(kept.size(), 180u);
    EXPECT_TRUE(holds(kept, "c0"));
    EXPECT_FALSE(holds(kept, "c1"));
    EXPECT_TRUE(holds(kept, "late"));
    // That request sent every cookie, c0 first: sending counts as a use too.
    j.jar.store(http("h", "/"), {"later=1"});
    kept = names_in(j.jar.header_for(http("h", "/")));
    EXPECT_EQ(kept.size(), 180u);
    EXPECT_FALSE(holds(kept, "c0"));
    EXPECT_TRUE(holds(kept, "c2"));
    EXPECT_EQ(j.jar.header_for(http("other.example", "/")), "neighbour=1");  // other domains keep theirs
}

// 179 filled plus brief makes 180. The two deletions remove c5 and match nothing for unknown,
// leaving 179 with no eviction, so c0 survives.
TEST(CookieJar, DeletionsAndExpiredCookiesTakeNoRoomFromLiveOnes) {
    SteppedJar j;
    fill(j.jar, "h", "c", 179);
    j.jar.store(http("h", "/"), {"brief=1; Max-Age=60"});
    j.jar.store(http("h", "/"), {"unknown=; Max-Age=0", "c5=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
    auto kept = names_in(j.jar.header_for(http("h", "/")));
    EXPECT_EQ(kept.size(), 179u);  // 180 stored, c5 deleted, nothing evicted for the deletions
    EXPECT_TRUE(holds(kept, "c0"));
    EXPECT_FALSE(holds(kept, "c5"));
    j.jar.store(http("h", "/"), {"c5=again"});  // back at 180
    j.now += 61s;
    // Once brief has expired it no longer counts, so fresh takes its room and c0, the least
    // recently used live cookie, stays.
    j.jar.store(http("h", "/"), {"fresh=1"});  // brief has expired: it makes the room
    kept = names_in(j.jar.header_for(http("h", "/")));
    EXPECT_EQ(kept.size(), 180u);
    EXPECT_TRUE(holds(kept, "c0"));
    EXPECT_TRUE(holds(kept, "fresh"));
}

// 16 domains of 180 plus one of 120 makes exactly 3000.
TEST(CookieJar, KeepsAtMost3000CookiesInAllDroppingTheLeastRecentlyUsed) {
    SteppedJar j;
    // 3000 cookies over 17 domains, none of them over its own limit.
    for (int d = 0; d < 17; ++d)
        fill(j.jar, "d" + std::to_string(d) + ".example", "c", d < 16 ? 180 : 120);
    std::size_t total = 0;
    // This loop sends each domain in turn from d0 to d16, so d0's cookies become the least
    // recently used in the whole jar, c0 first.
    for (int d = 0; d < 17; ++d) total += names_in(j.jar.header_for(http("d" + std::to_string(d) + ".example", "/"))).size();
    EXPECT_EQ(total, 3000u);
    // Every cookie has been sent once now, d0's first: the next new cookie evicts d0's c0.
    j.jar.header_for(http("d1.example", "/"));  // d1 sent again, so it is not next
    // The 3001st cookie evicts d0's c0, and the next one, m, evicts its c1, leaving d0 with 178.
    j.jar.store(http("new.example", "/"), {"n=1"});
    j.jar.store(http("new.example", "/"), {"m=1"});
    auto d0 = names_in(j.jar.header_for(http("d0.example", "/")));
    EXPECT_EQ(d0.size(), 178u);
    EXPECT_FALSE(holds(d0, "c0"));
    EXPECT_FALSE(holds(d0, "c1"));
    EXPECT_EQ(names_in(j.jar.header_for(http("d1.example", "/"))).size(), 180u);
    EXPECT_EQ(j.jar.header_for(http("new.example", "/")), "n=1; m=1");
}

// Two-digit years from 70 up are read as 19xx and those below as 20xx, as the 70 and 69 cases
// show. The earliest year accepted is 1601, and days that do not exist, hours of 24, minutes of
// 60, and a missing time, month or year are refused.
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
    // The parser returns an empty optional for every refused text, and the text itself labels a
    // failing row.
    for (const auto& c : cases) EXPECT_EQ(network::parse_cookie_date(c.text), c.expected) << c.text;
}

}  // namespace
