#include "platform/gtk/gtk_window.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace platform::gtk {

GtkWindowHandle::GtkWindowHandle(GtkWindow* window, WebKitWebView* view, std::string label)
    : window_(window), view_(view), label_(std::move(label)) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
}

gboolean GtkWindowHandle::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkWindowHandle*>(self)->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

std::expected<void, std::string> GtkWindowHandle::alive() const {
    if (window_ == nullptr) return std::unexpected("the window has been destroyed");
    return {};
}

std::expected<bool, std::string> GtkWindowHandle::is_resizable() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return gtk_window_get_resizable(window_) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_decorated() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return gtk_window_get_decorated(window_) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_maximized() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return maximized_ || gtk_window_is_maximized(window_);
}

bool pointer_root_position(GtkWidget* widget, int& x, int& y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

namespace {

constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 8> edges{{
    {"North", GDK_WINDOW_EDGE_NORTH},
    {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
    {"East", GDK_WINDOW_EDGE_EAST},
    {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
    {"South", GDK_WINDOW_EDGE_SOUTH},
    {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    {"West", GDK_WINDOW_EDGE_WEST},
    {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
}};

nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

}  // namespace

std::expected<nlohmann::json, std::string> GtkWindowHandle::framework(std::string_view command,
                                                                      const nlohmann::json& args) {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    GtkWidget* widget = GTK_WIDGET(window_);
    int scale = gtk_widget_get_scale_factor(widget);

    if (command == "event.listen" || command == "event.unlisten") return nullptr;
    if (command == "webview.setZoom") {
        if (!args.contains("scale") || !args["scale"].is_number()) return std::unexpected("scale must be a number");
        double scale_factor = args["scale"].get<double>();
        if (!std::isfinite(scale_factor) || scale_factor <= 0) return std::unexpected("scale must be positive");
        webkit_web_view_set_zoom_level(view_, scale_factor);
        return nullptr;
    }
    if (command == "window.startResizeDragging" || command == "window.startDragging") {
        int x = 0, y = 0;
        if (!pointer_root_position(widget, x, y)) return std::unexpected("no pointer to drag with");
        if (command == "window.startDragging") {
            gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
            return nullptr;
        }
        std::string direction = args.value("direction", "");
        for (auto [name, edge] : edges) {
            if (name == direction) {
                gtk_window_begin_resize_drag(window_, edge, 1, x, y, GDK_CURRENT_TIME);
                return nullptr;
            }
        }
        return std::unexpected("unknown resize direction " + direction);
    }
    if (command == "window.internalToggleMaximize") {
        if (maximized_ || gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        return nullptr;
    }
    if (command == "window.setSize") {
        if (!args.contains("width") || !args.contains("height") || !args["width"].is_number() ||
            !args["height"].is_number())
            return std::unexpected("width and height must be numbers");
        gtk_window_resize(window_, static_cast<int>(std::lround(args["width"].get<double>())),
                          static_cast<int>(std::lround(args["height"].get<double>())));
        return nullptr;
    }
    if (command == "window.innerSize") {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return size_json(w * scale, h * scale);
    }
    if (command == "window.outerSize") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk == nullptr) return std::unexpected("the window is not realized");
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        return size_json(r.width * scale, r.height * scale);
    }
    if (command == "window.scaleFactor") return static_cast<double>(scale);
    if (command == "window.title") return std::string(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
    if (command == "window.isMaximized") return *is_maximized();
    if (command == "window.isDecorated") return *is_decorated();
    if (command == "window.isResizable") return *is_resizable();
    if (command == "window.isVisible") return gtk_widget_get_visible(widget) != FALSE;
    if (command == "window.isFocused") return gtk_window_is_active(window_) != FALSE;
    return std::unexpected(std::string(command) + " is not supported on this platform");
}

}  // namespace platform::gtk
