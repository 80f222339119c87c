// The URL parser on any bytes: no crash, and a parsed URL's href parses again to the same href.
#include "platform/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = platform::parse_url(input);
    if (!url) return 0;
    std::string href = platform::href(*url);
    (void)platform::origin(*url);
    auto again = platform::parse_url(href);
    if (!again || platform::href(*again) != href) std::abort();
    return 0;
}
