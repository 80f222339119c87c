// The libcurl-backed HTTP client.
//
// libcurl cannot share one connection cache between easy handles running on several threads at once
// (a documented limitation that crashes in practice), so every exchange runs on one transfer thread
// that drives a multi handle: its connection cache is the process's pool. Nobody waits for an
// exchange: each one ends by calling its caller's done. There is no cap on connections per host: a
// stalled device can hold many exchanges until their total time-out, and a cap would queue new ones
// behind them. DNS answers and TLS sessions live in a share handle. Cookies never touch curl's
// engine: the jar is our own.
#include "network/http_client.hpp"

#include "common/text.hpp"
#include "network/cookie_jar.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace network {

namespace {

using text::ascii::iequals;
using text::ascii::trim;
using text::is_header_value;

// A non-empty run of HTTP token characters: letters, digits and the listed punctuation. The method
// and every header name must pass, so neither can carry a space, colon or line break into the
// request head.
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Names compare without regard to ASCII case, so a caller's "ACCEPT" counts as an Accept header.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// The length the head declares for the body; nothing when it declares none (or a chunked body, where
// Content-Length does not count). A value too big to represent counts as the largest length.
std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers) {
    // With Transfer-Encoding present the body size is not known in advance, so only on_body can
    // cap it, as the body arrives.
    if (has_header(headers, "transfer-encoding")) return std::nullopt;
    std::optional<std::uint64_t> length;
    for (const auto& h : headers) {
        if (!iequals(h.name, "content-length")) continue;
        std::uint64_t n = 0;
        // Values that are empty, signed or followed by other text fail the full-match test and are
        // skipped, for example "12abc" or "-1".
        auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
        if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
        else if (ec != std::errc{} || end != h.value.data() + h.value.size()) continue;
        // Repeated Content-Length headers keep the largest, so "10" and "20" give 20 and the
        // max_body test sees the worst case.
        length = std::max(length.value_or(0), n);
    }
    return length;
}

// One exchange: owned by the transfer thread from the moment it is queued, filled in by the
// transfer's callbacks, and handed to its caller's done when it ends.
struct Exchange {
    // Borrowed from the client's jar_, which stays alive until the destructor has joined the
    // transfer thread.
    CookieJar* jar = nullptr;
    CookieUrl cookie_url;
    // Copied from the request; nothing means no cap.
    std::optional<std::uint64_t> max_body;
    // False for HEAD, whose reply has no body, so its Content-Length is neither checked against
    // max_body nor reserved.
    bool body_expected = true;
    HttpResponse response;
    // Holds the Set-Cookie values of the current head only. Each new status line clears them, so
    // cookies sent with an interim 1xx answer never reach the jar.
    std::vector<std::string> set_cookies;
    // Set by the blank line that ends the final head. After that, header lines are trailers and
    // are ignored, and a failure that is not otherwise classified counts as a body failure.
    bool head_complete = false;
    // too_large and no_memory record why a callback returned 0, since libcurl itself reports only
    // that the callback refused the data.
    bool too_large = false;
    bool no_memory = false;
    // Filled by libcurl through CURLOPT_ERRORBUFFER. It is zeroed so that an empty first byte
    // means libcurl wrote no message.
    char error[CURL_ERROR_SIZE] = {};

    // libcurl holds pointers to this exchange, its error buffer and its header list, so an
    // Exchange must keep one heap address for the transfer's life: it only ever moves as a
    // unique_ptr.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, curl_slist_free_all};
    // Called exactly once, by finish.
    HttpDone done;
};

