// The GTK 3 + WebKitGTK backend: builds windows from the context, serves the embedded assets under the
// security policy, carries page commands and host events, and runs the event loop.
#include "platform/channel.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/policy.hpp"
#include "platform/run.hpp"
#include "platform/runtime.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace platform::gtk {
namespace {

constexpr const char* scheme = "ondrel";
constexpr const char* origin = "ondrel://localhost/";

void post_to_ui(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkWebView : public WebView {
public:
    explicit GtkWebView(WebKitWebView* view) : view_(view) {
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    bool evaluate(std::string script) override {
        if (view_ == nullptr) return false;
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return true;
    }

private:
    WebKitWebView* view_;
};

class GtkApp;

struct Page {
    GtkApp* app = nullptr;
    std::shared_ptr<GtkWindowHandle> window;
    std::unique_ptr<GtkWebView> webview;
    ChannelTarget target;
};

class GtkApp : public App, public std::enable_shared_from_this<GtkApp> {
public:
    GtkApp(ApplicationContext context, Managed managed, Handlers handlers)
        : context_(std::move(context)),
          managed_(std::move(managed)),
          handlers_(std::move(handlers)),
          runtime_(std::max(8u, std::thread::hardware_concurrency() * 2)) {}

    void emit(std::string_view event, std::string payload) override {
        std::string script = "window.__PLATFORM__&&window.__PLATFORM__.__deliver(" + nlohmann::json(event).dump() +
                             "," + payload + ")";
        post_to_ui([self = shared_from_this(), script = std::move(script)] {
            for (auto& page : self->pages_) page->webview->evaluate(script);
        });
    }

    bool exit(int code) override {
        if (!running_.load()) return false;
        exit_code_ = code;
        post_to_ui([] { gtk_main_quit(); });
        return true;
    }

    void post(std::function<void()> work) override { post_to_ui(std::move(work)); }
    Runtime& runtime() override { return runtime_; }
    const Managed& managed() const override { return managed_; }

    std::expected<int, std::string> start() {
        web_context_ = make_web_context();
        for (const auto& config : context_.windows)
            if (config.create)
                if (auto made = make_window(config); !made) return std::unexpected(made.error());
        running_ = true;
        gtk_main();
        running_ = false;
        return exit_code_;
    }

private:
    WebKitWebContext* make_web_context() {
        std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "ondrel";
        std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "ondrel";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_register_uri_scheme(ctx, scheme, serve_asset, this, nullptr);
        return ctx;
    }

    static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/") path = "/index.html";
        const Asset* asset = find_asset(self->context_.assets, path);
        if (asset == nullptr) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto plain = decompress(*asset);
        if (!plain) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "%s", plain.error().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        std::string body = std::move(*plain);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string_view mime = mime_type_for(path);
        if (mime.starts_with("text/html")) {
            std::vector<std::string_view> hashes;
            for (const auto& h : self->context_.assets.script_hashes)
                if (h.key == path) hashes.push_back(h.source);
            std::string nonce = make_nonce();
            body = fill_style_nonce(std::move(body), nonce);
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        served_policy(self->context_.policy, hashes, nonce).c_str());
        }
        soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
        auto* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* page = static_cast<Page*>(data);
        char* json = jsc_value_to_json(value, 0);
        std::string message = json ? json : "";
        g_free(json);
        webkit_script_message_reply_ref(reply);
        JSCContext* js = jsc_value_get_context(value);
        g_object_ref(js);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Resolver resolve = [reply, js, answered](Reply r) {
            if (answered->exchange(true)) return;  // one answer per call
            post_to_ui([reply, js, text = reply_envelope(r)] {
                // Sent as text: WebKit carries reply objects across processes as hash maps, which
                // would lose the member order of records.
                JSCValue* result = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        };
        route_message(message, page->target, std::move(resolve));
        return TRUE;
    }

    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<Page*>(data);
        // Scripts evaluated at "started" would run in the old document, so a load counts as started
        // once the new document is committed.
        if (!page->app->handlers_.page_load) return;
        if (event == WEBKIT_LOAD_COMMITTED) page->app->handlers_.page_load(*page->webview, PageLoad::started);
        if (event == WEBKIT_LOAD_FINISHED) page->app->handlers_.page_load(*page->webview, PageLoad::finished);
    }

    std::expected<void, std::string> make_window(const WindowConfig& config) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (window == nullptr) return std::unexpected("could not create window " + config.label);
        GtkWindow* w = GTK_WINDOW(window);
        gtk_window_set_title(w, config.title.c_str());
        gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
        if (config.min_size || config.max_size) {
            GdkGeometry geometry{};
            int hints = 0;
            if (config.min_size) {
                geometry.min_width = static_cast<int>(config.min_size->first);
                geometry.min_height = static_cast<int>(config.min_size->second);
                hints |= GDK_HINT_MIN_SIZE;
            }
            if (config.max_size) {
                geometry.max_width = static_cast<int>(config.max_size->first);
                geometry.max_height = static_cast<int>(config.max_size->second);
                hints |= GDK_HINT_MAX_SIZE;
            }
            gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
        }
        if (config.position) gtk_window_move(w, static_cast<int>(config.position->first), static_cast<int>(config.position->second));
        else gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(w, config.resizable);
        gtk_window_set_decorated(w, config.decorations);
        gtk_window_set_keep_above(w, config.always_on_top);
        gtk_window_set_keep_below(w, config.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
        gtk_window_set_accept_focus(w, config.focusable);
        gtk_window_set_focus_on_map(w, config.focus);
        gtk_window_set_deletable(w, config.closable);
        if (!context_.default_window_icon.empty()) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(
                context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(context_.default_window_icon_width),
                static_cast<int>(context_.default_window_icon_height),
                static_cast<int>(context_.default_window_icon_width * 4), nullptr, nullptr);
            gtk_window_set_icon(w, icon);
            g_object_unref(icon);
        }
        if (config.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string interface_text(context_.interface_script);
        WebKitUserScript* script = webkit_user_script_new(interface_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                         "user-content-manager", content, nullptr));
        g_object_unref(content);
        WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // Software rendering without compositing keeps the web process far smaller.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (config.background) {
            GdkRGBA rgba{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                         config.background->a / 255.0};
            webkit_web_view_set_background_color(view, &rgba);
        }
        gtk_container_add(GTK_CONTAINER(window), view_widget);

        auto page = std::make_unique<Page>();
        page->app = this;
        page->window = std::make_shared<GtkWindowHandle>(w, view, config.label);
        page->webview = std::make_unique<GtkWebView>(view);
        page->target.permissions = &context_.permissions;
        page->target.window_label = config.label;
        page->target.framework = [handle = page->window.get()](std::string_view c, const nlohmann::json& a) {
            return handle->framework(c, a);
        };
        page->target.application = handlers_.command;
        page->target.base.window = page->window;
        page->target.base.app = shared_from_this();

        webkit_user_content_manager_register_script_message_handler_with_reply(content, "platform", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::platform", G_CALLBACK(on_message), page.get());
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), page.get());
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer app) {
                             auto* self = static_cast<GtkApp*>(app);
                             if (--self->open_windows_ == 0) gtk_main_quit();
                         }),
                         this);
        ++open_windows_;
        pages_.push_back(std::move(page));

        std::string url = std::string(origin) + config.url;
        webkit_web_view_load_uri(view, url.c_str());
        if (config.maximized) gtk_window_maximize(w);
        if (config.visible) gtk_widget_show_all(window);
        return {};
    }

    ApplicationContext context_;
    Managed managed_;
    Handlers handlers_;
    Runtime runtime_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<Page>> pages_;
    int open_windows_ = 0;
    std::atomic<bool> running_{false};
    int exit_code_ = 0;
};

}  // namespace
}  // namespace platform::gtk

namespace platform {

std::expected<int, std::string> run(ApplicationContext context, Managed managed, Handlers handlers) {
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) return std::unexpected("cannot open a display (is DISPLAY set?)");
    auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(managed), std::move(handlers));
    auto code = app->start();
    if (!code) return code;
    // The end of the event loop is the end of the process: tasks still running on the runtime (a
    // device request, a socket session) are not waited for and nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(*code);
}

}  // namespace platform
