// The host side of widget mode: switching the main window between its normal layout and the compact,
// undecorated, always-on-top widget, resizing and moving that widget, and reporting window flags.
// Sizes and positions from the page are logical pixels; the saved normal layout is physical.
#pragma once

#include "platform/app.hpp"
#include "widget/widget_state.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quennet {

struct WindowModeState {
    bool resizable = false;
    bool decorated = false;
    bool maximized = false;
};

// enabled true turns the window into the widget at (x, y) with the given size; false gives back the
// normal layout saved on the first entry. The numbers are checked in both directions.
std::expected<void, std::string> set_widget_mode(bool enabled, double x, double y, double width, double height,
                                                 platform::Window& window, WidgetWindowState& state);

// Resizes the widget, keeping its bottom-right corner in place.
std::expected<void, std::string> resize_widget(double width, double height, platform::Window& window,
                                               WidgetWindowState& state);

std::expected<void, std::string> start_widget_drag(platform::Window& window, WidgetWindowState& state);

// Has the widget painted again from a clear surface, so nothing of an earlier picture stays where the
// compact window is transparent. `over` runs once the window's content has its size back; not when
// the repaint cannot start.
std::expected<void, std::string> repaint_widget(platform::Window& window, WidgetWindowState& state,
                                                std::function<void()> over);

std::expected<WindowModeState, std::string> window_mode_state(platform::Window& window);

// Rounds half away from zero to a signed 32-bit value, clamped to its range; not-a-number gives 0.
std::int32_t round_to_i32(double value);
// Signed 32-bit arithmetic that stops at the type's limits instead of wrapping.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);
std::int32_t saturating_sub(std::int32_t a, std::int32_t b);

// Where the window's outer top-left corner goes so that its bottom-right corner stays put when its
// size becomes width × height logical pixels at the given scale.
platform::PhysicalPosition anchored_bottom_right(platform::PhysicalPosition position, platform::PhysicalSize size,
                                                 double width, double height, double scale);

}  // namespace quennet
