#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace platform::gtk {

GtkWindowHandle::GtkWindowHandle(GtkWindow* window, std::string label)
    : window_(window), label_(std::move(label)) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
}

GtkWindowHandle::~GtkWindowHandle() {
    if (settle_source_ != 0) g_source_remove(settle_source_);
    if (afresh_source_ != 0) g_source_remove(afresh_source_);
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_remove_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
}

namespace {
constexpr guint settle_quiet_ms = 100;
constexpr int settle_retries = 3;
}  // namespace

void GtkWindowHandle::settle_later() {
    if (settle_source_ != 0) g_source_remove(settle_source_);
    settle_source_ = g_timeout_add(settle_quiet_ms, on_settle, this);
}

void GtkWindowHandle::forget_wanted() {
    wanted_ = {};
    if (settle_source_ != 0) g_source_remove(settle_source_);
    settle_source_ = 0;
}

// Every reconfiguration restarts the wait, so the check runs once the manager has gone quiet.
gboolean GtkWindowHandle::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* handle = static_cast<GtkWindowHandle*>(self);
    if (handle->wanted_.size || handle->wanted_.position) handle->settle_later();
    return FALSE;
}

gboolean GtkWindowHandle::on_settle(gpointer self) {
    auto* handle = static_cast<GtkWindowHandle*>(self);
    handle->settle_source_ = 0;
    if (handle->window_ == nullptr) return G_SOURCE_REMOVE;
    Wanted& wanted = handle->wanted_;
    if (wanted.size) {
        int w = 0, h = 0;
        gtk_window_get_size(handle->window_, &w, &h);
        if (std::pair{w, h} == *wanted.size) wanted.size.reset();
    }
    if (wanted.position) {
        auto r = handle->server_frame();
        if (!r || std::pair{r->x, r->y} == *wanted.position) wanted.position.reset();
    }
    if ((!wanted.size && !wanted.position) || wanted.retries <= 0) {
        handle->forget_wanted();
        return G_SOURCE_REMOVE;
    }
    --wanted.retries;
    if (wanted.size) gtk_window_resize(handle->window_, wanted.size->first, wanted.size->second);
    if (wanted.position) gtk_window_move(handle->window_, wanted.position->first, wanted.position->second);
    handle->settle_later();
    return G_SOURCE_REMOVE;
}

gboolean GtkWindowHandle::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkWindowHandle*>(self)->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

std::expected<void, std::string> GtkWindowHandle::alive() const {
    if (window_ == nullptr) return std::unexpected("the window has been destroyed");
    return {};
}

std::expected<std::string, std::string> GtkWindowHandle::title() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    const char* text = gtk_window_get_title(window_);
    return std::string(text ? text : "");
}

std::expected<bool, std::string> GtkWindowHandle::is_visible() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_focused() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return gtk_window_is_active(window_) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_resizable() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return resizable_ && gtk_window_get_resizable(window_) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_decorated() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return gtk_window_get_decorated(window_) != FALSE;
}

std::expected<bool, std::string> GtkWindowHandle::is_maximized() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return maximized_ || gtk_window_is_maximized(window_);
}

namespace {

// What the window manager's frame adds to the window, in logical pixels, as the manager declares it
// (_NET_FRAME_EXTENTS: left, right, top, bottom); nothing where it declares none. Taken as the
// frame's size less the window's, read from the server one after the other, it came out hundreds of
// pixels too large whenever the manager resized the window between the two reads (as it does when
// decorations and size limits come back on leaving widget mode), and the normal window was then
// given back at its minimum size.
std::pair<int, int> frame_extras(GdkWindow* gdk) {
    GdkAtom type{};
    gint format = 0, length = 0;
    guchar* data = nullptr;
    std::pair<int, int> extras{0, 0};
    if (gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                         gdk_atom_intern_static_string("CARDINAL"), 0, 4 * sizeof(long), FALSE, &type, &format,
                         &length, &data) &&
        format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
        // Format 32 comes as longs; the numbers are device pixels.
        const auto* side = reinterpret_cast<const long*>(data);
        int scale = std::max(1, gdk_window_get_scale_factor(gdk));
        extras = {static_cast<int>((side[0] + side[1]) / scale), static_cast<int>((side[2] + side[3]) / scale)};
    }
    g_free(data);
    return extras;
}

}  // namespace

