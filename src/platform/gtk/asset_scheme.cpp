/*
 * Answers the webview's requests for the app's scheme from the embedded asset table. Each path is
 * looked up and decompressed; an HTML page also gets a fresh nonce filled into its styles and a
 * Content-Security-Policy header built from the policy, the script hashes recorded for that path
 * and the nonce. Failures and exceptions finish the request with a GIO error instead of a
 * response.
 */
#include "platform/gtk/asset_scheme.hpp"

#include "platform/channel.hpp"
#include "platform/policy.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

namespace platform::gtk {
namespace {

// The error is freed here once the request has been finished with it.
void fail_request(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& text) {
    GError* error = g_error_new_literal(domain, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// An empty path or "/" serves "/index.html"; other paths must match an asset exactly, or the
// request fails as not found with the path in the text.
void serve_asset_now(WebKitURISchemeRequest* request, const ApplicationContext& context) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const Asset* asset = find_asset(context.assets, path);
    if (asset == nullptr) return fail_request(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path + " not found");
    auto plain = decompress(*asset);
    if (!plain) return fail_request(request, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, plain.error());
    std::string body = std::move(*plain);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string_view mime = mime_type_for(path);
    // starts_with also matches types with parameters, such as "text/html; charset=utf-8".
    if (mime.starts_with("text/html")) {
        std::vector<std::string_view> hashes;
        for (const auto& h : context.assets.script_hashes)
            if (h.key == path) hashes.push_back(h.source);
        // A new nonce per response, used both in the body's styles and in the header, so the two
        // agree.
        std::string nonce = make_nonce();
        body = fill_style_nonce(std::move(body), nonce);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served_policy(context.policy, hashes, nonce).c_str());
    }
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    // g_bytes_new copies the body, so the local string may go away once this function returns.
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The references taken here are dropped once the request has been finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Exceptions, such as a failed allocation, are answered as a failed request instead of crossing
// into WebKit's C code.
void serve_asset(WebKitURISchemeRequest* request, gpointer context) {
    try {
        serve_asset_now(request, *static_cast<const ApplicationContext*>(context));
    } catch (...) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_FAILED, failure_text(std::current_exception()));
    }
}

}  // namespace

// const is cast away only to pass the context as gpointer; serve_asset reads it as const, and no
// destroy function is given, hence the lifetime rule.
void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context) {
    webkit_web_context_register_uri_scheme(web_context, app_scheme, serve_asset,
                                           const_cast<ApplicationContext*>(&context), nullptr);
}

}  // namespace platform::gtk
