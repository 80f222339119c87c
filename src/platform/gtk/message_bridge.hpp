// Page messages between the page bridge in the web process and the shared command channel.
#pragma once

#include "platform/channel.hpp"

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Routes every page message the view's main frame sends from the app's origin to target, and sends
// each answer back as the message's reply. target must outlive the view.
void connect_message_bridge(WebKitWebView* view, ChannelTarget& target);

}  // namespace platform::gtk
