#include "device/device_proxy.hpp"

#include "common/text.hpp"
#include "device/device_snapshot.hpp"
#include "network/url.hpp"
#include "platform/channel.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <new>

namespace quennet {
namespace {

using nlohmann::json;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

constexpr const char* out_of_memory = "The application ran out of memory while reading the LivePremier answer.";

// How a decoder names a JSON value it did not expect.
std::string unexpected_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::string:
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + unexpected_value(value) + ", expected " + std::string(expected);
}

// The page's message for the exception being handled while an answer is shaped or handed over.
std::string answer_failure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (...) {
        return platform::failure_text(std::current_exception());
    }
}

}  // namespace

LivePremierResult shape_device_answer(const std::string& path, network::HttpResult answer) {
    if (!answer) return fail(request_error_message(answer.error()));
    LivePremierResponse response{answer->status, std::move(answer->body)};
    if (path == "/api/stores/device") {
        auto snapshot = reduce_device_store(response.body);
        if (!snapshot) return std::unexpected(snapshot.error());
        if (*snapshot) response.body = std::move(**snapshot);
    }
    if (!text::is_utf8(response.body)) return fail("LivePremier returned text in an unsupported encoding.");
    return response;
}

std::expected<LivePremierRequest, std::string> decode_live_premier_request(const json& value) {
    if (value.is_object()) {
        // A member of the wrong type is met before the end of the object shows a member missing.
        for (const char* key : {"method", "url"}) {
            auto it = value.find(key);
            if (it != value.end() && !it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
        }
        for (const char* key : {"url", "method"})
            if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
        return LivePremierRequest{value["url"].get<std::string>(), value["method"].get<std::string>()};
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (i >= value.size())
                return std::unexpected("invalid length " + std::to_string(i) +
                                       ", expected struct LivePremierRequest with 2 elements");
            if (!value[i].is_string()) return std::unexpected(invalid_type(value[i], "a string"));
        }
        if (value.size() > 2)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected fewer elements in array");
        return LivePremierRequest{value[0].get<std::string>(), value[1].get<std::string>()};
    }
    return std::unexpected(invalid_type(value, "struct LivePremierRequest"));
}

nlohmann::ordered_json response_json(LivePremierResponse response) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = response.status;
    out["body"] = std::move(response.body);
    return out;
}

namespace {

// The URL parser resolves "." and ".." only as written; a device that decodes "%2e" or "%2f", takes
// "\" for "/", or strips ";" parameters would see a different path. A path is judged as such a
// device would read it: any dot segment or parameter once decoded keeps it out.
bool reads_the_same_everywhere(std::string_view path) {
    std::string decoded = network::percent_decode(path);
    if (decoded.find(';') != std::string::npos) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= decoded.size(); ++i) {
        if (i < decoded.size() && decoded[i] != '/' && decoded[i] != '\\') continue;
        std::string_view segment(decoded.data() + start, i - start);
        if (segment == "." || segment == "..") return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

bool within_read_only_boundary(std::string_view method, std::string_view path) {
    if (!reads_the_same_everywhere(path)) return false;
    if (method == "GET") return path.starts_with("/api/");
    if (method == "POST") return path == "/auth/login";
    return false;
}

std::string request_error_message(const network::HttpError& error) {
    switch (error.kind) {
    case network::HttpFailure::timeout:
        return "LivePremier did not respond before the request timed out.";
    case network::HttpFailure::connect:
        return "The application could not connect to LivePremier at that address.";
    case network::HttpFailure::body:
        return "LivePremier returned an unreadable response.";
    case network::HttpFailure::too_large:
        return "LivePremier returned more device data than the application can safely read.";
    case network::HttpFailure::no_memory:
        return out_of_memory;
    case network::HttpFailure::other:
        break;
    }
    return "The LivePremier request failed.";
}

void live_premier_request(const LivePremierRequest& request, const LivePremierSession& session,
                          boost::asio::any_io_executor shaping, LivePremierDone done, AnswerShaper shape) {
    auto refuse = [&](std::string_view message) { done(std::unexpected(std::string(message))); };
    // Nothing leaves the process before the address, the method and the boundary are checked.
    auto url = network::parse_url(request.url);
    if (!url) return refuse("Enter a valid LivePremier address.");
    if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return refuse("The LivePremier address must use HTTP or HTTPS.");
    if (!url->username.empty() || !url->password.empty() || url->fragment)
        return refuse("The application blocked an invalid LivePremier request.");

    std::string method = text::ascii::uppered(request.method);
    if (method != "GET" && method != "POST") return refuse("The application blocked an unsupported request method.");
    if (!within_read_only_boundary(method, url->path))
        return refuse("The application blocked a request outside its read-only boundary.");

    if (!session.client) return refuse("The LivePremier request failed.");
    network::HttpRequest outgoing{
        .method = method,
        .url = *url,
        .headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}},
        .max_body = max_device_body,
    };
    // The client refuses a declared length over max_body before reading, and abandons a body the
    // moment it grows past it (too_large). Its thread only hands the answer over; done is shared so
    // that a failure to hand it over still answers, and the client drops whatever its callback throws.
    auto finish = std::make_shared<LivePremierDone>(std::move(done));
    session.client->send(std::move(outgoing), [path = url->path, shaping = std::move(shaping), shape,
                                               finish](network::HttpResult answer) mutable {
        try {
            boost::asio::post(shaping, [path = std::move(path), answer = std::move(answer), shape, finish]() mutable {
                LivePremierResult result;
                try {
                    result = shape(path, std::move(answer));
                } catch (...) {
                    result = std::unexpected(answer_failure());
                }
                (*finish)(std::move(result));
            });
        } catch (...) {
            (*finish)(std::unexpected(answer_failure()));
        }
    });
}

}  // namespace quennet
