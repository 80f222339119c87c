// The content security policy as served with a page: the configured directives plus the page's
// script hashes and a fresh style nonce.
#pragma once

#include "platform/context.hpp"

#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view style_nonce_placeholder = "__PLATFORM_STYLE_NONCE__";

// A fresh random nonce (Base64 of 16 random bytes).
std::string make_nonce();

// Scripts fall under "default-src" unless "script-src" is configured, so the hashes go there;
// the nonce goes to a "style-src-elem" derived from "style-src".
std::string served_policy(const SecurityPolicy& policy, std::span<const std::string_view> script_hashes,
                          std::string_view style_nonce);

// Replaces every style-nonce placeholder in the page text by nonce.
std::string fill_style_nonce(std::string html, std::string_view nonce);

}  // namespace platform
