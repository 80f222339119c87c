// The URL parser on any bytes: no crash, and a parsed URL's href parses again to the same href.
#include "network/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = network::parse_url(input);
    if (!url) return 0;
    std::string href = network::href(*url);
    (void)network::origin(*url);
    auto again = network::parse_url(href);
    if (!again || network::href(*again) != href) std::abort();
    return 0;
}
