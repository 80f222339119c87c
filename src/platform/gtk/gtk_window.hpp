// GTK 3 window holding one WebKitGTK webview; implements the platform window operations.
#pragma once

#include "platform/app.hpp"
#include "platform/context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::gtk {

class GtkWindowHandle : public Window {
public:
    GtkWindowHandle(GtkWindow* window, WebKitWebView* view, std::string label);
    std::string label() const override { return label_; }
    std::expected<bool, std::string> is_resizable() override;
    std::expected<bool, std::string> is_decorated() override;
    std::expected<bool, std::string> is_maximized() override;

    // The framework's own page commands for this window and its webview.
    std::expected<nlohmann::json, std::string> framework(std::string_view command, const nlohmann::json& args);

    GtkWindow* native() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    std::expected<void, std::string> alive() const;
    GtkWindow* window_;
    WebKitWebView* view_;
    std::string label_;
    bool maximized_ = false;  // tracked from window-state events: GDK reports it asynchronously
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
};

// The pointer's root position, for drags started without a current event.
bool pointer_root_position(GtkWidget* widget, int& x, int& y);

}  // namespace platform::gtk
