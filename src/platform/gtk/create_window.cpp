/*
 * Builds a GTK toplevel window from its WindowConfig, hidden until show_window. Size limits,
 * resizability, decorations and always-on-top go through the handle's setters, which can fail; the
 * first failure destroys the widget and names the window in the error. The other settings are
 * applied straight to GTK, and show_window afterwards maximizes, goes fullscreen and shows the
 * window and its contents.
 */
#include "platform/gtk/create_window.hpp"

namespace platform::gtk {
namespace {

// Turns a width-height pair into a LogicalSize; no pair stays none.
std::optional<LogicalSize> logical(const std::optional<std::pair<double, double>>& size) {
    if (!size) return std::nullopt;
    return LogicalSize{size->first, size->second};
}

// Asks the window manager to leave out the maximize or minimize function: a hint given once the
// window has its X11 window, where GDK_FUNC_ALL with others listed means all but those.
void remove_functions(GtkWidget* window, bool maximizable, bool minimizable) {
    // When both are allowed no handler is connected and the window manager's functions stay
    // untouched.
    if (maximizable && minimizable) return;
    // For example, maximizable off and minimizable on gives GDK_FUNC_MAXIMIZE, so at realize the
    // hint is ALL with MAXIMIZE, meaning everything but maximize.
    int removed = (maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (minimizable ? 0 : GDK_FUNC_MINIMIZE);
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer functions) {
                         gdk_window_set_functions(gtk_widget_get_window(widget),
                                                  static_cast<GdkWMFunction>(GDK_FUNC_ALL | GPOINTER_TO_INT(functions)));
                     }),
                     GINT_TO_POINTER(removed));
}

// No icon pixels means no icon; the stride is width * 4 because each RGBA pixel takes four bytes,
// and gtk_window_set_icon keeps its own reference, so ours is dropped.
void set_icon(GtkWindow* window, const ApplicationContext& context) {
    if (context.default_window_icon.empty()) return;
    // The pixbuf borrows the compiled-in pixels, which live as long as the program.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        context.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(context.default_window_icon_width), static_cast<int>(context.default_window_icon_height),
        static_cast<int>(context.default_window_icon_width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

// The window paints nothing of its own, so whatever the page leaves transparent shows the desktop.
void make_transparent(GtkWidget* window) {
    // Without an RGBA visual the default visual stays, but the window still paints nothing of its
    // own.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
}

}  // namespace

std::expected<std::shared_ptr<GtkWindowHandle>, std::string> create_window(const WindowConfig& config,
                                                                           const ApplicationContext& context) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr) return std::unexpected("could not create window " + config.label);
    GtkWindow* w = GTK_WINDOW(widget);
    auto window = std::make_shared<GtkWindowHandle>(w, config.label);
    gtk_window_set_title(w, config.title.c_str());
    // The sizes are truncated to whole pixels: 800.7 becomes 800.
    gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
    // Each setter runs only if the previous one succeeded, so the first error stops the chain.
    Window::Done applied = window->set_min_size(logical(config.min_size));
    if (applied) applied = window->set_max_size(logical(config.max_size));
    if (applied) applied = window->set_resizable(config.resizable);
    if (applied) applied = window->set_decorations(config.decorations);
    if (applied) applied = window->set_always_on_top(config.always_on_top);
    if (!applied) {
        gtk_widget_destroy(widget);
        return std::unexpected("window " + config.label + ": " + applied.error());
    }
    // A given position is truncated to whole pixels; without one the window is centred.
    if (config.position)
        gtk_window_move(w, static_cast<int>(config.position->first), static_cast<int>(config.position->second));
    else
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_below(w, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_accept_focus(w, config.focusable);
    gtk_window_set_focus_on_map(w, config.focus);
    gtk_window_set_deletable(w, config.closable);
    // Only true acts; false leaves a new window unstuck as it already is.
    if (config.visible_on_all_workspaces) gtk_window_stick(w);
    remove_functions(widget, config.maximizable, config.minimizable);
    set_icon(w, context);
    if (config.transparent) make_transparent(widget);
    return window;
}

// show_all also shows the webview inside; with visible off the window stays hidden, and a failed
// maximize is ignored.
void show_window(GtkWindowHandle& window, const WindowConfig& config) {
    GtkWindow* native = window.native();
    if (native == nullptr) return;
    if (config.maximized) (void)window.maximize();
    if (config.fullscreen) gtk_window_fullscreen(native);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(native));
}

}  // namespace platform::gtk
