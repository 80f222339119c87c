/*
 * Implements the widget-mode commands on top of platform::Window. enter stores the normal layout
 * in the shared WidgetWindowState, only if none is stored yet, then restyles the window. leave
 * takes that layout out and restores the style, outer size, position and maximized state.
 * Resizing, dragging and repainting are refused unless a layout is stored. Every change of several
 * window calls goes through run_in_order, so it stops at the first failing call and the earlier
 * calls stay in effect. The integer helpers keep physical-pixel arithmetic inside the int32 range
 * by saturating.
 */
#include "widget/widget_commands.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

namespace quennet {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using Done = platform::Window::Done;
using Step = std::function<Done()>;

// Bounds in logical pixels for a widget size from the page; valid_widget_size treats each bound as
// inclusive.
constexpr double min_widget_width = 180, max_widget_width = 800;
constexpr double min_widget_height = 120, max_widget_height = 600;
// Fraction of the requested width that the user may shrink the compact window to; see
// compact_min_size.
constexpr double compact_min_width_share = 0.55;
// The compact window's largest size equals the largest widget size accepted.
constexpr LogicalSize compact_max_size{800, 600};
// Minimum size given back to the normal window on leaving widget mode.
constexpr LogicalSize normal_min_size{480, 420};

constexpr std::string_view update_failed = "Ondrel could not update the widget window: ";
constexpr std::string_view resize_failed = "Ondrel could not resize the widget window: ";

// Callers widen to int64 first, so the true result exists before clamping: INT32_MAX + 1 is
// 2147483648 as int64 and clamps back to 2147483647.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// isfinite rejects NaN and infinities before the range checks. Both 180×120 and 800×600 pass,
// while 179.9 wide fails.
bool valid_widget_size(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width >= min_widget_width && width <= max_widget_width &&
           height >= min_widget_height && height <= max_widget_height;
}

// The smallest the user may make the compact window of this width.
LogicalSize compact_min_size(double width) {
    // The share is floored at the smallest widget width. A 400-wide widget may shrink to 0.55 ×
    // 400 = 220. A 300-wide one gives 165, which is raised to 180.
    return {std::max(compact_min_width_share * width, min_widget_width), min_widget_height};
}

// Builds the error text as a fixed prefix followed by the platform's own message.
std::unexpected<std::string> failed(std::string_view prefix, const std::string& error) {
    return std::unexpected(std::string(prefix) + error);
}

// Window operations run one after another; the first failure ends the run and the ones before it
// stay applied.
std::expected<void, std::string> run_in_order(std::string_view prefix, std::initializer_list<Step> steps) {
    // Each step is a lambda that runs only after the one before it succeeded, so nothing after a
    // failure is attempted.
    for (const auto& step : steps)
        if (auto done = step(); !done) return failed(prefix, done.error());
    return {};
}

// Where the window's frame stands and how large it is, as the window manager has it.
struct OuterFrame {
    platform::PhysicalPosition position;
    platform::PhysicalSize size;
};

// Position is asked for before size, and the first query that fails is the one reported.
std::expected<OuterFrame, std::string> outer_frame(platform::Window& window, std::string_view prefix) {
    auto position = window.outer_position();
    if (!position) return failed(prefix, position.error());
    auto size = window.outer_size();
    if (!size) return failed(prefix, size.error());
    return OuterFrame{*position, *size};
}

// Whether a layout is saved, i.e. whether the host is in widget mode; nothing when the lock is unusable.
std::optional<bool> in_widget_mode(WidgetWindowState& state) {
    // When the lock result tests false, the state cannot be read. Callers then get nullopt and
    // must not assume either mode.
    auto saved = state.saved.lock();
    if (!saved) return std::nullopt;
    return (*saved)->has_value();
}

// The frame and the maximized flag are read first, so a failed query returns before anything is
// stored or changed.
std::expected<void, std::string> enter(double x, double y, double width, double height, platform::Window& window,
                                       WidgetWindowState& state) {
    auto frame = outer_frame(window, update_failed);
    if (!frame) return std::unexpected(frame.error());
    auto maximized = window.is_maximized();
    if (!maximized) return failed(update_failed, maximized.error());
    {
        auto saved = state.saved.lock();
        if (!saved) return std::unexpected("Ondrel could not save the current window layout.");
        // Entering again keeps the first normal layout: the current one is already the widget.
        auto& slot = **saved;
        if (!slot)
            slot = SavedWindowLayout{frame->position.x, frame->position.y, frame->size.width, frame->size.height,
                                     *maximized};
    }
    bool was_maximized = *maximized;
    // The minimum size is set before the size itself. A failure partway through leaves the layout
    // stored, so the host still counts as in widget mode and a later leave can restore the layout.
    return run_in_order(update_failed, {
        [&] { return was_maximized ? window.unmaximize() : Done{}; },
        [&] { return window.set_min_size(compact_min_size(width)); },
        [&] { return window.set_max_size(compact_max_size); },
        [&] { return window.set_resizable(true); },
        [&] { return window.set_decorations(false); },
        [&] { return window.set_shadow(false); },
        [&] { return window.set_always_on_top(true); },
        [&] { return window.set_size(LogicalSize{width, height}); },
        [&] { return window.set_position(LogicalPosition{x, y}); },
    });
}

// Restores the normal window from the layout stored on entry.
std::expected<void, std::string> leave(platform::Window& window, WidgetWindowState& state) {
    std::optional<SavedWindowLayout> layout;
    {
        auto saved = state.saved.lock();
        if (!saved) return std::unexpected("Ondrel could not restore the previous window layout.");
        // Taking the layout out ends widget mode as soon as the lock is released, even if a window
        // call below then fails.
        layout = std::exchange(**saved, std::nullopt);
    }
    // The normal style is restored first, whether or not a layout was stored.
    auto normal_style = run_in_order(update_failed, {
        [&] { return window.set_always_on_top(false); },
        [&] { return window.set_max_size(std::nullopt); },
        [&] { return window.set_shadow(true); },
        [&] { return window.set_resizable(true); },
        [&] { return window.set_decorations(true); },
        [&] { return window.set_min_size(normal_min_size); },
    });
    // If restyling fails, its error is returned and the size and position stay as they were. If no
    // layout was stored, as when leaving without entering, restyling alone counts as success.
    if (!normal_style || !layout) return normal_style;
    // The new size also ends a maximized state the compact window may have been given.
    return run_in_order(update_failed, {
        [&] { return window.set_outer_size(platform::PhysicalSize{layout->width, layout->height}); },
        [&] { return window.set_position(platform::PhysicalPosition{layout->x, layout->y}); },
        [&] { return layout->maximized ? window.maximize() : Done{}; },
    });
}

}  // namespace

