// A stand-in for a native window: keeps a simple window state, records every operation in order and
// fails the operation named in fail_on with a given text, or by throwing a given exception.
#pragma once

#include "platform/app.hpp"

#include <cmath>
#include <exception>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Stands in for platform::Window in tests: reads return the public fields and setters update them.
// Every operation first appends its text to calls, so a test can check both the resulting state
// and the exact order of operations, including any operation made to fail through fail_on.
class FakeWindow : public platform::Window {
public:
    // The window as the platform would report it.
    platform::PhysicalPosition position{100, 50};
    // Outer and inner sizes are separate fields, and setting the outer size leaves inner
    // unchanged, so inner_size keeps reporting 1380x900.
    platform::PhysicalSize size{1400, 950};
    platform::PhysicalSize inner{1380, 900};
    // Turns logical sizes and positions into physical ones in set_size and the logical
    // set_position; at 1 the logical and physical numbers are the same.
    double scale = 1;
    std::string title_text = "Ondrel";
    bool visible = true, focused = true;
    bool maximized = false, resizable = true, decorated = true, on_top = false, shadow = true;
    bool primary_button_down = true;  // a press is under way, as when the page asks for a drag
    std::optional<platform::LogicalSize> min_size{{480, 420}}, max_size;

    // Holds the text of every operation in call order, reads included; a failing operation is
    // still appended, because it is recorded before the failure check.
    std::vector<std::string> calls;
    // An empty name fails nothing. A name also matches any call text that continues with a space,
    // so "set_position" fails both the logical and the physical overload.
    std::string fail_on;  // the name of the operation that fails
    std::string error = "the display went away";
    std::exception_ptr thrown;  // when set, the failing operation throws this instead

    // Fixed, not recorded in calls and never failing.
    std::string label() const override { return "main"; }

    std::expected<std::string, std::string> title() override { return read("title", title_text); }
    std::expected<bool, std::string> is_visible() override { return read("is_visible", visible); }
    std::expected<bool, std::string> is_focused() override { return read("is_focused", focused); }
    std::expected<bool, std::string> is_resizable() override { return read("is_resizable", resizable); }
    std::expected<bool, std::string> is_decorated() override { return read("is_decorated", decorated); }
    std::expected<bool, std::string> is_maximized() override { return read("is_maximized", maximized); }
    std::expected<platform::PhysicalPosition, std::string> outer_position() override {
        return read("outer_position", position);
    }
    std::expected<platform::PhysicalSize, std::string> outer_size() override { return read("outer_size", size); }
    std::expected<platform::PhysicalSize, std::string> inner_size() override { return read("inner_size", inner); }
    std::expected<double, std::string> scale_factor() override { return read("scale_factor", scale); }
    std::expected<bool, std::string> is_primary_button_down() override {
        return read("is_primary_button_down", primary_button_down);
    }

