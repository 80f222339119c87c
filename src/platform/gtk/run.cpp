// The GTK 3 + WebKitGTK backend: builds windows from the context, serves the embedded assets under the
// security policy, carries page commands and host events, and runs the event loop.
#include "platform/channel.hpp"
#include "platform/framework_commands.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/policy.hpp"
#include "platform/run.hpp"
#include "platform/runtime.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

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

// The URI scheme that serve_asset answers for; every app URI built from origin below uses it.
constexpr const char* scheme = "ondrel";
constexpr const char* origin = "ondrel://localhost/";
// Beside the executable; the build puts the page bridge (web_process/page_bridge.cpp) there.
constexpr const char* web_extension_folder = "web-extensions";
// Name used both ways: on_user_message ignores messages with any other name, and each reply is
// sent under the same name.
constexpr const char* page_message_name = "platform";

// The app's own pages. WebKit writes URIs in one normal form, so a prefix test suffices; any other
// spelling of the origin is refused, which is the safe side.
bool is_app_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(origin); }

// GLib takes only a pointer, so the work is moved to the heap; the destroy notify deletes it after
// the callback, or if the callback never runs. When called on the thread that owns the default
// main context, GLib runs the work at once, before returning.
void post_to_ui(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // An exception must not unwind into the GLib main loop, which would end the process.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // Only reported: the rest of that work is skipped, but the loop keeps running.
                std::fprintf(stderr, "Ondrel: %s\n", failure_text(std::current_exception()).c_str());
            }
            // Removing the source after one call means each posted work runs exactly once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Wraps a view that its window owns; this object does not hold a reference to it.
class GtkWebView : public WebView {
public:
    explicit GtkWebView(WebKitWebView* view) : view_(view) {
        // GObject sets view_ to null when the view is finalized, so evaluate and set_zoom can tell
        // a destroyed view apart and return a failure instead of touching it.
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    // Returns false, doing nothing, when the view is gone or shows a URI outside the app's origin;
    // emit ignores the result.
    bool evaluate(std::string script) override {
        // Host events and injected scripts are for the app's own page only.
        if (view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(view_))) return false;
        // No cancellable and no callback: the script's result and any script error are never seen
        // here.
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return true;
    }
    // factor goes to WebKit unchanged, so 1.0 is the normal size.
    std::expected<void, std::string> set_zoom(double factor) override {
        if (view_ == nullptr) return std::unexpected("the webview has been destroyed");
        webkit_web_view_set_zoom_level(view_, factor);
        return {};
    }

private:
    WebKitWebView* view_;
};

// Declared ahead so Page can point back to its app.
class GtkApp;

// One per window, kept by GtkApp::pages_ through unique_ptr: its address is the user data of the
// view's signal handlers and of target.framework, so it must not move, and growing the vector
// moves only the pointers.
struct Page {
    GtkApp* app = nullptr;
    std::shared_ptr<GtkWindowHandle> window;
    std::unique_ptr<GtkWebView> webview;
    // Where this page's messages are routed: the app's permissions, the window label, the
    // framework command runner, the application handler, and the window and app handles in base.
    ChannelTarget target;
};

// emit and make_window call shared_from_this, so a GtkApp must be owned by a shared_ptr before
// either runs; run makes it with make_shared.
class GtkApp : public App, public std::enable_shared_from_this<GtkApp> {
public:
    // Runtime worker count is the larger of 8 and twice the hardware threads: 4 threads give 8, 16
    // give 32, and a hardware_concurrency of 0 gives 8.
    GtkApp(ApplicationContext context, Managed managed, Handlers handlers)
        : context_(std::move(context)),
          managed_(std::move(managed)),
          handlers_(std::move(handlers)),
          runtime_(std::max(8u, std::thread::hardware_concurrency() * 2)) {}

    // event is JSON-encoded so its quotes are escaped, but payload is pasted in as script text and
    // must already be a valid expression: event tick with payload {"n":1} gives
    // window.__PLATFORM__&&window.__PLATFORM__.__deliver("tick",{"n":1}). The && guard makes it a
    // no-op on a page without the interface object.
    void emit(std::string_view event, std::string payload) override {
        std::string script = "window.__PLATFORM__&&window.__PLATFORM__.__deliver(" + nlohmann::json(event).dump() +
                             "," + payload + ")";
        // The captured shared_ptr keeps the app alive until the work runs, and pages_ is only read
        // on the UI thread; evaluate skips pages not on the app's origin.
        post_to_ui([self = shared_from_this(), script = std::move(script)] {
            for (auto& page : self->pages_) page->webview->evaluate(script);
        });
    }

