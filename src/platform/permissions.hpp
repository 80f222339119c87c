// The framework's own page commands, grouped, and the default permission set of each group.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct PermissionGroup {
    std::string_view name;
    std::span<const std::string_view> defaults;  // commands a window may call by default
};

// The nine groups of framework page commands with their default sets.
std::span<const PermissionGroup> default_permission_groups();

// Every framework command name the page-side interface object can send (allowed or not).
bool is_framework_command(std::string_view command);

}  // namespace platform