    Done set_min_size(std::optional<platform::LogicalSize> s) override {
        // Records "set_min_size none" when the minimum is cleared, otherwise text such as
        // "set_min_size 480x420".
        return act("set_min_size " + text(s), [&] { min_size = s; });
    }
    Done set_max_size(std::optional<platform::LogicalSize> s) override {
        return act("set_max_size " + text(s), [&] { max_size = s; });
    }
    Done set_resizable(bool b) override { return act("set_resizable " + flag(b), [&] { resizable = b; }); }
    Done set_decorations(bool b) override {
        return act("set_decorations " + flag(b), [&] { decorated = b; });
    }
    Done set_shadow(bool b) override { return act("set_shadow " + flag(b), [&] { shadow = b; }); }
    Done set_always_on_top(bool b) override {
        return act("set_always_on_top " + flag(b), [&] { on_top = b; });
    }
    Done set_size(platform::LogicalSize s) override {
        // Leaves the maximized state like a real resize. At scale 1.5 a 640x480.5 request becomes
        // lround(960) by lround(720.75), that is 960x721 physical pixels.
        return act("set_size " + text(s), [&] {
            maximized = false;
            size = {static_cast<std::uint32_t>(std::lround(s.width * scale)),
                    static_cast<std::uint32_t>(std::lround(s.height * scale))};
        });
    }
    Done set_outer_size(platform::PhysicalSize s) override {
        // Takes physical pixels as given, with no scale applied.
        return act("set_outer_size " + num(s.width) + "x" + num(s.height), [&] {
            maximized = false;
            size = s;
        });
    }
    // The two overloads record distinct texts, "set_position logical" and "set_position physical",
    // so fail_on can target just one of them.
    Done set_position(platform::LogicalPosition p) override {
        return act("set_position logical " + num(p.x) + "," + num(p.y), [&] {
            position = {static_cast<std::int32_t>(std::lround(p.x * scale)),
                        static_cast<std::int32_t>(std::lround(p.y * scale))};
        });
    }
    Done set_position(platform::PhysicalPosition p) override {
        return act("set_position physical " + num(p.x) + "," + num(p.y), [&] { position = p; });
    }
    Done maximize() override { return act("maximize", [&] { maximized = true; }); }
    Done unmaximize() override { return act("unmaximize", [&] { maximized = false; }); }
    Done start_move_drag() override { return act("start_move_drag", [] {}); }
    // Records the edge as its enum's integer value.
    Done start_resize_drag(platform::ResizeEdge edge) override {
        return act("start_resize_drag " + std::to_string(static_cast<int>(edge)), [] {});
    }
    // A repaint is over only when the test says so (finish_repaints), as the real one is once the
    // content has been drawn narrowed and given its width back.
    std::vector<std::function<void()>> repaints_running;
    // Succeeds at once but keeps the callback unrun; if fail_on makes it fail, the callback is
    // dropped and never runs.
    Done repaint_afresh(std::function<void()> over) override {
        return act("repaint_afresh", [&] { repaints_running.push_back(std::move(over)); });
    }
    void finish_repaints() {
        // Takes the pending list before running it, so a callback that starts another repaint adds
        // to a fresh list and waits for the next call instead of growing the list being walked.
        for (auto& over : std::exchange(repaints_running, {})) over();
    }

    // Calls that changed something, without the reads.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        // Setter texts such as "set_outer_size 1400x950" start with "set_", so the outer_ filter
        // does not drop them.
        for (const auto& c : calls)
            if (!c.starts_with("is_") && !c.starts_with("outer_") && c != "inner_size" && c != "scale_factor" &&
                c != "title")
                out.push_back(c);
        return out;
    }

private:
    // Uses default stream formatting: 640 prints as "640" and 480.5 as "480.5", but only six
    // significant digits are kept, so 1234567 prints as "1.23457e+06".
    static std::string num(double v) {
        std::ostringstream out;
        out << v;
        return out.str();
    }
    static std::string flag(bool b) { return b ? "true" : "false"; }
    static std::string text(const platform::LogicalSize& s) { return num(s.width) + "x" + num(s.height); }
    static std::string text(const std::optional<platform::LogicalSize>& s) { return s ? text(*s) : "none"; }

    bool fails(const std::string& call) const {
        // For example, fail_on "set_size" fails "set_size 640x480" but not "set_shadow true",
        // while fail_on "set_size 640x480" fails only that exact request.
        bool failing = !fail_on.empty() && (call == fail_on || call.starts_with(fail_on + " "));
        // When an exception is set, it replaces the failing result; it is thrown after the call
        // has already been recorded.
        if (failing && thrown) std::rethrow_exception(thrown);
        return failing;
    }

    template <class T>
    std::expected<T, std::string> read(const std::string& name, const T& value) {
        calls.push_back(name);
        // A failing read still appears in calls, but its value is not returned.
        if (fails(name)) return std::unexpected(error);
        return value;
    }

    template <class F>
    Done act(const std::string& call, F change) {
        calls.push_back(call);
        // On failure the change never runs, so the fields keep their old values while calls still
        // lists the attempt.
        if (fails(call)) return std::unexpected(error);
        change();
        return {};
    }
};

}  // namespace testing_support
