// The libcurl-backed HTTP client.
//
// libcurl cannot share one connection cache between easy handles running on several threads at once
// (a documented limitation that crashes in practice), so every exchange runs on one transfer thread
// that drives a multi handle: its connection cache is the process's pool. Callers block on their own
// exchange. DNS answers and TLS sessions live in a share handle. Cookies never touch curl's engine:
// the jar is our own.
#include "platform/http_client.hpp"

#include "platform/cookie_jar.hpp"
#include "platform/ascii.hpp"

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
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace platform {

namespace {

using ascii::iequals;
using ascii::lower;
using ascii::lowered;
using ascii::trim;

// Accepts only the token characters HTTP allows in a method or header name: letters, digits and
// the listed punctuation; an empty name is refused, and a space or colon fails the check.
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A value with CR, LF or NUL would let one header smuggle in others.
bool is_field_value(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Header names compare without regard to case, so "Accept" and "ACCEPT" both count as present.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// The length the head declares for the body; nothing when it declares none (or a chunked body, where
// Content-Length does not count). A value too big to represent counts as the largest length.
std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers) {
    // Any Transfer-Encoding header, whatever its value, wins over every Content-Length.
    if (has_header(headers, "transfer-encoding")) return std::nullopt;
    std::optional<std::uint64_t> length;
    // Several Content-Length headers resolve to the largest well-formed one: "10" and "20" give
    // 20, "abc" or "12x" is skipped, and "99999999999999999999999" overflows and becomes
    // UINT64_MAX, so any body limit rejects it.
    for (const auto& h : headers) {
        if (!iequals(h.name, "content-length")) continue;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
        if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
        else if (ec != std::errc{} || end != h.value.data() + h.value.size()) continue;
        length = std::max(length.value_or(0), n);
    }
    return length;
}

// One exchange: owned by the calling thread, filled in by the transfer thread's callbacks.
struct Exchange {
    // Points into the client's jar; it receives this response's Set-Cookie values once the final
    // head ends.
    CookieJar* jar = nullptr;
    CookieUrl cookie_url;
    // When set, the upper bound in bytes for the body; both the declared length and the bytes
    // actually received are held to it.
    std::optional<std::uint64_t> max_body;
    // False for HEAD, whose answer may declare a length but carries no body, so no size check
    // applies to it.
    bool body_expected = true;
    HttpResponse response;
    std::vector<std::string> set_cookies;
    // Set by on_header at the blank line ending the final (2xx and above) head; it separates a
    // failure in the body from one before it.
    bool head_complete = false;
    // Set by either callback just before it returns 0, which makes libcurl abort the transfer;
    // classify reads it to report too_large.
    bool too_large = false;
    // Filled by libcurl through CURLOPT_ERRORBUFFER; send prefers this text to the generic message
    // for the code.
    char error[CURL_ERROR_SIZE] = {};

    // mutex, finished_cv and finished form the hand-off from the transfer thread back to the
    // thread blocked in send.
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string abandoned;  // why the transfer thread gave the exchange up, if it did

    // Called exactly once per queued exchange by the transfer thread, after the easy handle has
    // left the multi handle, so the waiting caller may destroy it as soon as it wakes.
    void finish(CURLcode code, std::string why = {}) {
        std::lock_guard lock(mutex);
        result = code;
        abandoned = std::move(why);
        finished = true;
        finished_cv.notify_one();
    }
};

// libcurl calls this once per head line, with its line ending, including interim heads and
// trailers; the return value must equal the bytes given or the transfer aborts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (x.head_complete) return length;  // trailers of a chunked body

    // Each status line restarts the head, so headers and cookies from a 100 Continue are dropped.
    // For "HTTP/1.1 200 OK" the first space is at 8 and the three digits at 9 to 11 give 200; a
    // line too short leaves status 0.
    if (line.starts_with("HTTP/")) {  // a new head: an interim 1xx answer may come first
        x.response.headers.clear();
        x.set_cookies.clear();
        x.response.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4)
            std::from_chars(line.data() + space + 1, line.data() + space + 4, x.response.status);
        return length;
    }
    if (line.empty()) {
        // The blank line after an interim 1xx head is not the end of the real head; collection
        // continues with the next status line.
        if (x.response.status < 200) return length;
        x.head_complete = true;
        if (!x.set_cookies.empty()) x.jar->store(x.cookie_url, x.set_cookies);
        // 204 and 304 answers never carry a body, so a large declared length on them is no reason
        // to abort.
        bool has_body = x.body_expected && x.response.status != 204 && x.response.status != 304;
        if (x.max_body && has_body) {
            auto declared = declared_length(x.response.headers);
            if (declared && *declared > *x.max_body) {
                x.too_large = true;
                return 0;  // abandon before a byte of the body is read
            }
        }
        return length;
    }
    // A line starting with a space or tab continues the previous header (obsolete folding); it is
    // joined with one space. Such a line before any header is dropped by the colon check below or
    // kept as a bad header.
    if ((line.front() == ' ' || line.front() == '\t') && !x.response.headers.empty()) {
        x.response.headers.back().value += " ";
        x.response.headers.back().value += trim(line);
        return length;
    }
    // A line without a colon is ignored rather than failing the exchange.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    Header header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
    // Set-Cookie values are also kept apart so the jar gets them in the order received, once the
    // head is final.
    if (iequals(header.name, "set-cookie")) x.set_cookies.push_back(header.value);
    x.response.headers.push_back(std::move(header));
    return length;
}

