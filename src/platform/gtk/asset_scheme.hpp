// The app's own origin: the embedded assets served to the webview under the security policy.
#pragma once

#include "platform/context.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

namespace platform::gtk {

inline constexpr const char* app_scheme = "ondrel";
inline constexpr std::string_view app_origin = "ondrel://localhost/";

// The app's own pages. WebKit writes URIs in one normal form, so a prefix test suffices; any other
// spelling of the origin is refused, which is the safe side.
inline bool is_app_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(app_origin); }

// Serves context's assets, each page with its security policy, under the app's scheme; context must
// outlive web_context.
void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context);

}  // namespace platform::gtk
