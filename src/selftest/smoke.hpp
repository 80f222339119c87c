// Self-test mode on the host side: the switch, the page-load hook and the verdict line.
#pragma once

#include "platform/app.hpp"

#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quennet {

struct SmokeMode {
    bool enabled = false;
};

// True when any argument, the program's own name included, is exactly "--smoke-test".
bool scan_smoke_switch(std::span<const char* const> args);

// The page-load hook: in self-test mode hands the compiled-in self-test script to the page at every
// notification; the script's own once-guard keeps it to one run per document.
void inject_smoke_script(bool enabled, platform::WebView& webview, platform::PageLoad load);

// Prints "SMOKE_OK"/"SMOKE_FAIL", a blank, the report and a line feed to out under its lock, then asks
// the event loop to end with 0 or 1.
std::expected<void, std::string> smoke_report(bool ok, const std::string& report, platform::App& app,
                                              const SmokeMode& mode, std::FILE* out = stdout);

// Writes "Ondrel: <what>" to standard error and ends the process with a failure status.
[[noreturn]] void fatal(std::string_view what, int code = 101);

}  // namespace quennet