// Called for each block of body bytes; 0 tells libcurl to abort, which it reports as a write
// error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    size_t length = size * count;
    // The check counts what would be held after this block: with a limit of 100, 90 bytes held and
    // 20 arriving, 110 exceeds it and nothing of the block is kept.
    if (x.max_body && x.response.body.size() + length > *x.max_body) {
        x.too_large = true;
        return 0;
    }
    x.response.body.append(data, length);
    return length;
}

// Sets the keepalive probe count on each main connection socket, the one setting libcurl has no
// option for; idle time and interval are set through options in configure.
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = *static_cast<const int*>(user);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

// One mutex per kind of shared data, indexed by curl_lock_data, so DNS lookups and TLS session
// reuse do not block each other.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> by_kind;
};

void lock_share(CURL*, curl_lock_data kind, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->by_kind[kind].lock();
}

void unlock_share(CURL*, curl_lock_data kind, void* user) { static_cast<ShareLocks*>(user)->by_kind[kind].unlock(); }

// Maps a libcurl failure to the caller's categories. Timeout is tested first, so a timeout wins
// even when a size limit was also hit; too_large comes next because it shows up only as a write
// error.
HttpFailure classify(CURLcode code, const Exchange& x, long proxy_connect_code) {
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpFailure::timeout;
    if (x.too_large) return HttpFailure::too_large;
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
    // A failure after the final head means the body was cut short; one before it without a better
    // match is other.
    if (x.head_complete) return HttpFailure::body;
    return HttpFailure::other;
}

// Parses only the first PEM certificate in the text; cert is compared with null after freeing,
// never dereferenced. An empty or garbage text gives false.
bool holds_a_certificate(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_free(cert);
    BIO_free(bio);
    return cert != nullptr;
}

struct UrlParts {
    std::string scheme, host, path;
    std::uint16_t port = 0;
};