std::expected<GdkRectangle, std::string> GtkWindowHandle::server_frame() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr) return std::unexpected("the window is not realized yet");
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    auto [extra_w, extra_h] = frame_extras(gdk);
    if (gtk_window_get_decorated(window_) && (extra_w > 0 || extra_h > 0)) {
        frame_extra_width_ = extra_w;
        frame_extra_height_ = extra_h;
    }
    return r;
}

// While a size or place asked for has not settled, the window is on its way there, and that is where
// it counts as being: on a busy machine the manager can take a second and more, and a request that
// anchored on the server's answer meanwhile (a resize keeping the corner of a widget not yet moved
// there) put the window off screen.
std::expected<GdkRectangle, std::string> GtkWindowHandle::frame() {
    auto r = server_frame();
    if (!r) return r;
    if (wanted_.position) {
        r->x = wanted_.position->first;
        r->y = wanted_.position->second;
    }
    if (wanted_.size) {
        auto [extra_w, extra_h] = current_frame_extras();
        r->width = wanted_.size->first + extra_w;
        r->height = wanted_.size->second + extra_h;
    }
    return r;
}

std::pair<int, int> GtkWindowHandle::current_frame_extras() {
    auto [extra_w, extra_h] = frame_extras(gtk_widget_get_window(GTK_WIDGET(window_)));
    if (gtk_window_get_decorated(window_) && extra_w <= 0 && extra_h <= 0) {
        // Decorations were just turned back on and the manager has not framed the window yet.
        extra_w = frame_extra_width_;
        extra_h = frame_extra_height_;
    }
    return {std::max(0, extra_w), std::max(0, extra_h)};
}

std::expected<PhysicalPosition, std::string> GtkWindowHandle::outer_position() {
    auto r = frame();
    if (!r) return std::unexpected(r.error());
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPosition{r->x * scale, r->y * scale};
}

std::expected<PhysicalSize, std::string> GtkWindowHandle::outer_size() {
    auto r = frame();
    if (!r) return std::unexpected(r.error());
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, r->width * scale)),
                        static_cast<std::uint32_t>(std::max(0, r->height * scale))};
}

std::expected<PhysicalSize, std::string> GtkWindowHandle::inner_size() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale)),
                        static_cast<std::uint32_t>(std::max(0, h * scale))};
}

std::expected<double, std::string> GtkWindowHandle::scale_factor() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

namespace {

// GTK takes whole logical pixels.
std::expected<int, std::string> whole_pixels(double v, std::string_view what) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::unexpected(std::string(what) + " is out of range");
    return static_cast<int>(std::lround(v));
}

std::expected<int, std::string> positive_pixels(double v, std::string_view what) {
    auto n = whole_pixels(v, what);
    if (n && *n < 1) return std::unexpected(std::string(what) + " must be at least one pixel");
    return n;
}

}  // namespace

