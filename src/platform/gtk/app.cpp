// The GTK 3 + WebKitGTK backend's application: its windows and pages, host events, the event loop and
// its end.
#include "common/text.hpp"
#include "platform/channel.hpp"
#include "platform/framework_commands.hpp"
#include "platform/gtk/create_window.hpp"
#include "platform/gtk/message_bridge.hpp"
#include "platform/gtk/ui_thread.hpp"
#include "platform/gtk/webview.hpp"
#include "platform/run.hpp"
#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace platform::gtk {
namespace {

// One window with its webview, and what the page's messages reach.
struct Page {
    // Shared: the same handle goes into target.base.window for the application's handlers.
    std::shared_ptr<GtkWindowHandle> window;
    std::unique_ptr<GtkWebView> webview;
    // The message bridge and the framework lambda keep pointers into this Page; it sits behind a
    // unique_ptr in pages_, so growing that vector never moves it.
    ChannelTarget target;
    // Points at the app's handlers_, which outlive every page.
    const Handlers* handlers = nullptr;
};

// data is the Page registered in open_page; only the committed and finished events reach the
// handler, and its exceptions are reported here rather than passed into GTK's C callback.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<Page*>(data);
    // Scripts evaluated at "started" would run in the old document, so a load counts as started once
    // the new document is committed.
    if (!page->handlers->page_load) return;
    try {
        if (event == WEBKIT_LOAD_COMMITTED) page->handlers->page_load(*page->webview, PageLoad::started);
        if (event == WEBKIT_LOAD_FINISHED) page->handlers->page_load(*page->webview, PageLoad::finished);
    } catch (...) {
        report_failure(std::current_exception());
    }
}

// emit and open_page call shared_from_this, so an instance must be owned by a shared_ptr, as run
// makes it.
class GtkApp : public App, public std::enable_shared_from_this<GtkApp> {
public:
    // The runtime gets twice the hardware threads but never fewer than 8: 6 threads give 12, and
    // an unknown count (0) gives 8.
    GtkApp(ApplicationContext context, Managed managed, Handlers handlers)
        : context_(std::move(context)),
          managed_(std::move(managed)),
          handlers_(std::move(handlers)),
          runtime_(std::max(8u, std::thread::hardware_concurrency() * 2)) {}

    // The script is built on the calling thread, so a non-UTF-8 name throws to the caller;
    // evaluation runs on the UI thread, with the task holding the app alive, and every page gets
    // every event.
    void emit(std::string_view event, std::string payload) override {
        std::string script = event_script(event, payload);
        post_to_ui([self = shared_from_this(), script = std::move(script)] {
            for (auto& page : self->pages_) page->webview->evaluate(script);
        });
    }

    // Before start enters the loop or after it has ended, nothing is posted and false is returned;
    // the code is stored first so start returns it once the loop quits.
    bool exit(int code) override {
        if (!running_.load()) return false;
        exit_code_ = code;
        post_to_ui([] { gtk_main_quit(); });
        return true;
    }

    void post(std::function<void()> work) override { post_to_ui(std::move(work)); }
    Runtime& runtime() override { return runtime_; }
    const Managed& managed() const override { return managed_; }

    // The web context must exist before any page; a window that fails to open ends start before
    // the loop runs, and windows with create off are not opened.
    std::expected<int, std::string> start() {
        auto made_context = make_web_context(context_);
        if (!made_context) return std::unexpected(made_context.error());
        web_context_ = *made_context;
        for (const auto& config : context_.windows)
            if (config.create)
                if (auto opened = open_page(config); !opened) return std::unexpected(opened.error());
        running_ = true;
        gtk_main();
        running_ = false;
        return exit_code_;
    }

private:
    // The bridge and signals are connected before the page loads, so the first load events and
    // messages are seen; the window is shown last.
    std::expected<void, std::string> open_page(const WindowConfig& config) {
        auto window = create_window(config, context_);
        if (!window) return std::unexpected(window.error());
        WebKitWebView* view = make_webview(web_context_, context_.interface_script, config);
        gtk_container_add(GTK_CONTAINER((*window)->native()), GTK_WIDGET(view));
        (*window)->follow_presses(GTK_WIDGET(view));

        auto page = std::make_unique<Page>();
        page->window = *window;
        page->webview = std::make_unique<GtkWebView>(view);
        page->handlers = &handlers_;
        page->target.permissions = &context_.permissions;
        page->target.window_label = config.label;
        // Captures the raw Page pointer, which stays valid because pages_ keeps each Page for the
        // app's whole life.
        page->target.framework = [p = page.get()](std::string_view c, const nlohmann::json& a) {
            return run_framework_command(c, a, *p->window, *p->webview);
        };
        page->target.application = handlers_.command;
        page->target.base.window = page->window;
        page->target.base.app = shared_from_this();

        connect_message_bridge(view, page->target);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), page.get());
        // Each destroyed window lowers the count; the last one quits the loop, and start then
        // returns exit_code_, 0 unless exit set it.
        g_signal_connect((*window)->native(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer app) {
                             auto* self = static_cast<GtkApp*>(app);
                             if (--self->open_windows_ == 0) gtk_main_quit();
                         }),
                         this);
        ++open_windows_;
        pages_.push_back(std::move(page));

        load_app_page(view, config.url);
        show_window(**window, config);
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

// Names are set before gtk_init_check so the display connection carries them; a product name "My
// App" gives the program name "my app".
std::expected<int, std::string> run(ApplicationContext context, Managed managed, Handlers handlers) {
    // The desktop names the program by these: the window class and the application name.
    g_set_prgname(text::ascii::lowered(context.product_name).c_str());
    g_set_application_name(context.product_name.c_str());
    gdk_set_program_class(context.product_name.c_str());
    int argc = 0;
    // With no arguments given, GTK parses no command-line options.
    if (!gtk_init_check(&argc, nullptr)) return std::unexpected("cannot open a display (is DISPLAY set?)");
    auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(managed), std::move(handlers));
    auto code = app->start();
    // A startup failure is returned normally; after a run, _Exit skips destructors and atexit
    // handlers, so stdio buffers are flushed by hand first.
    if (!code) return code;
    // The end of the event loop is the end of the process: tasks still running on the runtime (a
    // device request, a socket session) are not waited for and nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(*code);
}

}  // namespace platform
