// The one HTTP client of the process and the cookie jar it shares with the socket handshake.
#pragma once

#include "platform/cookie_jar.hpp"
#include "platform/http_client.hpp"

#include <memory>

namespace quennet {

struct LivePremierSession {
    std::shared_ptr<platform::HttpClient> client;
    std::shared_ptr<platform::CookieJar> cookies;
};

}  // namespace quennet
