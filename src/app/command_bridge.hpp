// The host side of the page's commands: one dispatcher over the program's eight command names.
#pragma once

#include "platform/invoke.hpp"

#include <expected>
#include <string>

namespace quennet {

// Handles the call when its name is one of the program's commands (answering it now, or from the
// task it starts) and returns true; returns false, unanswered, for any other name.
bool dispatch_command(platform::Invoke&& call);

// Nothing becomes a JSON null result; a message becomes a rejection carrying it as a JSON string.
platform::Reply to_invoke_reply(const std::expected<void, std::string>& result);

}  // namespace quennet
