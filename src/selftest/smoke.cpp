/*
 * Host side of self-test mode. scan_smoke_switch looks for the switch in the arguments.
 * inject_smoke_script evaluates the compiled-in script in the page, but only when self-test mode
 * is on. smoke_report writes the verdict line and asks the event loop to end with a matching
 * status. fatal is the common exit for errors that stop start-up.
 */
#include "selftest/smoke.hpp"

#include <cstdlib>
#include <iostream>

namespace quennet {

extern const std::string_view smoke_script;

bool scan_smoke_switch(std::span<const char* const> args) {
    for (const char* arg : args)
        if (arg != nullptr && std::string_view(arg) == "--smoke-test") return true;
    return false;
}

void inject_smoke_script(bool enabled, platform::WebView& webview, platform::PageLoad) {
    if (!enabled) return;
    // A page that refuses the script ends the process here rather than running on without any
    // self-test.
    if (!webview.evaluate(std::string(smoke_script))) fatal("could not start the self-test: the page refused its script");
}

std::expected<void, std::string> smoke_report(bool ok, const std::string& report, platform::App& app,
                                              const SmokeMode& mode, std::FILE* out) {
    // Outside self-test mode nothing is printed and the loop is not asked to end.
    if (!mode.enabled) return std::unexpected("Smoke reporting is disabled in a normal application session.");
    std::string line = ok ? "SMOKE_OK" : "SMOKE_FAIL";
    line += ' ';
    line += report;
    line += '\n';
    int code = ok ? 0 : 1;
    if (out != nullptr) {
        flockfile(out);
        fwrite_unlocked(line.data(), 1, line.size(), out);
        fflush_unlocked(out);
        funlockfile(out);
    }
    // When the event loop cannot be asked to stop, all C streams are flushed and the process ends
    // at once with the same code, skipping atexit handlers and static destructors.
    if (!app.exit(code)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return {};
}

void fatal(std::string_view what, int code) {
    std::cerr << "Ondrel: " << what << std::endl;
    std::exit(code);
}

}  // namespace quennet
