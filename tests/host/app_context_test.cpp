#include "app/app_context.hpp"

#include "platform/policy.hpp"

#include <gtest/gtest.h>

namespace quennet {
// Declared here so the tests can call the asset table the program links in.
platform::AssetTable embedded_assets();
}

namespace {

TEST(ApplicationContext, DescribesTheMainWindow) {
    auto ctx = quennet::build_application_context(quennet::embedded_assets());
    // The result converts to false on failure, and its error text is streamed into the assertion
    // message.
    ASSERT_TRUE(ctx) << ctx.error();
    ASSERT_EQ(ctx->windows.size(), 1u);
    const auto& w = ctx->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Ondrel");
    EXPECT_EQ(w.width, 1380);
    EXPECT_EQ(w.height, 900);
    ASSERT_TRUE(w.min_size);
    EXPECT_EQ(*w.min_size, std::make_pair(480.0, 420.0));
    // No position is set, so the window placement is left open.
    EXPECT_FALSE(w.position);
    EXPECT_TRUE(w.transparent);
    ASSERT_TRUE(w.background);
    EXPECT_EQ(w.background->a, 0);
    EXPECT_TRUE(w.decorations && w.resizable && w.shadow && w.drag_drop);
    EXPECT_FALSE(w.zoom_hotkeys || w.always_on_top || w.maximized || w.fullscreen);
    EXPECT_EQ(ctx->package.version.major, 2u);
    EXPECT_EQ(ctx->package.version.minor, 1u);
    EXPECT_EQ(ctx->identifier, "com.brisel.aquilon-quennet-desk");
    // The default window icon is checked only by its byte length.
    EXPECT_EQ(ctx->default_window_icon.size(), 4096u);
}

TEST(ApplicationContext, AllowsTheDefaultSetsPlusZoomAndEdgeResizeOnly) {
    auto ctx = quennet::build_application_context(quennet::embedded_assets());
    ASSERT_TRUE(ctx);
    const auto& p = ctx->permissions;
    ASSERT_EQ(p.allowed_by_window.size(), 1u);
    // The main window's set holds 94 command names in all; the loops below probe only a few of
    // them.
    EXPECT_EQ(p.allowed_by_window[0].second.size(), 94u);
    for (auto allowed : {"event.listen", "webview.setZoom", "window.startResizeDragging",
                         "window.internalToggleMaximize", "window.isMaximized"})
        EXPECT_TRUE(p.allows("main", allowed)) << allowed;
    for (auto refused : {"window.startDragging", "window.setSize", "window.setPosition", "window.setAlwaysOnTop",
                         "window.setDecorations"})
        EXPECT_FALSE(p.allows("main", refused)) << refused;
    // A label with no entry in allowed_by_window is refused even a command that main may run.
    EXPECT_FALSE(p.allows("other", "event.listen"));
}

TEST(ApplicationContext, ServedPolicyAddsTheScriptHashAndStyleNonce) {
    auto ctx = quennet::build_application_context(quennet::embedded_assets());
    ASSERT_TRUE(ctx);
    // The first script hash is passed as a one-element span, so the served policy lists exactly
    // that one hash.
    std::string_view hash = ctx->assets.script_hashes[0].source;
    auto policy = platform::served_policy(ctx->policy, std::span(&hash, 1), "N0nce");
    // The expected text shows served_policy placing the hashes after default-src 'self' and
    // appending the nonce, as 'nonce-N0nce', to style-src-elem only.
    EXPECT_EQ(policy, "default-src 'self' " + std::string(hash) +
                          "; connect-src 'none'; font-src 'self' data:; img-src 'self' data: "
                          "blob:; style-src 'self' 'unsafe-inline'; style-src-elem 'self' 'unsafe-inline' 'nonce-N0nce'");
    // fill_style_nonce puts the given nonce in place of the placeholder attribute value.
    EXPECT_EQ(platform::fill_style_nonce("<style nonce=\"__PLATFORM_STYLE_NONCE__\">", "abc"), "<style nonce=\"abc\">");
    // Two calls must differ; this catches a fixed nonce but does not measure randomness.
    EXPECT_NE(platform::make_nonce(), platform::make_nonce());
}

TEST(SemVer, ParsesTheVersionForms) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"2.1.0", true}, {"2.1.0-rc.1+b5", true}, {"2.1", false}, {"02.1.0", false},
                 {"2.1.0-", false}, {"2.1.0+", false}, {"a.b.c", false}, {"2.1.0 ", false}};
    // The refused cases are a missing patch part, a leading zero, an empty pre-release or build
    // after its separator, non-digits and trailing whitespace.
    for (const auto& c : cases) EXPECT_EQ(platform::parse_semver(c.text).has_value(), c.ok) << c.text;
    auto v = platform::parse_semver("2.1.0-rc.1+b5");
    // Pre-release and build are stored without their '-' and '+' separators.
    EXPECT_EQ(v->pre_release, "rc.1");
    EXPECT_EQ(v->build, "b5");
}

}  // namespace
