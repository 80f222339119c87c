// The app's own origin, where its embedded pages are served, and which senders of page messages
// it answers.
#pragma once

#include <string_view>

namespace platform {

inline constexpr const char* app_scheme = "ondrel";
inline constexpr std::string_view app_origin = "ondrel://localhost/";

// The app's own pages. WebKit writes URIs in one normal form, so a prefix test suffices; any other
// spelling of the origin is refused, which is the safe side.
inline bool is_app_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(app_origin); }

// Whether a page message is served, from what the page bridge says of the frame that sent it. Only
// the main frame showing one of the app's pages speaks for the app: a child frame is refused even at
// the app's origin (the page never makes one), and so is a main frame that shows anything else.
inline bool serves_page_message(const char* frame_uri, bool main_frame) { return main_frame && is_app_uri(frame_uri); }

}  // namespace platform