// Called by libcurl with one raw head line at a time. Returning length keeps the transfer going;
// returning 0 makes libcurl abort it.
size_t read_header(Exchange& x, char* data, size_t length) {
    std::string_view line(data, length);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    // Trailer fields are neither added to the response's headers nor stored as cookies.
    if (x.head_complete) return length;  // trailers of a chunked body

    if (line.starts_with("HTTP/")) {  // a new head: an interim 1xx answer may come first
        // Headers and cookies of an earlier head are dropped, so the response ends up holding the
        // final head only.
        x.response.headers.clear();
        x.set_cookies.clear();
        x.response.status = 0;
        // In "HTTP/1.1 200 OK" the first space is at 8, so characters 9 to 11 give 200. A line too
        // short for three digits, or without digits there, leaves status at 0. This parse only
        // tells interim heads from the final one and spots 204 and 304; outcome later takes the
        // status from libcurl.
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4)
            std::from_chars(line.data() + space + 1, line.data() + space + 4, x.response.status);
        return length;
    }
    if (line.empty()) {
        // A 1xx head, or one whose status could not be parsed and stayed 0, is treated as interim:
        // the code waits for the next status line.
        if (x.response.status < 200) return length;
        x.head_complete = true;
        // Cookies are stored as soon as the head ends, before the body is read, so they are kept
        // even when the body is later refused as too large.
        if (!x.set_cookies.empty()) x.jar->store(x.cookie_url, x.set_cookies);
        // Replies to HEAD, and 204 and 304 replies, carry no body whatever Content-Length says.
        bool has_body = x.body_expected && x.response.status != 204 && x.response.status != 304;
        auto declared = has_body ? declared_length(x.response.headers) : std::nullopt;
        // For example, with max_body 1000 and Content-Length 5000 the flag is set, and returning 0
        // makes libcurl fail the transfer, which classify reports as too_large.
        if (declared && x.max_body && *declared > *x.max_body) {
            x.too_large = true;
            return 0;  // abandon before a byte of the body is read
        }
        // One allocation of the right size: growing by doubling would briefly hold half as much again.
        if (declared && x.max_body) x.response.body.reserve(static_cast<std::size_t>(*declared));
        return length;
    }
    // A line starting with a space or tab continues the previous header's value and is joined to
    // it by one space. With no earlier header, the line falls through to the colon test.
    if ((line.front() == ' ' || line.front() == '\t') && !x.response.headers.empty()) {
        x.response.headers.back().value += " ";
        x.response.headers.back().value += trim(line);
        return length;
    }
    auto colon = line.find(':');
    // A line with no colon is dropped without failing the exchange.
    if (colon == std::string_view::npos) return length;
    Header header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
    // Set-Cookie stays in the response headers too; set_cookies is only the copy handed to the
    // jar.
    if (iequals(header.name, "set-cookie")) x.set_cookies.push_back(header.value);
    x.response.headers.push_back(std::move(header));
    return length;
}

// An exception must not unwind through libcurl: running out of memory abandons the exchange.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    try {
        return read_header(x, data, size * count);
    } catch (const std::bad_alloc&) {
        x.no_memory = true;
        return 0;
    } catch (...) {
        // Any other exception aborts the transfer too, but with no flag set, classify falls back
        // to libcurl's code and head_complete.
        return 0;
    }
}

// Called with each piece of the body as it arrives, after read_header has accepted the head.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    size_t length = size * count;
    // The cap is checked before appending, so a body of exactly max_body bytes is kept. With
    // max_body 1000 and 900 bytes held, a 200-byte piece aborts the transfer. This also catches
    // chunked bodies and a Content-Length that understates the body.
    if (x.max_body && x.response.body.size() + length > *x.max_body) {
        x.too_large = true;
        return 0;
    }
    try {
        x.response.body.append(data, length);
    } catch (const std::bad_alloc&) {
        x.no_memory = true;
        return 0;
    }
    return length;
}

// libcurl calls this for each socket it creates. Only connections to peers (IPCXN) get
// TCP_KEEPCNT, taken from the keepalive_probes setting that user points to. The setsockopt result
// is ignored, so a system that refuses the option still connects.
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = *static_cast<const int*>(user);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

// One mutex per kind of shared data, indexed by curl_lock_data, so DNS entries and TLS session
// entries lock independently.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> by_kind;
};

// The access mode is ignored: shared and exclusive access both take the kind's one mutex.
void lock_share(CURL*, curl_lock_data kind, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->by_kind[kind].lock();
}

void unlock_share(CURL*, curl_lock_data kind, void* user) { static_cast<ShareLocks*>(user)->by_kind[kind].unlock(); }

// The order of the tests decides ties. A time-out wins even after the head; a write error raised
// by the callbacks is reported by its flag; connect-phase codes come next, then a refused tunnel;
// only after all of these does a complete head make the failure a body failure. For example,
// CURLE_RECV_ERROR after the head gives body, and before it gives other.
HttpFailure classify(CURLcode code, const Exchange& x, long proxy_connect_code) {
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpFailure::timeout;
    if (x.too_large) return HttpFailure::too_large;
    if (x.no_memory) return HttpFailure::no_memory;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return HttpFailure::connect;
    default:
        break;
    }
    // A proxy that refused to open the tunnel: the device was never reached.
    if (proxy_connect_code != 0 && (proxy_connect_code < 200 || proxy_connect_code > 299)) return HttpFailure::connect;
    if (x.head_complete) return HttpFailure::body;
    return HttpFailure::other;
}