    // Refused, returning false, before start enters the loop or after the loop has ended. The code
    // is stored before the quit is posted, and start returns it once gtk_main comes back.
    bool exit(int code) override {
        if (!running_.load()) return false;
        exit_code_ = code;
        post_to_ui([] { gtk_main_quit(); });
        return true;
    }

    void post(std::function<void()> work) override { post_to_ui(std::move(work)); }
    Runtime& runtime() override { return runtime_; }
    const Managed& managed() const override { return managed_; }

    // The web context comes first because every view is built on web_context_. Windows whose
    // create is false are skipped, and the first window that fails stops start with its error
    // before the loop runs. gtk_main blocks until exit or the last window's destroy quits it.
    std::expected<int, std::string> start() {
        auto made_context = make_web_context();
        if (!made_context) return std::unexpected(made_context.error());
        web_context_ = *made_context;
        for (const auto& config : context_.windows)
            if (config.create)
                if (auto made = make_window(config); !made) return std::unexpected(made.error());
        running_ = true;
        gtk_main();
        running_ = false;
        return exit_code_;
    }

private:
    std::expected<WebKitWebContext*, std::string> make_web_context() {
        // Without the page bridge the page could not reach the host at all.
        std::error_code error;
        // /proc/self/exe is the running executable on Linux; if it can't be read, error is set and
        // the check below fails.
        std::filesystem::path extensions = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() /
                                           web_extension_folder;
        // Both a read failure and an absent library end start here with an error, before any
        // window exists.
        if (error || !std::filesystem::exists(extensions / "libondrel_page_bridge.so", error))
            return std::unexpected("the page bridge is missing from " + extensions.string());
        // Storage and cache go to folders named "ondrel" under the XDG user data and cache
        // directories, for example $XDG_DATA_HOME/ondrel.
        std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "ondrel";
        std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "ondrel";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
        // The context keeps its own reference to the manager, so only ours is dropped here.
        g_object_unref(manager);
        // serve_asset gets this app as its user data and reads context_ through it; no destroy
        // notify is given.
        webkit_web_context_register_uri_scheme(ctx, scheme, serve_asset, this, nullptr);
        // Set before any view exists, so the first web process loads the page bridge.
        webkit_web_context_set_web_extensions_directory(ctx, extensions.c_str());
        return ctx;
    }

    // Ends the request with error; each request is finished once, so callers return right after
    // this.
    static void fail_request(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& text) {
        GError* error = g_error_new_literal(domain, code, text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    // No exception may cross back into WebKit's C code; any failure becomes a G_IO_ERROR_FAILED
    // error for the request.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
        try {
            serve_asset_now(request, static_cast<GtkApp*>(data));
        } catch (...) {
            fail_request(request, G_IO_ERROR, G_IO_ERROR_FAILED, failure_text(std::current_exception()));
        }
    }

    // Path to embedded asset, then decompression, then for HTML a per-response nonce and
    // Content-Security-Policy, then a 200 response carrying the body.
    static void serve_asset_now(WebKitURISchemeRequest* request, GtkApp* self) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/") path = "/index.html";
        const Asset* asset = find_asset(self->context_.assets, path);
        // An unknown path fails the request, for example "/missing.js not found".
        if (asset == nullptr) return fail_request(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path + " not found");
        auto plain = decompress(*asset);
        if (!plain) return fail_request(request, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, plain.error());
        std::string body = std::move(*plain);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string_view mime = mime_type_for(path);
        // Only HTML gets a policy: the hashes listed for this path plus a fresh nonce, which is
        // written into the body's style tags and the header alike, so the two always match.
        if (mime.starts_with("text/html")) {
            std::vector<std::string_view> hashes;
            for (const auto& h : self->context_.assets.script_hashes)
                if (h.key == path) hashes.push_back(h.source);
            std::string nonce = make_nonce();
            body = fill_style_nonce(std::move(body), nonce);
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        served_policy(self->context_.policy, hashes, nonce).c_str());
        }
        // The type is set both as a header and as the response's content type.
        soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
        // g_bytes_new copies body, so body can go when this returns; the stream holds the bytes
        // and the response the stream, so the unrefs below drop only local references.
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

