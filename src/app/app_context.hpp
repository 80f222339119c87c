// Ondrel's compiled-in configuration: identity, window "main", security policy, page permissions.
#pragma once

#include "platform/context.hpp"

#include <expected>
#include <string>

namespace quennet {

inline constexpr const char* product_name = "Ondrel";
inline constexpr const char* product_version = "2.1.0";

std::expected<platform::ApplicationContext, std::string> build_application_context(platform::AssetTable assets);

}  // namespace quennet
