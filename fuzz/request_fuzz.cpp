// The request decoder and the proxy's checks on any JSON argument. A fake client answers with the
// input itself, so the store path also runs the reduction and the UTF-8 check on it.
#include "device/device_proxy.hpp"
#include "network/url.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

class EchoClient : public network::HttpClient {
public:
    std::string body;
    bool sent = false;
    std::string method, url;
    void send(network::HttpRequest request, network::HttpDone done) override {
        sent = true;
        method = request.method;
        url = network::href(request.url);  // what goes on the wire
        done(network::HttpResponse{200, {}, body});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto argument = nlohmann::json::parse(text, nullptr, false);
    if (argument.is_discarded()) return 0;
    auto request = quennet::decode_live_premier_request(argument);
    if (!request) return 0;
    auto client = std::make_shared<EchoClient>();
    client->body = text;
    quennet::LivePremierSession session{client, nullptr};
    boost::asio::io_context shaping;
    std::optional<quennet::LivePremierResult> response;
    quennet::live_premier_request(*request, session, shaping.get_executor(),
                                  [&](quennet::LivePremierResult r) { response = std::move(r); });
    shaping.run();
    if (!response) std::abort();  // every call is answered
    if (client->sent) {
        // Whatever was sent must lie inside the read-only boundary.
        auto url = network::parse_url(client->url);
        if (!url || !quennet::within_read_only_boundary(client->method, url->path)) std::abort();
        if (url->fragment || !url->username.empty() || !url->password.empty()) std::abort();
    }
    if (*response) (void)quennet::response_json(**response).dump();
    return 0;
}
