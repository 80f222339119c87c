// The compiled-in configuration the framework builds the application from.
#pragma once

#include "platform/assets.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
};
// "number.number.number" with an optional "-pre" and "+build" part; nothing when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;                     // logical inner size
    std::optional<std::pair<double, double>> min_size;    // logical inner size
    std::optional<std::pair<double, double>> max_size;
    std::optional<std::pair<double, double>> position;    // none: centred
    bool transparent = false;
    std::optional<Rgba> background;
    bool resizable = true, closable = true;
    // GTK: asks the window manager to leave out the maximize or minimize function (X11 only; a
    // Wayland compositor decides alone).
    bool maximizable = true, minimizable = true;
    bool decorations = true;
    // GTK has no switch for it: on X11 the window manager draws a framed window's shadow and an
    // unframed one has none, so the GTK backend leaves this setting to the manager.
    bool shadow = true;
    bool visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false;  // GTK: the window is made sticky
    bool skip_taskbar = false;
    // GTK has no equivalent: neither X11 nor GTK can keep a window out of screen captures, so the
    // GTK backend ignores this setting.
    bool content_protected = false;
    // Files and links dropped on the webview. Off: the webview takes no drops. On: it takes them, and
    // a drop that would leave the app's page is refused like any other such navigation.
    bool drag_drop = true;
    // WebKitGTK's webview has no zoom keys of its own (its zoom level changes only when the program
    // sets it), so off is the only state the GTK backend has; on is not available there.
    bool zoom_hotkeys = false;
};

// One source list per directive, written out as "name sources; …".
struct SecurityPolicy {
    std::vector<std::pair<std::string, std::string>> directives;
};

// Which of the framework's own page commands each window may call.
struct Permissions {
    std::vector<std::pair<std::string, std::set<std::string>>> allowed_by_window;
    bool allows(std::string_view window, std::string_view command) const;
};

struct PackageInfo {
    std::string product_name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityPolicy policy;
    // Packaging settings: where the page's files and the installer's icons come from, and the
    // package's description. Nothing reads them at run time.
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    PackageInfo package;
    std::span<const unsigned char> default_window_icon;  // raw RGBA
    std::uint32_t default_window_icon_width = 0, default_window_icon_height = 0;
    std::string_view interface_script;
    Permissions permissions;
    AssetTable assets;
};

}  // namespace platform
