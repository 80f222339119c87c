// The read-only HTTP proxy: every REST call of the page to the device is one `live_premier_request`,
// checked (address, method, read-only boundary) before anything leaves the process, sent on the
// session's shared client, and answered with the device's status and text body.
#pragma once

#include "device/session.hpp"
#include "network/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quennet {

// The largest answer body the host reads (256 MiB), declared or collected.
inline constexpr std::uint64_t max_device_body = 268'435'456;

struct LivePremierRequest {
    std::string url;     // absolute URL, query included
    std::string method;  // "GET" or "POST" in any letter case
};

struct LivePremierResponse {
    std::uint16_t status = 0;  // passed through unjudged, redirects included
    std::string body;          // the answer as text, or the device snapshot for the device store
};

// Reads the command's `request` argument: an object with string members "url" and "method" (others
// ignored), or an array of exactly those two strings. The error is the decoder's complaint.
std::expected<LivePremierRequest, std::string> decode_live_premier_request(const nlohmann::json& value);

// The result as the page receives it: "status", then "body" (moved in: it may be large).
nlohmann::ordered_json response_json(LivePremierResponse response);

// GET under "/api/" and POST to exactly "/auth/login"; method upper case, path as the URL parser
// serialises it, compared byte for byte. A path with a "." or ".." segment or a ";" once
// percent-decoded (with "\\" read as "/") is outside, whatever it starts with.
bool within_read_only_boundary(std::string_view method, std::string_view path);

// The page's wording for a failure of the HTTP client.
std::string request_error_message(const network::HttpError& error);

using LivePremierResult = std::expected<LivePremierResponse, std::string>;
using LivePremierDone = std::function<void(LivePremierResult)>;

// The shaping step: what the page receives for the client's answer to path (its failure worded, the
// device store reduced, the text checked).
LivePremierResult shape_device_answer(const std::string& path, network::HttpResult answer);
using AnswerShaper = LivePremierResult (*)(const std::string& path, network::HttpResult answer);

// One checked exchange with the device. Returns at once, without waiting for the device; done runs
// once with the response or a message for the page: at once for a request refused before sending,
// else on `shaping`, where the answer is shaped off the HTTP client's thread. Whatever the shaping
// throws becomes the message; should the answer not even reach `shaping`, done runs on the client's
// thread with the reason.
void live_premier_request(const LivePremierRequest& request, const LivePremierSession& session,
                          boost::asio::any_io_executor shaping, LivePremierDone done,
                          AnswerShaper shape = shape_device_answer);

}  // namespace quennet