// True when a certificate can be read from the PEM text. The memory BIO reads the view in place
// without copying it.
bool holds_a_certificate(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_free(cert);
    BIO_free(bio);
    return cert != nullptr;
}

// Where a request goes, from its parsed URL: the host is already in its ASCII form, so the
// transfer, the proxy choice and the cookies all see the same name.
struct Target {
    std::string scheme, host;
    std::uint16_t port = 0;
};

// The scheme must be exactly "http" or "https". A missing port becomes 443 or 80, so proxy and
// no-proxy matching always see a port.
std::expected<Target, std::string> target_of(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https") return std::unexpected("not an http or https URL");
    if (!url.host || url.host->empty()) return std::unexpected("the URL has no host");
    return Target{url.scheme, *url.host, url.port.value_or(url.scheme == "https" ? 443 : 80)};
}

class CurlHttpClient final : public HttpClient {
public:
    // proxies_ is read from settings_.environment, so settings_ must stay declared before
    // proxies_. Members are built in declaration order, and the other order would read a
    // moved-from settings.
    CurlHttpClient(std::shared_ptr<CookieJar> jar, HttpClientSettings settings)
        : jar_(std::move(jar)), settings_(std::move(settings)), proxies_(read_proxy_environment(settings_.environment)) {}

    // stopping_ is set under queue_mutex_, so every send either queued its exchange before this
    // point (run then ends it with closed_result) or sees stopping_ and ends it itself. The wakeup
    // cuts short the transfer thread's poll, and the handles are cleaned up only after the join
    // because that thread uses them.
    ~CurlHttpClient() override {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(queue_mutex_);
                stopping_ = true;
            }
            curl_multi_wakeup(multi_);
            thread_.join();
        }
        if (multi_) curl_multi_cleanup(multi_);
        if (share_) curl_share_cleanup(share_);
    }

    // Called once, by make_http_client, before any send. DNS answers and TLS sessions are shared
    // through share_, guarded by locks_, and CURLPIPE_NOTHING turns off multiplexing, so each
    // connection carries one exchange at a time. On failure the destructor frees whatever handles
    // were made.
    std::expected<void, std::string> start() {
        share_ = curl_share_init();
        multi_ = curl_multi_init();
        if (!share_ || !multi_) return std::unexpected("libcurl could not allocate its handles");
        bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long{CURLPIPE_NOTHING}) == CURLM_OK;
        if (!ok) return std::unexpected("libcurl refused the connection-sharing settings");
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string("no transfer thread: ") + e.what());
        }
        return {};
    }

    // Every refusal calls done at once, on the caller's thread. done is moved into the exchange
    // only after the last refusal point, because refuse still needs it.
    void send(HttpRequest request, HttpDone done) override {
        auto refuse = [&](std::string detail) { done(std::unexpected(HttpError{HttpFailure::other, std::move(detail)})); };
        auto target = target_of(request.url);
        if (!target) return refuse(target.error());
        if (!is_token(request.method)) return refuse("bad request method");
        for (const auto& h : request.headers)
            if (!is_token(h.name) || !is_header_value(h.value)) return refuse("bad request header " + h.name);

        auto x = std::make_unique<Exchange>();
        x->jar = jar_.get();
        x->cookie_url = cookie_url(request.url);
        x->max_body = request.max_body;
        x->body_expected = request.method != "HEAD";

        // curl_slist_append returns the list's head, which for a non-empty list is the pointer
        // already held. Releasing first keeps reset from freeing the list that was just grown. On
        // failure it returns null and the old list stays owned.
        auto add = [&](const std::string& line) {
            if (auto* grown = curl_slist_append(x->headers.get(), line.c_str())) {
                x->headers.release();
                x->headers.reset(grown);
                return true;
            }
            return false;
        };
        bool added = true;
        for (const auto& h : request.headers)
            added = added && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        if (!has_header(request.headers, "accept")) added = added && add("Accept: */*");
        // The jar's Cookie line is added only when the caller sent none, and an empty answer from
        // the jar adds nothing.
        if (!has_header(request.headers, "cookie"))
            if (auto cookies = jar_->header_for(x->cookie_url); !cookies.empty()) added = added && add("Cookie: " + cookies);
        // A POST without a body still says so with Content-Length: 0, but claims no form content type.
        if (request.method == "POST" && !has_header(request.headers, "content-type")) added = added && add("Content-Type:");
        if (!added) return refuse("out of memory");

        x->easy.reset(curl_easy_init());
        if (!x->easy) return refuse("libcurl could not allocate a transfer");
        auto configured = configure(request, *target, *x);
        if (!configured) return refuse(configured.error());

        x->done = std::move(done);
        {
            std::lock_guard lock(queue_mutex_);
            // In one case the transfer thread takes the exchange, and the wakeup ends its poll at
            // once rather than after up to a second. In the other the client is closing, and the
            // exchange ends here on the caller's thread.
            if (!stopping_) {
                incoming_.push_back(std::move(x));
                curl_multi_wakeup(multi_);
                return;
            }
        }
        finish(std::move(x), closed_result());
    }