    // Page messages come from the page bridge with the URI of the frame that sent them. Only the
    // app's own page in the main frame is served; anything else gets no answer and changes nothing.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        // data is the Page passed when make_window connected this handler.
        auto* page = static_cast<Page*>(data);
        // Returning FALSE leaves the message unhandled, so no reply is sent.
        if (g_strcmp0(webkit_user_message_get_name(message), page_message_name) != 0) return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // "(sbs)" is what the page bridge sends: the frame's URI, whether it is the main frame,
        // and the message text.
        if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) return FALSE;
        const char* frame_uri = nullptr;
        gboolean main_frame = FALSE;
        const char* text = nullptr;
        // The &s format borrows the strings from parameters instead of copying them, so they are
        // valid only while message is.
        g_variant_get(parameters, "(&sb&s)", &frame_uri, &main_frame, &text);
        // Subframes and pages off the app's origin are refused.
        if (!main_frame || !is_app_uri(frame_uri)) return FALSE;

        // The extra reference keeps message alive until the reply is sent on the UI thread, which
        // may be after this handler returns; it is released after send_reply.
        g_object_ref(message);
        // Shared by every copy of resolve; exchange lets only the first call through, even when
        // calls come from different threads.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Resolver resolve = [message, answered](Reply r) {
            if (answered->exchange(true)) return;  // one answer per call
            std::string envelope;
            try {
                // If building the envelope throws, a failure envelope with that exception's text
                // is sent instead, so the page still gets an answer.
                envelope = reply_envelope(r);
            } catch (...) {
                envelope = reply_envelope({false, failure_text(std::current_exception())});
            }
            // resolve may run on a runtime thread; the reply itself is sent on the UI thread.
            post_to_ui([message, text = std::move(envelope)]() mutable {
                // Sent as text, so records keep their member order. The variant holds its own copy:
                // a large answer's text is let go before WebKit sends it on.
                GVariant* value = g_variant_new_string(text.c_str());
                // Swapping with an empty string releases the buffer at once; clear would keep its
                // capacity.
                std::string().swap(text);
                webkit_user_message_send_reply(message, webkit_user_message_new(page_message_name, value));
                g_object_unref(message);
            });
        };
        // route_message answers every message once, a handler's exception included.
        route_message(text, page->target, std::move(resolve));
        // TRUE marks the message as handled; its reply follows later through resolve.
        return TRUE;
    }

    // The view never leaves the app's own page: a navigation of any frame to another origin
    // (a dropped link or file, a location change, a link) is refused before a request is made, and
    // no new window is ever opened. A refused navigation leaves the page as it was.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // FALSE lets WebKit's default handling proceed for app URIs; other URIs are ignored,
            // and TRUE keeps other handlers from deciding again.
            if (is_app_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // window.open or a target=_blank link is refused even for an app URI.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Other decisions, such as responses, keep WebKit's default.
        return FALSE;
    }

    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<Page*>(data);
        // Scripts evaluated at "started" would run in the old document, so a load counts as started
        // once the new document is committed.
        if (!page->app->handlers_.page_load) return;
        // A handler's exception is reported, not unwound into GTK.
        try {
            // Other load events, such as started and redirected, call no handler.
            if (event == WEBKIT_LOAD_COMMITTED) page->app->handlers_.page_load(*page->webview, PageLoad::started);
            if (event == WEBKIT_LOAD_FINISHED) page->app->handlers_.page_load(*page->webview, PageLoad::finished);
        } catch (...) {
            std::fprintf(stderr, "Ondrel: %s\n", failure_text(std::current_exception()).c_str());
        }
    }

    // Window properties, then the webview, the Page and its signals, then the load, and only then
    // maximize, fullscreen and show.
    std::expected<void, std::string> make_window(const WindowConfig& config) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (window == nullptr) return std::unexpected("could not create window " + config.label);
        GtkWindow* w = GTK_WINDOW(window);
        gtk_window_set_title(w, config.title.c_str());
        gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
        // Hints carry only the bounds given: a min_size of 400x300 alone sets GDK_HINT_MIN_SIZE,
        // so the max fields are ignored.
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
        // A given position is absolute; without one the window is centered.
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
        if (config.visible_on_all_workspaces) gtk_window_stick(w);
        // With maximizable false and minimizable true, removed is GDK_FUNC_MAXIMIZE, so
        // ALL|MAXIMIZE means every function but maximize. The unary + turns the lambda into a
        // plain function pointer, and removed travels as the pointer-sized user data.
        if (!config.maximizable || !config.minimizable) {
            // A hint to the window manager, given once the window has its X11 window: GDK_FUNC_ALL
            // with others listed means all but those.
            int removed = (config.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (config.minimizable ? 0 : GDK_FUNC_MINIMIZE);
            g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer functions) {
                                 gdk_window_set_functions(gtk_widget_get_window(widget),
                                                          static_cast<GdkWMFunction>(GDK_FUNC_ALL | GPOINTER_TO_INT(functions)));
                             }),
                             GINT_TO_POINTER(removed));
        }
        // Eight-bit RGBA with four bytes per pixel, so a 32x32 icon has 128-byte rows and 4096
        // bytes. The pixbuf uses context_'s buffer without copying it, so that buffer must stay
        // unchanged while windows show the icon.
        if (!context_.default_window_icon.empty()) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(
                context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(context_.default_window_icon_width),
                static_cast<int>(context_.default_window_icon_height),
                static_cast<int>(context_.default_window_icon_width * 4), nullptr, nullptr);
            gtk_window_set_icon(w, icon);
            g_object_unref(icon);
        }
        // Transparency needs an RGBA visual; on a screen without one, only the app-paintable flag
        // is set.
        if (config.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
        }

        // The interface script runs at document start in the top frame only, and only on URIs
        // matching origin plus "*", so pages on other origins never get it.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string interface_text(context_.interface_script);
        std::string app_pages = std::string(origin) + "*";
        const char* allowed[] = {app_pages.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(interface_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                         "user-content-manager", content, nullptr));
        // The view holds its own reference to the content manager.
        g_object_unref(content);
        WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // Software rendering without compositing keeps the web process far smaller.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Channels go from 0–255 to 0–1: an alpha of 128 becomes about 0.502.
        if (config.background) {
            GdkRGBA rgba{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                         config.background->a / 255.0};
            webkit_web_view_set_background_color(view, &rgba);
        }
        gtk_container_add(GTK_CONTAINER(window), view_widget);
        // Without a drop target, dropped links or files never reach the view.
        if (!config.drag_drop) gtk_drag_dest_unset(view_widget);

        auto page = std::make_unique<Page>();
        page->app = this;
        page->window = std::make_shared<GtkWindowHandle>(w, config.label);
        page->webview = std::make_unique<GtkWebView>(view);
        // Points into context_, which lives as long as the app.
        page->target.permissions = &context_.permissions;
        page->target.window_label = config.label;
        // Captures the raw Page pointer, valid because pages_ keeps every Page for the app's
        // lifetime.
        page->target.framework = [p = page.get()](std::string_view c, const nlohmann::json& a) {
            return run_framework_command(c, a, *p->window, *p->webview);
        };
        page->target.application = handlers_.command;
        page->target.base.window = page->window;
        page->target.base.app = shared_from_this();

        // Page pointers stay valid for these handlers because pages_ never removes an entry.
        g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), page.get());
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), page.get());
        // Closing the last open window quits the loop; start then returns exit_code_, 0 unless
        // exit set it.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer app) {
                             auto* self = static_cast<GtkApp*>(app);
                             if (--self->open_windows_ == 0) gtk_main_quit();
                         }),
                         this);
        // Counted here, before the window can be shown or destroyed.
        ++open_windows_;
        pages_.push_back(std::move(page));

        std::string url = std::string(origin) + config.url;
        webkit_web_view_load_uri(view, url.c_str());
        // Maximize and fullscreen are requested before showing and take effect when the window is
        // mapped.
        if (config.maximized) gtk_window_maximize(w);
        if (config.fullscreen) gtk_window_fullscreen(w);
        // A window that is not visible still loads its page.
        if (config.visible) gtk_widget_show_all(window);
        return {};
    }

    ApplicationContext context_;
    Managed managed_;
    Handlers handlers_;
    Runtime runtime_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<Page>> pages_;
    // Changed only on the UI thread, by make_window and the destroy handler.
    int open_windows_ = 0;
    // Atomic because exit may be called from runtime threads while start sets it on the UI thread.
    std::atomic<bool> running_{false};
    int exit_code_ = 0;
};

}  // namespace
}  // namespace platform::gtk

namespace platform {

std::expected<int, std::string> run(ApplicationContext context, Managed managed, Handlers handlers) {
    // The desktop names the program by these: the window class and the application name.
    std::string program = context.product_name;
    // Only ASCII capitals are lowered: "My App" becomes "my app".
    for (char& c : program)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    g_set_prgname(program.c_str());
    g_set_application_name(context.product_name.c_str());
    gdk_set_program_class(context.product_name.c_str());
    int argc = 0;
    // With argc 0 and no argv, GTK parses no command-line options; failure here means no display
    // could be opened.
    if (!gtk_init_check(&argc, nullptr)) return std::unexpected("cannot open a display (is DISPLAY set?)");
    // make_shared is needed because GtkApp uses shared_from_this.
    auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(managed), std::move(handlers));
    auto code = app->start();
    // An error from start returns normally instead of ending the process.
    if (!code) return code;
    // The end of the event loop is the end of the process: tasks still running on the runtime (a
    // device request, a socket session) are not waited for and nothing is torn down under them.
    std::fflush(nullptr);
    // _Exit runs no destructors or atexit handlers, which is why stdio buffers are flushed just
    // before it.
    std::_Exit(*code);
}

}  // namespace platform