// Parses with libcurl's own URL parser so the checks here agree with what the transfer will use;
// scheme and host are lowered for cookie and proxy matching.
std::expected<UrlParts, std::string> split_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return std::unexpected("out of memory");
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string("bad URL: ") + curl_url_strerror(rc));
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return {};
        std::string out(text);
        curl_free(text);
        return out;
    };
    UrlParts parts{lowered(part(CURLUPART_SCHEME, 0)), lowered(part(CURLUPART_HOST, 0)),
                   part(CURLUPART_PATH, 0), 0};
    if (parts.scheme != "http" && parts.scheme != "https") return std::unexpected("not an http or https URL");
    if (parts.host.empty()) return std::unexpected("the URL has no host");
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
        return std::unexpected("the URL has a bad port");
    parts.port = static_cast<std::uint16_t>(value);
    // An empty path becomes "/", the path cookies are matched against for a bare host.
    if (parts.path.empty()) parts.path.push_back('/');
    return parts;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(std::shared_ptr<CookieJar> jar, HttpClientSettings settings)
        : jar_(std::move(jar)), settings_(std::move(settings)), proxies_(read_proxy_environment(settings_.environment)) {}

    // stopping_ is set under the queue lock, then the wakeup breaks the transfer thread out of its
    // poll so it fails every remaining exchange and exits; the handles are cleaned up only after
    // the join, when no thread can touch them. If start failed early, no thread exists and only
    // the handles are released.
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

    // Must run once, before any send. The lock callbacks are set before anything is shared, so the
    // share handle is never used without locks.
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
            // std::thread throws system_error when no thread can be created; that is turned into
            // an error instead of escaping.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string("no transfer thread: ") + e.what());
        }
        return {};
    }

    // Validates, builds and queues one exchange, then blocks until the transfer thread finishes
    // it. x lives on this stack, which is why waiting is needed: the callbacks write into it until
    // finish.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
        auto refuse = [](std::string detail) { return std::unexpected(HttpError{HttpFailure::other, std::move(detail)}); };
        auto url = split_url(request.url);
        if (!url) return refuse(url.error());
        // Method and header text go onto the wire, so anything that is not a token or holds CR, LF
        // or NUL is refused before libcurl sees it.
        if (!is_token(request.method)) return refuse("bad request method");
        for (const auto& h : request.headers)
            if (!is_token(h.name) || !is_field_value(h.value)) return refuse("bad request header " + h.name);

        Exchange x;
        x.jar = jar_.get();
        x.cookie_url = CookieUrl{url->scheme == "https", url->host, url->path};
        x.max_body = request.max_body;
        // The HEAD test is case-sensitive, matching how configure selects methods.
        x.body_expected = request.method != "HEAD";

        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
        // curl_slist_append returns the head of the grown list; the old head is released first so
        // reset does not free the list just extended. On failure the existing list stays owned and
        // is freed on return.
        auto add = [&](const std::string& line) {
            if (auto* grown = curl_slist_append(headers.get(), line.c_str())) {
                headers.release();
                headers.reset(grown);
                return true;
            }
            return false;
        };
        bool added = true;
        for (const auto& h : request.headers)
            added = added && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        // Caller-supplied Accept and Cookie headers win; the defaults are added only when absent.
        if (!has_header(request.headers, "accept")) added = added && add("Accept: */*");
        if (!has_header(request.headers, "cookie"))
            if (auto cookies = jar_->header_for(x.cookie_url); !cookies.empty()) added = added && add("Cookie: " + cookies);
        // A POST without a body still says so with Content-Length: 0, but claims no form content type.
        if (request.method == "POST" && !has_header(request.headers, "content-type")) added = added && add("Content-Type:");
        // A single failed append stops every later one, and the request is refused here.
        if (!added) return refuse("out of memory");

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
        if (!easy) return refuse("libcurl could not allocate a transfer");
        auto configured = configure(easy.get(), request, *url, headers.get(), x);
        if (!configured) return refuse(configured.error());

        {
            std::lock_guard lock(queue_mutex_);
            // After shutdown has begun the exchange is refused rather than queued, because no
            // thread would ever finish it.
            if (stopping_) return refuse("the HTTP client is closed");
            incoming_.push_back({easy.get(), &x});
        }
        // Wakes the transfer thread from its poll so the new handle is added without waiting up to
        // a second.
        curl_multi_wakeup(multi_);
        std::unique_lock lock(x.mutex);
        x.finished_cv.wait(lock, [&] { return x.finished; });

        // An exchange given up at shutdown or failing to join the multi handle reports that reason
        // over any libcurl code.
        if (!x.abandoned.empty()) return refuse(x.abandoned);
        if (x.result != CURLE_OK) {
            long proxy_code = 0;
            // The proxy's answer to CONNECT lets classify tell a refused tunnel from a device
            // failure.
            curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_code);
            std::string detail = x.error[0] ? x.error : curl_easy_strerror(x.result);
            return std::unexpected(HttpError{classify(x.result, x, proxy_code), std::move(detail)});
        }
        // libcurl takes a connection closed in the middle of the head for the end of the head.
        if (!x.head_complete)
            return std::unexpected(HttpError{HttpFailure::other, "the connection closed before a complete head"});
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // The final status comes from libcurl, replacing the one parsed from the status line.
        x.response.status = static_cast<std::uint16_t>(status);
        return std::move(x.response);
    }

