/*
 * Finds an embedded asset by exact key in a linear scan, inflates its Brotli bytes into a buffer
 * of the recorded plain size, and picks a Content-Type from the key's ending.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace platform {

const Asset* find_asset(const AssetTable& table, std::string_view key) {
    for (const auto& asset : table.assets)
        if (asset.key == key) return &asset;
    return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
    std::string out(asset.plain_size, '\0');
    size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    // Any decoder result but success, or output shorter than plain_size, counts as corruption.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
        return std::unexpected("embedded asset " + std::string(asset.key) + " is corrupt");
    return out;
}

// Endings are matched case-sensitively, so "/logo.PNG" falls through to octet-stream.
std::string_view mime_type_for(std::string_view key) {
    auto ends = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

}  // namespace platform
