/*
 * Checks the embedded asset table against the files it was made from. Each of the three keys must
 * be found, be stored compressed at most a few bytes larger than its source, and decompress to the
 * exact source bytes. It also checks the single page script hash, and that bytes which do not
 * decompress give an error instead of content.
 */
#include "platform/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quennet {
platform::AssetTable embedded_assets();
}

namespace {

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string, which
// then fails the comparison.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EmbeddedAssets, HoldTheThreeEntriesDecompressedToTheirSources) {
    auto table = quennet::embedded_assets();
    ASSERT_EQ(table.assets.size(), 3u);
    struct Case { const char* key; std::string plain; } cases[] = {
        {"/.gitkeep", "\n"},
        {"/index.html", read(ONDREL_BINARY_DIR "/web/index.html")},
        {"/favicon.png", read(ONDREL_SOURCE_DIR "/web/favicon.png")},
    };
    for (const auto& c : cases) {
        const auto* asset = platform::find_asset(table, c.key);
        ASSERT_NE(asset, nullptr) << c.key;
        // The margin of 8 bytes lets a tiny file such as the one-byte /.gitkeep come out slightly
        // larger once compressed.
        EXPECT_LT(asset->brotli.size(), c.plain.size() + 8) << c.key;
        auto plain = platform::decompress(*asset);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, c.plain) << c.key;
    }
    // Lookup is exact: a key without its leading slash, or in another case, is not found.
    EXPECT_EQ(platform::find_asset(table, "index.html"), nullptr);
    EXPECT_EQ(platform::find_asset(table, "/INDEX.HTML"), nullptr);
}

TEST(EmbeddedAssets, CarryOneFiftyThreeCharacterScriptHashForThePage) {
    auto table = quennet::embedded_assets();
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0].key, "/index.html");
    // 53 characters are the 8 of 'sha256- plus 44 base64 characters for a 32-byte digest plus the
    // closing quote.
    EXPECT_EQ(table.script_hashes[0].source.size(), 53u);
    EXPECT_TRUE(table.script_hashes[0].source.starts_with("'sha256-"));
}

TEST(EmbeddedAssets, CorruptBytesAreReportedNotServed) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    // Five arbitrary bytes must make decompress report an error.
    platform::Asset bad{"/x.html", junk, 10};
    EXPECT_FALSE(platform::decompress(bad));
}

}  // namespace
