/*
 * Moves work from any thread onto the GTK main loop: post_to_ui heap-allocates the work for GLib,
 * runs it once on the default main context, and sends any exception it throws to report_failure.
 */
#include "platform/gtk/ui_thread.hpp"

#include "platform/channel.hpp"

#include <glib.h>

#include <cstdio>

namespace platform::gtk {

void report_failure(std::exception_ptr error) {
    std::fprintf(stderr, "Ondrel: %s\n", failure_text(error).c_str());
}

void post_to_ui(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                report_failure(std::current_exception());
            }
            // Removing the source means each posting runs exactly once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform::gtk
