// GTK 3 window; implements the platform window operations.
#pragma once

#include "platform/app.hpp"
#include "platform/context.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::gtk {

class GtkWindowHandle : public Window {
public:
    GtkWindowHandle(GtkWindow* window, std::string label);
    ~GtkWindowHandle() override;
    GtkWindowHandle(const GtkWindowHandle&) = delete;
    GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;
    std::string label() const override { return label_; }
    std::expected<std::string, std::string> title() override;
    std::expected<bool, std::string> is_visible() override;
    std::expected<bool, std::string> is_focused() override;
    std::expected<bool, std::string> is_resizable() override;
    std::expected<bool, std::string> is_decorated() override;
    std::expected<bool, std::string> is_maximized() override;
    std::expected<PhysicalPosition, std::string> outer_position() override;
    std::expected<PhysicalSize, std::string> outer_size() override;
    std::expected<PhysicalSize, std::string> inner_size() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<bool, std::string> is_primary_button_down() override;
    Done set_min_size(std::optional<LogicalSize> size) override;
    Done set_max_size(std::optional<LogicalSize> size) override;
    Done set_resizable(bool resizable) override;
    Done set_decorations(bool decorated) override;
    Done set_shadow(bool shadow) override;
    Done set_always_on_top(bool on_top) override;
    Done set_size(LogicalSize inner) override;
    Done set_outer_size(PhysicalSize outer) override;
    Done set_position(LogicalPosition position) override;
    Done set_position(PhysicalPosition position) override;
    Done maximize() override;
    Done unmaximize() override;
    Done start_move_drag() override;
    Done start_resize_drag(ResizeEdge edge) override;
    Done repaint_afresh(std::function<void()> over) override;

    GtkWindow* native() const { return window_; }
    // Presses on the window's content reach that widget and end there, never the window itself, so
    // the content is watched for where the primary button goes down: drags start from that point.
    void follow_presses(GtkWidget* content);

private:
    std::expected<void, std::string> alive() const;
    // The frame's top-left corner and size in logical pixels, as the display server has them; needs a
    // realized window.
    std::expected<GdkRectangle, std::string> server_frame();
    // The same, but where a size or place asked for has not settled yet, that one.
    std::expected<GdkRectangle, std::string> frame();
    // What the manager's frame adds now, or what it added last while it has not framed the window
    // again yet; needs a realized window.
    std::pair<int, int> current_frame_extras();
    void apply_size_hints();
    Done set_size_limit(std::optional<LogicalSize>& limit, std::optional<LogicalSize> size, const char* width_name,
                        const char* height_name);
    Done resize_inner(int width, int height);
    void settle_later();
    void forget_wanted();
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_settle(gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_afresh_drawn(GtkWidget* content, cairo_t*, gpointer self);
    static gboolean on_afresh_done(gpointer self);
    std::expected<std::pair<int, int>, std::string> drag_start();

    GtkWindow* window_;
    GtkWidget* content_ = nullptr;
    std::string label_;
    // Where the primary button last went down on the content (root coordinates, logical), until its
    // release comes there. A drag's release goes to the window manager instead, so this can outlive
    // its press until the next press replaces it; drags start only while the button is down.
    std::optional<std::pair<int, int>> press_;
    bool maximized_ = false;  // tracked from window-state events: GDK reports it asynchronously
    // Size limits are applied together as one set of geometry hints, so each is kept here. The GTK
    // window itself always stays resizable (turning that off snaps it back to its default size); a
    // window that must not be resized is pinned by the hints instead.
    std::optional<LogicalSize> min_size_;
    std::optional<LogicalSize> max_size_;
    bool resizable_ = true;
    // The window manager's frame around the inner area, from the last time one was seen: right after
    // decorations come back the manager has not framed the window again yet.
    int frame_extra_width_ = 0;
    int frame_extra_height_ = 0;
    // Size and position last asked for, until the window manager has settled on them. A manager that
    // is busy re-framing the window (decorations, stacking or size limits just changed) can answer
    // the request with a size or place of its own; once it has been quiet for a moment, a geometry
    // that still differs is asked for again, a few times at most.
    struct Wanted {
        std::optional<std::pair<int, int>> size;      // inner, logical
        std::optional<std::pair<int, int>> position;  // frame's top-left, logical
        int retries = 0;
    };
    Wanted wanted_;
    guint settle_source_ = 0;
    // While the content is narrowed for a fresh surface: the width it is drawn at, the draw handler
    // that waits for it, what puts it back, and who waits for that.
    int afresh_width_ = 0;
    gulong afresh_draw_ = 0;
    guint afresh_source_ = 0;
    std::vector<std::function<void()>> afresh_over_;
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
};

}  // namespace platform::gtk