// All comparisons happen in double, where both int32 limits are exact. For example, 2.5 gives 3,
// -2.5 gives -3, 3e9 gives 2147483647 and NaN gives 0.
std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves go away from zero
    // Rounded values at or beyond a limit return that limit instead of going through a cast that
    // would overflow.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

// Both operands are widened to int64, so INT32_MAX + 1 stays INT32_MAX and INT32_MIN - 1 stays
// INT32_MIN.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) { return clamp_i32(std::int64_t{a} + b); }
std::int32_t saturating_sub(std::int32_t a, std::int32_t b) { return clamp_i32(std::int64_t{a} - b); }

platform::PhysicalPosition anchored_bottom_right(platform::PhysicalPosition position, platform::PhysicalSize size,
                                                 double width, double height, double scale) {
    // The size goes through clamp_i32, so a dimension beyond the int32 range counts as INT32_MAX.
    std::int32_t right = saturating_add(position.x, clamp_i32(size.width));
    std::int32_t bottom = saturating_add(position.y, clamp_i32(size.height));
    // The logical size is scaled to physical pixels and rounded. Worked example: position (100,
    // 50), size 400×300, new size 200×150 at scale 1.5. The corner is (500, 350), the new size is
    // 300×225, and the new top-left is (200, 125).
    return {saturating_sub(right, round_to_i32(width * scale)), saturating_sub(bottom, round_to_i32(height * scale))};
}

