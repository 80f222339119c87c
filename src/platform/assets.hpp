// Embedded page assets: Brotli-compressed bytes keyed by path, plus the policy hash of each page's
// inline script. The table itself is generated at build time.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct Asset {
    std::string_view key;  // "/index.html"
    std::span<const unsigned char> brotli;
    std::size_t plain_size = 0;
};

struct ScriptHash {
    std::string_view key;     // the page the hash belongs to
    std::string_view source;  // "'sha256-…'"
};

struct AssetTable {
    std::span<const Asset> assets;
    std::span<const ScriptHash> script_hashes;
};

const Asset* find_asset(const AssetTable& table, std::string_view key);
std::expected<std::string, std::string> decompress(const Asset& asset);
std::string_view mime_type_for(std::string_view key);

}  // namespace platform