private:
    static HttpResult closed_result() { return std::unexpected(HttpError{HttpFailure::other, "the HTTP client was closed"}); }

    // The outcome of a transfer that libcurl reports done.
    static HttpResult outcome(Exchange& x, CURLcode result) {
        // The proxy's CONNECT status is read only for failures, where classify needs it. The
        // detail prefers libcurl's error buffer over the generic text for the code.
        if (result != CURLE_OK) {
            long proxy_code = 0;
            curl_easy_getinfo(x.easy.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_code);
            std::string detail = x.error[0] ? x.error : curl_easy_strerror(result);
            return std::unexpected(HttpError{classify(result, x, proxy_code), std::move(detail)});
        }
        // libcurl takes a connection closed in the middle of the head for the end of the head.
        if (!x.head_complete)
            return std::unexpected(HttpError{HttpFailure::other, "the connection closed before a complete head"});
        // The status comes from libcurl, replacing the one read_header parsed, and is that of the
        // last head received.
        long status = 0;
        curl_easy_getinfo(x.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        x.response.status = static_cast<std::uint16_t>(status);
        return std::move(x.response);
    }

    // Hands the outcome over and lets the exchange go. What follows is the caller's business; a
    // failure there must not stop the transfer thread.
    static void finish(std::unique_ptr<Exchange> x, HttpResult result) {
        // The exchange, with its easy handle and header list, is freed before done runs. Anything
        // done throws is swallowed, so it cannot end the transfer thread.
        auto done = std::move(x->done);
        x.reset();
        try {
            done(std::move(result));
        } catch (...) {
        }
    }

    // Applies every option to the exchange's easy handle; set skips all options after the first
    // refused one, so rc holds the first failure. Certificates are checked against
    // settings_.trusted_roots alone: the default CA file and path are cleared, and
    // CURL_BLOB_NOCOPY makes libcurl read the roots in place, which is why they must outlive the
    // client. Redirects are not followed, only HTTP/1.1 is used, and connections idle longer than
    // idle_timeout are not reused.
    std::expected<void, std::string> configure(const HttpRequest& request, const Target& target, Exchange& x) {
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(x.easy.get(), option, value);
        };
        curl_blob roots{const_cast<char*>(settings_.trusted_roots.data()), settings_.trusted_roots.size(),
                        CURL_BLOB_NOCOPY};
        auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
        auto secs = [](std::chrono::seconds d) { return static_cast<long>(d.count()); };

        // libcurl copies string options, so this local URL may go away once configure returns.
        // PATH_AS_IS keeps its dot segments as written, and NOSIGNAL keeps libcurl from using
        // signals for its time-outs.
        std::string url = href(request.url);
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_SHARE, share_);
        set(CURLOPT_ERRORBUFFER, x.error);
        set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_CONNECTTIMEOUT_MS, ms(settings_.connect_timeout));
        set(CURLOPT_TIMEOUT_MS, ms(settings_.total_timeout));
        set(CURLOPT_MAXAGE_CONN, secs(settings_.idle_timeout));
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_TCP_KEEPIDLE, secs(settings_.keepalive_idle));
        set(CURLOPT_TCP_KEEPINTVL, secs(settings_.keepalive_interval));
        set(CURLOPT_SOCKOPTFUNCTION, on_socket);
        set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&settings_.keepalive_probes));

        set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_3});
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_CAINFO_BLOB, &roots);
        set(CURLOPT_PROXY_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_3});
        set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_PROXY_CAINFO_BLOB, &roots);

        // Our own proxy choice; the empty proxy and the "*" exception list keep curl from reading the
        // environment itself.
        auto proxy = proxy_for(proxies_, target.scheme, target.host, target.port);
        set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        set(CURLOPT_NOPROXY, proxy ? "" : "*");
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // GET, HEAD and POST use libcurl's own modes. HEAD goes through NOBODY, so libcurl waits
        // for no body; POST gets an empty body, so Content-Length: 0 is sent. Any other method
        // only replaces the method word and is sent with no body.
        if (request.method == "GET") {
            set(CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (request.method == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE, 0L);
            set(CURLOPT_POSTFIELDS, "");
        } else {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        set(CURLOPT_HTTPHEADER, x.headers.get());
        set(CURLOPT_HEADERFUNCTION, on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
        set(CURLOPT_WRITEFUNCTION, on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&x));
        // rc is the first option libcurl refused, for example one this libcurl build does not
        // support.
        if (rc != CURLE_OK) return std::unexpected(std::string("libcurl refused a setting: ") + curl_easy_strerror(rc));
        return {};
    }

    // The transfer thread: adds new exchanges, drives them all, and hands each result back.
    void run() {
        // running owns every exchange libcurl is driving, keyed by its easy handle, and only this
        // thread touches it. Each pass takes the queue under the lock, adds the new transfers,
        // lets libcurl move them all and ends the finished ones. It then polls for up to 1000 ms,
        // or until curl_multi_wakeup.
        std::unordered_map<CURL*, std::unique_ptr<Exchange>> running;
        for (;;) {
            std::vector<std::unique_ptr<Exchange>> fresh;
            {
                std::lock_guard lock(queue_mutex_);
                if (stopping_) break;
                fresh.swap(incoming_);
            }
            for (auto& x : fresh) {
                CURL* easy = x->easy.get();
                // A transfer libcurl will not take ends at once with an error; the others go into
                // running.
                if (auto mc = curl_multi_add_handle(multi_, easy); mc != CURLM_OK)
                    finish(std::move(x), std::unexpected(HttpError{HttpFailure::other,
                                                                   std::string("libcurl could not start the transfer: ") +
                                                                       curl_multi_strerror(mc)}));
                else
                    running.emplace(easy, std::move(x));
            }
            int still_running = 0;
            curl_multi_perform(multi_, &still_running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode result = message->data.result;
                // The handle leaves the multi before finish frees it, since a freed easy handle
                // must not stay in the multi.
                curl_multi_remove_handle(multi_, easy);
                auto node = running.extract(easy);
                // A handle that is not in running is skipped.
                if (node.empty()) continue;
                auto answer = outcome(*node.mapped(), result);
                finish(std::move(node.mapped()), std::move(answer));
            }
            // The one-second cap bounds how long a pass can wait; a wakeup from send or the
            // destructor ends the wait at once.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // After stopping, transfers still in flight are removed and their callers are told the
        // client closed.
        for (auto& [easy, x] : running) {
            curl_multi_remove_handle(multi_, easy);
            finish(std::move(x), closed_result());
        }
        // Exchanges queued after the last swap but before stopping_ was seen are ended here too,
        // so each done still runs once.
        std::vector<std::unique_ptr<Exchange>> left;
        {
            std::lock_guard lock(queue_mutex_);
            left.swap(incoming_);
        }
        for (auto& x : left) finish(std::move(x), closed_result());
    }

    // Kept alive here because every exchange holds a raw pointer to the jar.
    std::shared_ptr<CookieJar> jar_;
    HttpClientSettings settings_;
    ProxyEnvironment proxies_;
    // share_ holds a pointer to locks_ as its lock user data, so locks_ lives as long as the
    // client.
    ShareLocks locks_;
    CURLSH* share_ = nullptr;
    CURLM* multi_ = nullptr;
    std::mutex queue_mutex_;
    // incoming_ and stopping_ are guarded by queue_mutex_; send fills incoming_ and run empties
    // it.
    std::vector<std::unique_ptr<Exchange>> incoming_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// curl_global_init runs once per process, on the first call, and its result is kept, so a failure
// repeats on every later call. The checks that follow reject a libcurl that is too old or built
// without TLS, a null jar or environment, and roots without a readable certificate.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(std::shared_ptr<CookieJar> jar,
                                                                         HttpClientSettings settings) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string("libcurl did not start: ") + curl_easy_strerror(global));
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (info->version_num < 0x075500) return std::unexpected(std::string("libcurl 7.85 or later is needed, found ") + info->version);
    if (!(info->features & CURL_VERSION_SSL)) return std::unexpected("libcurl was built without TLS");
    if (!jar) return std::unexpected("no cookie jar");
    if (!settings.environment) return std::unexpected("no environment to read proxies from");
    if (!holds_a_certificate(settings.trusted_roots)) return std::unexpected("no trusted root certificates");

    auto client = std::make_shared<CurlHttpClient>(std::move(jar), std::move(settings));
    // If start fails, the client is destroyed here and its destructor frees any handles it made.
    if (auto started = client->start(); !started) return std::unexpected(started.error());
    return client;
}

}  // namespace network
