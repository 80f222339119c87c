#include "platform/gtk/webview.hpp"

#include "platform/gtk/asset_scheme.hpp"

#include <filesystem>

namespace platform::gtk {
namespace {

// Beside the executable; the build puts the page bridge (web_process/page_bridge.cpp) there.
constexpr const char* web_extension_folder = "web-extensions";

// The view never leaves the app's own page: a navigation of any frame to another origin (a dropped
// link or file, a location change, a link) is refused before a request is made, and no new window is
// ever opened. A refused navigation leaves the page as it was.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (is_app_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::expected<WebKitWebContext*, std::string> make_web_context(const ApplicationContext& context) {
    // Without the page bridge the page could not reach the host at all.
    std::error_code error;
    std::filesystem::path extensions = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() /
                                       web_extension_folder;
    if (error || !std::filesystem::exists(extensions / "libondrel_page_bridge.so", error))
        return std::unexpected("the page bridge is missing from " + extensions.string());
    std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "ondrel";
    std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "ondrel";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    register_asset_scheme(web_context, context);
    webkit_web_context_set_web_extensions_directory(web_context, extensions.c_str());
    return web_context;
}

WebKitWebView* make_webview(WebKitWebContext* web_context, std::string_view interface_script,
                            const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string interface_text(interface_script);
    std::string app_pages = std::string(app_origin) + "*";
    const char* allowed[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(interface_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Software rendering without compositing keeps the web process far smaller.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (config.background) {
        GdkRGBA rgba{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                     config.background->a / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }
    if (!config.drag_drop) gtk_drag_dest_unset(widget);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return view;
}

void load_app_page(WebKitWebView* view, std::string_view path) {
    std::string url = std::string(app_origin) + std::string(path);
    webkit_web_view_load_uri(view, url.c_str());
}

GtkWebView::GtkWebView(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

GtkWebView::~GtkWebView() {
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

bool GtkWebView::evaluate(std::string script) {
    // Host events and injected scripts are for the app's own page only.
    if (view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(view_))) return false;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
}

std::expected<void, std::string> GtkWebView::set_zoom(double factor) {
    if (view_ == nullptr) return std::unexpected("the webview has been destroyed");
    webkit_web_view_set_zoom_level(view_, factor);
    return {};
}

}  // namespace platform::gtk