private:
    struct Pending {
        CURL* easy;
        Exchange* exchange;
    };

    // Applies every option to the easy handle; the headers list and x must outlive the transfer.
    std::expected<void, std::string> configure(CURL* easy, const HttpRequest& request, const UrlParts& url,
                                               curl_slist* headers, Exchange& x) {
        CURLcode rc = CURLE_OK;
        // Stops at the first refused option and keeps its code, so the error names the first
        // failure.
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
        };
        // The roots are handed over without a copy, so settings_.trusted_roots must stay unchanged
        // while any transfer runs; clearing CAINFO and CAPATH leaves these roots as the only ones
        // trusted, for servers and proxies alike.
        curl_blob roots{const_cast<char*>(settings_.trusted_roots.data()), settings_.trusted_roots.size(),
                        CURL_BLOB_NOCOPY};
        auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
        auto secs = [](std::chrono::seconds d) { return static_cast<long>(d.count()); };

        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_SHARE, share_);
        set(CURLOPT_PRIVATE, static_cast<void*>(&x));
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
        auto proxy = proxy_for(proxies_, url.scheme, url.host, url.port);
        set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        set(CURLOPT_NOPROXY, proxy ? "" : "*");
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // Method names are matched case-sensitively; anything else, including lowercase "get",
        // goes out as a custom request line. POST sends an empty body with Content-Length: 0.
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
        set(CURLOPT_HTTPHEADER, headers);
        set(CURLOPT_HEADERFUNCTION, on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
        set(CURLOPT_WRITEFUNCTION, on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&x));
        // Only the first refused option is reported.
        if (rc != CURLE_OK) return std::unexpected(std::string("libcurl refused a setting: ") + curl_easy_strerror(rc));
        return {};
    }

    // The transfer thread: adds new exchanges, drives them all, and hands each result back.
    void run() {
        // Handles in the multi handle and not yet finished, kept so shutdown can fail each of
        // them.
        std::unordered_set<CURL*> running;
        for (;;) {
            std::vector<Pending> fresh;
            {
                std::lock_guard lock(queue_mutex_);
                if (stopping_) break;
                // New exchanges are taken as a batch under the lock, so send is never blocked
                // while transfers run.
                fresh.swap(incoming_);
            }
            for (auto [easy, exchange] : fresh) {
                // A handle libcurl will not take is finished at once with its reason; it never
                // enters running.
                if (auto mc = curl_multi_add_handle(multi_, easy); mc != CURLM_OK)
                    exchange->finish(CURLE_FAILED_INIT, std::string("libcurl could not start the transfer: ") +
                                                            curl_multi_strerror(mc));
                else
                    running.insert(easy);
            }
            int still_running = 0;
            curl_multi_perform(multi_, &still_running);
            int queued = 0;
            // Every completed transfer is removed from the multi handle before finish wakes its
            // caller, who then frees the easy handle.
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode result = message->data.result;
                Exchange* exchange = nullptr;
                // CURLOPT_PRIVATE carries the Exchange pointer set in configure.
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
                curl_multi_remove_handle(multi_, easy);
                running.erase(easy);
                exchange->finish(result);
            }
            // Sleeps until socket activity, a wakeup from send or the destructor, or one second
            // passes.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // At shutdown each unfinished transfer is detached and failed, so no caller stays blocked.
        for (CURL* easy : running) {
            Exchange* exchange = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
            curl_multi_remove_handle(multi_, easy);
            exchange->finish(CURLE_ABORTED_BY_CALLBACK, "the HTTP client was closed");
        }
        std::lock_guard lock(queue_mutex_);
        // Requests queued after the last batch was taken are failed the same way.
        for (auto [easy, exchange] : incoming_) exchange->finish(CURLE_ABORTED_BY_CALLBACK, "the HTTP client was closed");
        incoming_.clear();
    }

    std::shared_ptr<CookieJar> jar_;
    HttpClientSettings settings_;
    ProxyEnvironment proxies_;
    // Must outlive share_, whose lock callbacks use it; it is declared before the handles it
    // serves.
    ShareLocks locks_;
    CURLSH* share_ = nullptr;
    CURLM* multi_ = nullptr;
    std::mutex queue_mutex_;
    std::vector<Pending> incoming_;
    // Guarded by queue_mutex_, like incoming_.
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(std::shared_ptr<CookieJar> jar,
                                                                         HttpClientSettings settings) {
    // libcurl's global start runs once per process, thread-safely as a static; a failure is cached
    // and reported on every later call.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string("libcurl did not start: ") + curl_easy_strerror(global));
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (info->version_num < 0x075500) return std::unexpected(std::string("libcurl 7.85 or later is needed, found ") + info->version);
    if (!(info->features & CURL_VERSION_SSL)) return std::unexpected("libcurl was built without TLS");
    if (!jar) return std::unexpected("no cookie jar");
    if (!settings.environment) return std::unexpected("no environment to read proxies from");
    // Without one parseable root no TLS peer could be verified, so the client is refused up front.
    if (!holds_a_certificate(settings.trusted_roots)) return std::unexpected("no trusted root certificates");

    auto client = std::make_shared<CurlHttpClient>(std::move(jar), std::move(settings));
    if (auto started = client->start(); !started) return std::unexpected(started.error());
    return client;
}

}  // namespace platform
