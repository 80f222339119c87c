// Loaded into WebKit's web process. Gives every frame one function, `__platformPost(text, callback)`,
// that sends a page message to the host together with the URI of the frame it was called in and
// whether that frame is the main frame: the host process learns nothing about a message's sender
// otherwise, and decides from these which messages it serves. The host's answer text is passed to
// callback; a refused message is never answered.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* message_name = "platform";
constexpr const char* function_name = "__platformPost";

struct Sender {
    WebKitWebPage* page;  // weak: cleared when the page goes
    WebKitFrame* frame;   // owned reference
};

void forget_sender(gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    if (sender->page != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(sender->page), reinterpret_cast<gpointer*>(&sender->page));
    g_object_unref(sender->frame);
    delete sender;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    auto* callback = static_cast<JSCValue*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
    if (reply != nullptr) {
        GVariant* text = webkit_user_message_get_parameters(reply);
        if (text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
            JSCValue* ignored =
                jsc_value_function_call(callback, G_TYPE_STRING, g_variant_get_string(text, nullptr), G_TYPE_NONE);
            if (ignored != nullptr) g_object_unref(ignored);
        }
        g_object_unref(reply);
    } else {
        g_error_free(error);
    }
    g_object_unref(callback);
}

void post(const char* text, JSCValue* callback, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    if (sender->page == nullptr || text == nullptr || !jsc_value_is_function(callback)) return;
    const char* uri = webkit_frame_get_uri(sender->frame);
    GVariant* parameters =
        g_variant_new("(sbs)", uri != nullptr ? uri : "", webkit_frame_is_main_frame(sender->frame), text);
    webkit_web_page_send_message_to_view(sender->page, webkit_user_message_new(message_name, parameters), nullptr,
                                         on_reply, g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* sender = new Sender{page, WEBKIT_FRAME(g_object_ref(frame))};
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&sender->page));
    JSCValue* function = jsc_value_new_function(context, function_name, G_CALLBACK(post), sender, forget_sender,
                                                G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    // Not enumerable and not writable; configurable so the interface object can take it away from
    // the page's own scripts.
    jsc_value_object_define_property_data(global, function_name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