void GtkWindowHandle::apply_size_hints() {
    GdkGeometry geometry{};
    int hints = 0;
    if (!resizable_) {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        geometry.min_width = geometry.max_width = w;
        geometry.min_height = geometry.max_height = h;
        hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (min_size_) {
            geometry.min_width = static_cast<int>(std::lround(min_size_->width));
            geometry.min_height = static_cast<int>(std::lround(min_size_->height));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (max_size_) {
            geometry.max_width = static_cast<int>(std::lround(max_size_->width));
            geometry.max_height = static_cast<int>(std::lround(max_size_->height));
            hints |= GDK_HINT_MAX_SIZE;
        }
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// A size limit is checked before it replaces the one in force, then the hints are set anew.
Window::Done GtkWindowHandle::set_size_limit(std::optional<LogicalSize>& limit, std::optional<LogicalSize> size,
                                             const char* width_name, const char* height_name) {
    if (auto ok = alive(); !ok) return ok;
    if (size) {
        auto w = positive_pixels(size->width, width_name);
        if (!w) return std::unexpected(w.error());
        auto h = positive_pixels(size->height, height_name);
        if (!h) return std::unexpected(h.error());
    }
    limit = size;
    apply_size_hints();
    return {};
}

Window::Done GtkWindowHandle::set_min_size(std::optional<LogicalSize> size) {
    return set_size_limit(min_size_, size, "the minimum width", "the minimum height");
}

Window::Done GtkWindowHandle::set_max_size(std::optional<LogicalSize> size) {
    return set_size_limit(max_size_, size, "the maximum width", "the maximum height");
}

Window::Done GtkWindowHandle::set_resizable(bool resizable) {
    if (auto ok = alive(); !ok) return ok;
    if (resizable && !gtk_window_get_resizable(window_)) gtk_window_set_resizable(window_, TRUE);
    resizable_ = resizable;
    apply_size_hints();
    return {};
}

Window::Done GtkWindowHandle::set_decorations(bool decorated) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_decorated(window_, decorated ? TRUE : FALSE);
    return {};
}

// On X11 the window manager draws the shadow of a framed window and an unframed one has none, so
// GTK offers no switch for it; the request is accepted and changes nothing here.
Window::Done GtkWindowHandle::set_shadow(bool) { return alive(); }

Window::Done GtkWindowHandle::set_always_on_top(bool on_top) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_keep_above(window_, on_top ? TRUE : FALSE);
    return {};
}

Window::Done GtkWindowHandle::resize_inner(int width, int height) {
    // A maximized window ignores size requests; a new size ends the maximized state.
    if (maximized_ || gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    gtk_window_resize(window_, width, height);
    if (!resizable_) apply_size_hints();
    wanted_.size = {width, height};
    wanted_.retries = settle_retries;
    settle_later();
    return {};
}

Window::Done GtkWindowHandle::set_size(LogicalSize inner) {
    if (auto ok = alive(); !ok) return ok;
    auto w = positive_pixels(inner.width, "the width");
    if (!w) return std::unexpected(w.error());
    auto h = positive_pixels(inner.height, "the height");
    if (!h) return std::unexpected(h.error());
    return resize_inner(*w, *h);
}

Window::Done GtkWindowHandle::set_outer_size(PhysicalSize outer) {
    auto r = frame();
    if (!r) return std::unexpected(r.error());
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    auto [extra_w, extra_h] = current_frame_extras();
    auto logical = [scale](std::uint32_t physical) {
        return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
    };
    int width = logical(outer.width) - extra_w;
    int height = logical(outer.height) - extra_h;
    if (width < 1 || height < 1) return std::unexpected("the outer size is smaller than the window frame");
    return resize_inner(width, height);
}

Window::Done GtkWindowHandle::set_position(LogicalPosition position) {
    if (auto ok = alive(); !ok) return ok;
    auto x = whole_pixels(position.x, "the x position");
    if (!x) return std::unexpected(x.error());
    auto y = whole_pixels(position.y, "the y position");
    if (!y) return std::unexpected(y.error());
    gtk_window_move(window_, *x, *y);
    wanted_.position = {*x, *y};
    wanted_.retries = settle_retries;
    settle_later();
    return {};
}

Window::Done GtkWindowHandle::set_position(PhysicalPosition position) {
    if (auto ok = alive(); !ok) return ok;
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return set_position(LogicalPosition{position.x / scale, position.y / scale});
}

Window::Done GtkWindowHandle::maximize() {
    if (auto ok = alive(); !ok) return ok;
    forget_wanted();  // the manager decides a maximized window's geometry
    gtk_window_maximize(window_);
    return {};
}

Window::Done GtkWindowHandle::unmaximize() {
    if (auto ok = alive(); !ok) return ok;
    forget_wanted();  // the manager puts back the geometry the window had before
    gtk_window_unmaximize(window_);
    return {};
}

namespace {

std::expected<GdkDevice*, std::string> seat_pointer(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (gtk_widget_get_window(widget) == nullptr) return std::unexpected("the window is not realized yet");
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected("there is no pointer to drag with");
    return pointer;
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

void GtkWindowHandle::follow_presses(GtkWidget* content) {
    if (content_ != nullptr) return;
    content_ = content;
    g_object_add_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    // Connected ahead of the widget's own handler, which takes the event; this one lets it through.
    g_signal_connect(content_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(content_, "button-release-event", G_CALLBACK(on_button), this);
}

gboolean GtkWindowHandle::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* handle = static_cast<GtkWindowHandle*>(self);
    if (event->button != GDK_BUTTON_PRIMARY) return GDK_EVENT_PROPAGATE;
    // A double press adds a GDK_2BUTTON_PRESS after its second press, whose point is already kept.
    if (event->type == GDK_BUTTON_PRESS)
        handle->press_ = std::pair{static_cast<int>(std::lround(event->x_root)),
                                   static_cast<int>(std::lround(event->y_root))};
    if (event->type == GDK_BUTTON_RELEASE) handle->press_.reset();
    return GDK_EVENT_PROPAGATE;
}

// A page command has no current event, and the pointer has moved on from the press by then (the page
// asks to move only once it moves). The window manager moves the window by the pointer's travel from
// the point it is given, so that point is the press: the point grabbed stays under the pointer.
// Without a press seen, the pointer's position stands in.
std::expected<std::pair<int, int>, std::string> GtkWindowHandle::drag_start() {
    if (press_) return *press_;
    auto pointer = seat_pointer(window_);
    if (!pointer) return std::unexpected(pointer.error());
    int x = 0, y = 0;
    gdk_device_get_position(*pointer, nullptr, &x, &y);
    return std::pair{x, y};
}

std::expected<bool, std::string> GtkWindowHandle::is_primary_button_down() {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    auto pointer = seat_pointer(window_);
    if (!pointer) return std::unexpected(pointer.error());
    // Asks the display server (a round trip), so a release it has already seen counts.
    GdkModifierType state{};
    gdk_device_get_state(*pointer, gtk_widget_get_window(GTK_WIDGET(window_)), nullptr, &state);
    return (state & GDK_BUTTON1_MASK) != 0;
}

Window::Done GtkWindowHandle::start_move_drag() {
    if (auto ok = alive(); !ok) return ok;
    auto at = drag_start();
    if (!at) return std::unexpected(at.error());
    forget_wanted();  // from here on the user places the window
    gtk_window_begin_move_drag(window_, 1, at->first, at->second, GDK_CURRENT_TIME);
    return {};
}

Window::Done GtkWindowHandle::start_resize_drag(ResizeEdge edge) {
    if (auto ok = alive(); !ok) return ok;
    auto at = drag_start();
    if (!at) return std::unexpected(at.error());
    forget_wanted();  // from here on the user sizes the window
    gtk_window_begin_resize_drag(window_, gdk_edge(edge), 1, at->first, at->second, GDK_CURRENT_TIME);
    return {};
}

namespace {
// At most this long narrowed, should the narrowed content never be drawn (a hidden window).
constexpr guint afresh_limit_ms = 1000;
}  // namespace

// The content narrowed by a pixel on each side until the webview has drawn it at that size, then
// back: two new sizes, each painted on a clear surface, with the middle where it was. A request while
// one runs is covered by its end.
Window::Done GtkWindowHandle::repaint_afresh(std::function<void()> over) {
    if (auto ok = alive(); !ok) return ok;
    if (content_ == nullptr) return std::unexpected("the window shows no content");
    afresh_over_.push_back(std::move(over));
    if (afresh_source_ != 0) return {};
    afresh_width_ = gtk_widget_get_allocated_width(content_) - 2;
    gtk_widget_set_margin_start(content_, 1);
    gtk_widget_set_margin_end(content_, 1);
    afresh_draw_ = g_signal_connect_after(content_, "draw", G_CALLBACK(on_afresh_drawn), this);
    afresh_source_ = g_timeout_add(afresh_limit_ms, on_afresh_done, this);
    return {};
}

gboolean GtkWindowHandle::on_afresh_drawn(GtkWidget* content, cairo_t*, gpointer self) {
    auto* handle = static_cast<GtkWindowHandle*>(self);
    if (gtk_widget_get_allocated_width(content) == handle->afresh_width_ && handle->afresh_source_ != 0) {
        // Back once this frame is over: the draw handler is no place to change the layout.
        g_source_remove(handle->afresh_source_);
        handle->afresh_source_ = g_idle_add(on_afresh_done, self);
    }
    return FALSE;
}

gboolean GtkWindowHandle::on_afresh_done(gpointer self) {
    auto* handle = static_cast<GtkWindowHandle*>(self);
    handle->afresh_source_ = 0;
    if (handle->content_ != nullptr) {
        g_signal_handler_disconnect(handle->content_, handle->afresh_draw_);
        gtk_widget_set_margin_start(handle->content_, 0);
        gtk_widget_set_margin_end(handle->content_, 0);
    }
    handle->afresh_draw_ = 0;
    // Taken first: a waiter may ask for the next repaint at once.
    auto over = std::exchange(handle->afresh_over_, {});
    for (auto& done : over) done();
    return G_SOURCE_REMOVE;
}

}  // namespace platform::gtk
