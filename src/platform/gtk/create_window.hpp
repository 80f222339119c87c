// A native window built from its configuration, every setting GTK has applied at creation.
#pragma once

#include "platform/context.hpp"
#include "platform/gtk/gtk_window.hpp"

#include <expected>
#include <memory>
#include <string>

namespace platform::gtk {

// The window, not yet shown, with context's default icon. Size limits, resizability, decorations and
// stacking go through the window's own operations, so they are set in one place however they change.
std::expected<std::shared_ptr<GtkWindowHandle>, std::string> create_window(const WindowConfig& config,
                                                                           const ApplicationContext& context);

// Shows the window once its content is in place, maximized or fullscreen as configured.
void show_window(GtkWindowHandle& window, const WindowConfig& config);

}  // namespace platform::gtk
