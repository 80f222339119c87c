/*
 * Lists the framework's own page commands in nine named groups, each with the commands a window
 * may call by default, plus a separate list of framework commands that no group grants by default.
 * default_permission_groups exposes the groups to callers that build permission sets, and
 * is_framework_command checks a name against both the group lists and the extra list, so a command
 * can be recognised as the framework's own whether or not it is allowed.
 */
#include "platform/permissions.hpp"

#include <array>

namespace platform {
namespace {

constexpr std::string_view app_defaults[] = {
    "app.name", "app.version", "app.identifier", "app.bundleType", "app.frameworkVersion",
    "app.supportsMultipleWindows", "app.addListener", "app.removeListener"};
constexpr std::string_view event_defaults[] = {"event.listen", "event.unlisten", "event.emit", "event.emitTo"};
constexpr std::string_view image_defaults[] = {"image.create", "image.fromBytes", "image.fromPath", "image.pixels",
                                               "image.size"};
constexpr std::string_view menu_defaults[] = {
    "menu.create", "menu.createItem", "menu.items", "menu.item", "menu.append", "menu.insert", "menu.prepend",
    "menu.remove", "menu.text", "menu.setText", "menu.checked", "menu.setChecked", "menu.enabled",
    "menu.setEnabled", "menu.setIcon", "menu.setAccelerator", "menu.popup", "menu.setApplicationMenu",
    "menu.setWindowMenu", "menu.setHelpMenu", "menu.setWindowsMenu", "menu.removeAt"};
constexpr std::string_view path_defaults[] = {"path.resolve", "path.baseDirectory", "path.normalize", "path.join",
                                              "path.dirname", "path.extname", "path.basename", "path.isAbsolute"};
constexpr std::string_view resources_defaults[] = {"resources.close"};
constexpr std::string_view tray_defaults[] = {
    "tray.create", "tray.find", "tray.remove", "tray.setIcon", "tray.setIconAsTemplate", "tray.setMenu",
    "tray.setTitle", "tray.setTooltip", "tray.setVisible", "tray.setTempDirPath", "tray.setMenuOnLeftClick",
    "tray.list"};
constexpr std::string_view webview_defaults[] = {"webview.list", "webview.position", "webview.size",
                                                 "webview.internalToggleDevtools"};
constexpr std::string_view window_defaults[] = {
    "window.title", "window.theme", "window.innerPosition", "window.outerPosition", "window.innerSize",
    "window.outerSize", "window.scaleFactor", "window.currentMonitor", "window.primaryMonitor",
    "window.monitorFromPoint", "window.availableMonitors", "window.cursorPosition", "window.activityName",
    "window.sceneName", "window.all", "window.isVisible", "window.isFocused", "window.isEnabled",
    "window.isMaximized", "window.isMinimized", "window.isFullscreen", "window.isDecorated",
    "window.isResizable", "window.isClosable", "window.isMaximizable", "window.isMinimizable",
    "window.isAlwaysOnTop", "window.internalToggleMaximize"};

// Commands outside every default set; a window gets them only when its configuration adds them.
constexpr std::string_view extra_commands[] = {
    "webview.setZoom", "window.startResizeDragging", "window.startDragging", "window.setSize",
    "window.setPosition", "window.setDecorations", "window.setAlwaysOnTop", "window.setResizable",
    "window.maximize", "window.unmaximize", "window.close"};

// The spans point into the namespace-scope arrays above, which have static storage, so the groups
// stay valid for the whole program; the order here is the order callers see.
constexpr std::array<PermissionGroup, 9> groups{{
    {"app", app_defaults},
    {"event", event_defaults},
    {"image", image_defaults},
    {"menu", menu_defaults},
    {"path", path_defaults},
    {"resources", resources_defaults},
    {"tray", tray_defaults},
    {"webview", webview_defaults},
    {"window", window_defaults},
}};

}  // namespace

// Returns a view of the static array; nothing is copied and the span never dangles.
std::span<const PermissionGroup> default_permission_groups() { return groups; }

// A linear scan over every group's defaults and then the extra list, matching on exact,
// case-sensitive text; an empty or unknown name falls through to false.
bool is_framework_command(std::string_view command) {
    for (const auto& g : groups)
        for (auto c : g.defaults)
            if (c == command) return true;
    // Commands outside the default sets must be checked separately, otherwise configured extras
    // such as window.close would not count as framework commands.
    for (auto c : extra_commands)
        if (c == command) return true;
    return false;
}

}  // namespace platform
