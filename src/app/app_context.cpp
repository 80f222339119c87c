/*
 * Builds the application context the platform layer starts from: identity, one window labelled
 * main, a content security policy, package data, the default window icon, the interface script and
 * per-window command permissions. Two checks can fail it, a product version that is not semantic
 * and an icon of the wrong size, and each returns an error text instead of a context.
 */
#include "app/app_context.hpp"

#include "platform/permissions.hpp"

#include <string_view>

namespace platform {
extern const std::string_view interface_script;
}

namespace quennet {

extern const std::string_view window_icon_rgba;

std::expected<platform::ApplicationContext, std::string> build_application_context(platform::AssetTable assets) {
    platform::ApplicationContext ctx;
    ctx.product_name = product_name;
    ctx.version = product_version;
    ctx.identifier = "com.brisel.aquilon-quennet-desk";

    platform::WindowConfig main;
    main.label = "main";
    main.create = true;
    main.url = "index.html";
    main.title = product_name;
    main.width = 1380;
    main.height = 900;
    main.min_size = {{480, 420}};
    main.transparent = true;
    main.background = platform::Rgba{0, 0, 0, 0};
    main.zoom_hotkeys = false;
    ctx.windows.push_back(std::move(main));

    ctx.policy.directives = {
        {"default-src", "'self'"},
        // The page's calls reach the host through the webview's own message channel, never as a
        // network request, so the page may connect nowhere.
        {"connect-src", "'none'"},
        {"font-src", "'self' data:"},
        {"img-src", "'self' data: blob:"},
        {"style-src", "'self' 'unsafe-inline'"},
    };

    ctx.frontend_dist = "../web";
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};

    auto version = platform::parse_semver(product_version);
    // Checked before the icon, so a bad version is reported even when the icon is also wrong.
    if (!version) return std::unexpected(std::string("the version ") + product_version + " is not a semantic version");
    ctx.package = {product_name, *version, "Ondrel", "Aquilon VPU capacity planner with direct LivePremier connectivity",
                   "quennet-desk"};

    // Four bytes per pixel gives 32 x 32 x 4 = 4096 bytes; any other length is refused before the
    // bytes are reinterpreted and the dimensions set.
    if (window_icon_rgba.size() != 32 * 32 * 4) return std::unexpected("the default window icon is not 32 x 32 RGBA");
    ctx.default_window_icon = {reinterpret_cast<const unsigned char*>(window_icon_rgba.data()), window_icon_rgba.size()};
    ctx.default_window_icon_width = 32;
    ctx.default_window_icon_height = 32;
    ctx.interface_script = platform::interface_script;

    // The framework's default set of every group, plus the page's webview zoom and edge resize drag.
    std::set<std::string> allowed;
    // Commands listed by several groups collapse into one entry of the set.
    for (const auto& group : platform::default_permission_groups())
        for (auto command : group.defaults) allowed.emplace(command);
    allowed.emplace("webview.setZoom");
    allowed.emplace("window.startResizeDragging");
    // The map has one entry, for the window labelled main, the only window configured above.
    ctx.permissions.allowed_by_window = {{"main", std::move(allowed)}};

    ctx.assets = assets;
    return ctx;
}

}  // namespace quennet
