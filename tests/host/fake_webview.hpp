// A stand-in for a webview: records the scripts handed to it and the zoom factors set.
#pragma once

#include "platform/app.hpp"

#include <string>
#include <vector>

namespace testing_support {

struct FakeWebView : platform::WebView {
    std::vector<std::string> scripts;
    std::vector<double> zooms;
    bool accept = true;

    bool evaluate(std::string script) override {
        scripts.push_back(std::move(script));
        return accept;
    }
    std::expected<void, std::string> set_zoom(double factor) override {
        zooms.push_back(factor);
        return {};
    }
};

}  // namespace testing_support
