// The app's own origin: the embedded assets served to the webview under the security policy.
#pragma once

#include "platform/app_origin.hpp"
#include "platform/context.hpp"

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Serves context's assets, each page with its security policy, under the app's scheme; context must
// outlive web_context.
void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context);

}  // namespace platform::gtk
