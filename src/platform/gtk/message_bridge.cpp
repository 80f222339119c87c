#include "platform/gtk/message_bridge.hpp"

#include "platform/app_origin.hpp"
#include "platform/gtk/ui_thread.hpp"

#include <string>

namespace platform::gtk {
namespace {

// The name the page bridge (web_process/page_bridge.cpp) sends its messages under.
constexpr const char* page_message_name = "platform";

// Page messages come from the page bridge with the URI of the frame that sent them and whether it is
// the main frame. A message that is not served gets no answer and changes nothing.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& target = *static_cast<ChannelTarget*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), page_message_name) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) return FALSE;
    const char* frame_uri = nullptr;
    gboolean main_frame = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(&sb&s)", &frame_uri, &main_frame, &text);
    if (!serves_page_message(frame_uri, main_frame)) return FALSE;

    g_object_ref(message);
    // route_message lets only a call's first answer through, a handler's exception included, so the
    // message is replied to and let go once.
    Resolver resolve = [message](Reply r) {
        post_to_ui([message, text = reply_envelope(r)]() mutable {
            // Sent as text, so records keep their member order. The variant holds its own copy:
            // a large answer's text is let go before WebKit sends it on.
            GVariant* value = g_variant_new_string(text.c_str());
            std::string().swap(text);
            webkit_user_message_send_reply(message, webkit_user_message_new(page_message_name, value));
            g_object_unref(message);
        });
    };
    route_message(text, target, std::move(resolve));
    return TRUE;
}

}  // namespace

void connect_message_bridge(WebKitWebView* view, ChannelTarget& target) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &target);
}

}  // namespace platform::gtk