std::expected<void, std::string> set_widget_mode(bool enabled, double x, double y, double width, double height,
                                                 platform::Window& window, WidgetWindowState& state) {
    // Checked when leaving too, although leaving has no other use for the numbers.
    if (!std::isfinite(x) || !std::isfinite(y) || !valid_widget_size(width, height))
        return std::unexpected("Ondrel rejected an invalid widget window size or position.");
    // Both directions share the same validation above, then split here.
    return enabled ? enter(x, y, width, height, window, state) : leave(window, state);
}

std::expected<void, std::string> resize_widget(double width, double height, platform::Window& window,
                                               WidgetWindowState& state) {
    // The size is checked first, so an invalid size is reported even outside widget mode.
    if (!valid_widget_size(width, height)) return std::unexpected("Ondrel rejected an invalid widget window size.");
    auto widget = in_widget_mode(state);
    if (!widget) return std::unexpected("Ondrel could not read the widget window state.");
    if (!*widget) return std::unexpected("Ondrel only resizes the compact window in widget mode.");

    // The frame is read before any change, so the bottom-right corner being kept is the one from
    // before the resize.
    auto frame = outer_frame(window, resize_failed);
    if (!frame) return std::unexpected(frame.error());
    // The scale converts the logical size from the page into the physical pixels that the frame is
    // measured in.
    auto scale = window.scale_factor();
    if (!scale) return failed(resize_failed, scale.error());
    // The minimum follows the width: one kept from a wider view would hold the window wider than
    // asked, and the corner anchored for the width asked would then lie past the old one.
    return run_in_order(resize_failed, {
        [&] { return window.set_min_size(compact_min_size(width)); },
        [&] { return window.set_size(LogicalSize{width, height}); },
        [&] { return window.set_position(anchored_bottom_right(frame->position, frame->size, width, height, *scale)); },
    });
}

std::expected<void, std::string> start_widget_drag(platform::Window& window, WidgetWindowState& state) {
    auto widget = in_widget_mode(state);
    if (!widget) return std::unexpected("Ondrel could not read the widget window state.");
    if (!*widget) return std::unexpected("Ondrel only enables free dragging in widget mode.");
    constexpr std::string_view drag_failed = "Ondrel could not start dragging the widget: ";
    // A quick click's release can come before this request: a move started then would never see it
    // end, and the widget would follow the pointer until the next click.
    auto held = window.is_primary_button_down();
    if (!held) return failed(drag_failed, held.error());
    // If the button was already released, no drag is started and the call still succeeds.
    if (!*held) return {};
    if (auto done = window.start_move_drag(); !done) return failed(drag_failed, done.error());
    return {};
}

std::expected<void, std::string> repaint_widget(platform::Window& window, WidgetWindowState& state,
                                                std::function<void()> over) {
    auto widget = in_widget_mode(state);
    if (!widget) return std::unexpected("Ondrel could not read the widget window state.");
    if (!*widget) return std::unexpected("Ondrel only repaints the compact window in widget mode.");
    // over is handed on to the window, which decides when to run it.
    if (auto done = window.repaint_afresh(std::move(over)); !done)
        return failed("Ondrel could not repaint the widget window: ", done.error());
    return {};
}

// The three flags are queried in order, and the first query that fails is the error returned.
std::expected<WindowModeState, std::string> window_mode_state(platform::Window& window) {
    constexpr std::string_view inspect_failed = "Ondrel could not inspect the native window: ";
    auto resizable = window.is_resizable();
    if (!resizable) return failed(inspect_failed, resizable.error());
    auto decorated = window.is_decorated();
    if (!decorated) return failed(inspect_failed, decorated.error());
    auto maximized = window.is_maximized();
    if (!maximized) return failed(inspect_failed, maximized.error());
    return WindowModeState{*resizable, *decorated, *maximized};
}

}  // namespace quennet
