// The one HTTP client of the process and the cookie jar it shares with the socket handshake.
#pragma once

#include "network/cookie_jar.hpp"
#include "network/http_client.hpp"

#include <memory>

namespace quennet {

struct LivePremierSession {
    std::shared_ptr<network::HttpClient> client;
    std::shared_ptr<network::CookieJar> cookies;
};

}  // namespace quennet
