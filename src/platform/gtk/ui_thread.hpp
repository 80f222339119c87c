// Work handed to the GTK main loop from any thread.
#pragma once

#include <exception>
#include <functional>

namespace platform::gtk {

// Runs work on the user-interface thread; an exception it throws is reported, never unwound into the
// main loop (which would end the process). Posted from the user-interface thread itself, the work runs
// at once, before this returns; the socket relay's count of the frames waiting for the page (and so
// its bound on them) relies on that.
void post_to_ui(std::function<void()> work);

// Writes the failure of a signal handler or posted work to standard error.
void report_failure(std::exception_ptr error);

}  // namespace platform::gtk
