// The WebKitGTK webview that shows the app's page: its web context, its settings, and the policy that
// keeps it on the app's own origin.
#pragma once

#include "platform/app.hpp"
#include "platform/context.hpp"

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

namespace platform::gtk {

// The web context every webview of the app shares: the asset scheme, the page bridge and the
// program's own data folders. context must outlive it.
std::expected<WebKitWebContext*, std::string> make_web_context(const ApplicationContext& context);

// A webview for a window built from config, with the interface script injected into the app's pages.
// The view never leaves the app's own origin and opens no windows.
WebKitWebView* make_webview(WebKitWebContext* web_context, std::string_view interface_script,
                            const WindowConfig& config);

// Opens the app's page at path (relative to the app's origin).
void load_app_page(WebKitWebView* view, std::string_view path);

class GtkWebView : public WebView {
public:
    explicit GtkWebView(WebKitWebView* view);
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;
    bool evaluate(std::string script) override;
    std::expected<void, std::string> set_zoom(double factor) override;

private:
    WebKitWebView* view_;
};

}  // namespace platform::gtk
