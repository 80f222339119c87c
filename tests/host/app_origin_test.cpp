// Which senders of page messages the host answers: the page bridge reports the sending frame's URI
// and whether it is the main frame, and each of the two must hold on its own.
#include "platform/app_origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PageMessageSender, OnlyTheMainFrameShowingAnAppPageIsServed) {
    struct Case {
        const char* frame_uri;
        bool main_frame;
        bool served;
    } cases[] = {
        {"ondrel://localhost/index.html", true, true},
        {"ondrel://localhost/", true, true},
        {"ondrel://localhost/index.html?x=1#y", true, true},
        // A child frame, even one showing the app's own page.
        {"ondrel://localhost/index.html", false, false},
        {"ondrel://localhost/", false, false},
        // The main frame showing anything but the app's own pages.
        {"http://127.0.0.1:3000/", true, false},
        {"http://127.0.0.1:3000/", false, false},
        {"about:blank", true, false},
        {"", true, false},
        {nullptr, true, false},
        // Other origins that share a prefix with the app's, or hold it further on.
        {"ondrel://localhost", true, false},
        {"ondrel://localhost.example.com/", true, false},
        {"ondrel://localhost:8080/", true, false},
        {"ondrel://localhostx/index.html", true, false},
        {"ondrel:/localhost/index.html", true, false},
        {"xondrel://localhost/", true, false},
        {" ondrel://localhost/", true, false},
        {"http://127.0.0.1:3000/ondrel://localhost/", true, false},
        // Another spelling of the origin is refused: WebKit writes it in one form.
        {"ONDREL://localhost/index.html", true, false},
        {"ondrel://LOCALHOST/index.html", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::serves_page_message(c.frame_uri, c.main_frame), c.served)
            << (c.frame_uri ? c.frame_uri : "(no URI)") << (c.main_frame ? " in the main frame" : " in a child frame");
}

}  // namespace
