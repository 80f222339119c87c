/*
 * Tests the widget-mode window commands by running them against a FakeWindow that records each
 * operation it receives as a string in `calls`, can be told to fail on one named operation, and
 * keeps the resulting position, size and flags. Entering widget mode saves the normal layout into
 * the lock-guarded `saved` slot of a WidgetWindowState, and leaving takes it out again; resize,
 * drag and repaint refuse to act unless a layout is saved there. Most tests compare the exact
 * order of recorded calls, because the commands rely on doing steps in a fixed order and do not
 * undo earlier steps when a later one fails. The last group goes through `dispatch_command`, which
 * decodes JSON arguments, finds the shared state through the fake app and answers through a
 * resolver.
 */
#include "app/command_bridge.hpp"
#include "fake_app.hpp"
#include "fake_window.hpp"
#include "widget/widget_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

using testing_support::FakeWindow;

namespace {

using Calls = std::vector<std::string>;
// Edge inputs for the range checks and for the rounding and saturation cases below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

// The style calls entering makes after reading the layout. The minimum width is 180 here because
// 55% of the 200 wide widget is only 110, and the minimum height is always 120 whatever height is
// asked for.
const Calls enter_style = {"set_min_size 180x120", "set_max_size 800x600", "set_resizable true",
                           "set_decorations false", "set_shadow false", "set_always_on_top true"};
// Leaving uses a different order: on-top is dropped first, the maximum size is cleared with
// "none", and the normal minimum of 480x420 comes last.
const Calls leave_style = {"set_always_on_top false", "set_max_size none", "set_shadow true",
                           "set_resizable true",      "set_decorations true", "set_min_size 480x420"};

// `a` is taken by value, so the caller's list is copied and then extended with `b`.
Calls concat(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the stored optional layout out while the guard holds the lock. A lock that cannot be
// taken yields a falsy guard, and then this gives nullopt just as an empty slot does.
std::optional<quennet::SavedWindowLayout> saved(quennet::WidgetWindowState& state) {
    auto guard = state.saved.lock();
    return guard ? **guard : std::nullopt;
}

// Throwing while the guard is alive makes the lock poisoned as the stack unwinds; catching the int
// keeps the test going with a lock every command must now refuse.
void poison(quennet::WidgetWindowState& state) {
    try {
        auto guard = state.saved.lock();
        throw 1;
    } catch (int) {
    }
    ASSERT_TRUE(state.saved.poisoned());
}

// Compares all five fields of two saved layouts.
bool same(const quennet::SavedWindowLayout& a, const quennet::SavedWindowLayout& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.maximized == b.maximized;
}

// A window already in widget mode: a normal layout is saved and the window is the compact widget.
struct InWidgetMode {
    FakeWindow window;
    quennet::WidgetWindowState state;
    // Enters widget mode and then clears the recorded calls, so each test sees only the calls its
    // own command makes, while a saved layout is in place.
    InWidgetMode() {
        EXPECT_TRUE(quennet::set_widget_mode(true, 1704, 834, 200, 190, window, state));
        window.calls.clear();
    }
};

// The fake's outer position and size, 100,50 and 1400x950, are read and saved before any style
// change; the widget is then sized and placed in logical units.
TEST(SetWidgetMode, EnteringSavesTheNormalLayoutThenStylesSizesAndPlacesTheWidget) {
    FakeWindow window;
    quennet::WidgetWindowState state;
    ASSERT_TRUE(quennet::set_widget_mode(true, 1704, 834, 200, 190, window, state));
    EXPECT_EQ(window.calls, concat(concat({"outer_position", "outer_size", "is_maximized"}, enter_style),
                                   {"set_size 200x190", "set_position logical 1704,834"}));
    ASSERT_TRUE(saved(state));
    EXPECT_TRUE(same(*saved(state), {100, 50, 1400, 950, false}));
}

// The restore uses the outer size and a physical position, the same units the layout was read in,
// and the slot is left empty.
TEST(SetWidgetMode, LeavingTakesTheLayoutOutAndRestoresOuterSizeAndPositionInPhysicalPixels) {
    InWidgetMode w;
    ASSERT_TRUE(quennet::set_widget_mode(false, 0, 0, 200, 190, w.window, w.state));
    EXPECT_EQ(w.window.calls, concat(leave_style, {"set_outer_size 1400x950", "set_position physical 100,50"}));
    EXPECT_FALSE(saved(w.state));
}

// With nothing saved, leaving changes only the styles; a maximized window stays maximized because
// no size or position is restored.
TEST(SetWidgetMode, LeavingWithoutASavedLayoutOnlyGivesTheNormalStyle) {
    FakeWindow window;
    window.maximized = true;
    quennet::WidgetWindowState state;
    ASSERT_TRUE(quennet::set_widget_mode(false, 0, 0, 200, 190, window, state));
    EXPECT_EQ(window.calls, leave_style);
    EXPECT_TRUE(window.maximized);
}

// The second entry still reads the layout, but the first saved layout is kept. Its minimum width
// is 0.55 × 506 = 278.3.
TEST(SetWidgetMode, EnteringTwiceKeepsTheFirstLayoutAndLeavingRestoresIt) {
    FakeWindow window;
    quennet::WidgetWindowState state;
    ASSERT_TRUE(quennet::set_widget_mode(true, 1704, 834, 200, 190, window, state));
    window.calls.clear();
    ASSERT_TRUE(quennet::set_widget_mode(true, -40, 3000, 506, 190, window, state));
    EXPECT_EQ(window.calls, concat(concat({"outer_position", "outer_size", "is_maximized"},
                                          {"set_min_size 278.3x120", "set_max_size 800x600", "set_resizable true",
                                           "set_decorations false", "set_shadow false", "set_always_on_top true"}),
                                   {"set_size 506x190", "set_position logical -40,3000"}));
    EXPECT_TRUE(same(*saved(state), {100, 50, 1400, 950, false}));
    ASSERT_TRUE(quennet::set_widget_mode(false, 0, 0, 200, 190, window, state));
    EXPECT_EQ(window.position.x, 100);
    EXPECT_EQ(window.position.y, 50);
    EXPECT_EQ(window.size.width, 1400u);
    EXPECT_EQ(window.size.height, 950u);
}

// The maximized flag is read and saved before `unmaximize`, so the layout remembers it, and the
// widget's minimum is set only afterwards. 0.55 × 353 = 194.15.
TEST(SetWidgetMode, AMaximizedWindowIsUnmaximizedAfterSavingAndMaximizedAgainOnLeaving) {
    FakeWindow window;
    window.maximized = true;
    window.position = {-8, -8};
    window.size = {2576, 1416};
    quennet::WidgetWindowState state;
    ASSERT_TRUE(quennet::set_widget_mode(true, 10, 20, 353, 190, window, state));
    EXPECT_EQ(Calls(window.calls.begin(), window.calls.begin() + 5),
              (Calls{"outer_position", "outer_size", "is_maximized", "unmaximize", "set_min_size 194.15x120"}));
    EXPECT_TRUE(same(*saved(state), {-8, -8, 2576, 1416, true}));
    EXPECT_FALSE(window.maximized);

    // A double press on the widget may have maximized the compact window; the restore ends that first.
    window.maximized = true;
    window.calls.clear();
    // The restore ends maximized state before setting the saved size and position, and maximizes
    // again only after them.
    ASSERT_TRUE(quennet::set_widget_mode(false, 10, 20, 353, 190, window, state));
    EXPECT_EQ(window.calls,
              concat(leave_style, {"set_outer_size 2576x1416", "set_position physical -8,-8", "maximize"}));
    EXPECT_TRUE(window.maximized);
}

// The threshold lies near width 327.27: 0.55 × 327 = 179.85 is lifted to 180, while 0.55 × 328 =
// 180.4 is used as is.
TEST(SetWidgetMode, CompactMinimumWidthIsTheLargerOfFiftyFivePercentAnd180) {
    struct Case {
        double width, min_width;
    } cases[] = {{180, 180}, {200, 180}, {327, 180}, {328, 180.4}, {353, 194.15}, {506, 278.3}, {659, 362.45}, {800, 440}};
    for (const auto& c : cases) {
        FakeWindow window;
        quennet::WidgetWindowState state;
        ASSERT_TRUE(quennet::set_widget_mode(true, 0, 0, c.width, 120, window, state)) << c.width;
        ASSERT_TRUE(window.min_size);
        EXPECT_NEAR(window.min_size->width, c.min_width, 1e-9) << c.width;
        EXPECT_EQ(window.min_size->height, 120) << c.width;
    }
}

// Valid sizes are 180 to 800 wide and 120 to 600 high, bounds included; x and y may be any finite
// number. A rejected call makes no window call and does not touch the saved layout, even when
// leaving.
TEST(SetWidgetMode, NumbersAreCheckedInBothDirectionsBeforeAnythingElse) {
    struct Case {
        double x, y, width, height;
        bool valid;
    } cases[] = {
        {0, 0, 180, 120, true},       {0, 0, 800, 600, true},        {-5000, -1, 200, 190, true},
        {1e9, 2e9, 659, 190, true},   {0, 0, 179.5, 190, false},     {0, 0, 800.5, 190, false},
        {0, 0, 200, 119.5, false},    {0, 0, 200, 600.5, false},     {0, 0, 100, 190, false},
        {nan, 0, 200, 190, false},    {0, inf, 200, 190, false},     {-inf, 0, 200, 190, false},
        {0, 0, nan, 190, false},      {0, 0, 200, inf, false},
    };
    // Each case gets a fresh InWidgetMode, so a saved layout exists and its survival after a
    // rejection can be checked.
    for (bool enabled : {true, false}) {
        for (const auto& c : cases) {
            InWidgetMode w;
            auto result = quennet::set_widget_mode(enabled, c.x, c.y, c.width, c.height, w.window, w.state);
            EXPECT_EQ(result.has_value(), c.valid) << enabled << " " << c.x << " " << c.y << " " << c.width << " " << c.height;
            if (c.valid) continue;
            EXPECT_EQ(result.error(), "Ondrel rejected an invalid widget window size or position.");
            EXPECT_TRUE(w.window.calls.empty());
            EXPECT_TRUE(saved(w.state)) << "the saved layout stays saved";
        }
    }
}

// A failure in one of the three reads ends entering before the layout is saved; from
// `set_min_size` on, the layout is already saved and stays saved. The message is a fixed prefix
// followed by the fake's error text.
TEST(SetWidgetMode, AFailingOperationEndsEnteringAndLeavesEarlierStepsApplied) {
    struct Case {
        std::string op;
        bool layout_saved;
    } cases[] = {
        {"outer_position", false}, {"outer_size", false}, {"is_maximized", false},
        {"set_min_size", true},    {"set_decorations", true}, {"set_always_on_top", true},
        {"set_position", true},
    };
    for (const auto& c : cases) {
        FakeWindow window;
        window.fail_on = c.op;
        quennet::WidgetWindowState state;
        auto result = quennet::set_widget_mode(true, 0, 0, 200, 190, window, state);
        ASSERT_FALSE(result) << c.op;
        EXPECT_EQ(result.error(), "Ondrel could not update the widget window: the display went away");
        EXPECT_TRUE(window.calls.back().starts_with(c.op)) << c.op;
        EXPECT_EQ(saved(state).has_value(), c.layout_saved) << c.op;
    }
    // No rollback: the minimum size set before the failing `set_decorations` remains, that step
    // left the window decorated, and `set_always_on_top` never ran.
    FakeWindow window;
    window.fail_on = "set_decorations";
    quennet::WidgetWindowState state;
    (void)quennet::set_widget_mode(true, 0, 0, 200, 190, window, state);
    EXPECT_EQ(window.min_size->width, 180) << "set before the failure";
    EXPECT_TRUE(window.decorated) << "the failed step changed nothing";
    EXPECT_FALSE(window.on_top) << "later steps did not run";
}

// The saved layout is marked maximized so that the final `maximize` step runs and can fail too.
// Whatever step fails, the layout has already been taken out and is not put back.
TEST(SetWidgetMode, AFailingOperationWhileLeavingStillLeavesWidgetMode) {
    for (std::string op : {"set_always_on_top", "set_min_size", "set_outer_size", "set_position", "maximize"}) {
        InWidgetMode w;
        {
            // The inner block ends the guard before the command takes the lock itself.
            auto guard = w.state.saved.lock();
            (*guard)->value().maximized = true;
        }
        w.window.fail_on = op;
        auto result = quennet::set_widget_mode(false, 0, 0, 200, 190, w.window, w.state);
        ASSERT_FALSE(result) << op;
        EXPECT_EQ(result.error(), "Ondrel could not update the widget window: the display went away");
        EXPECT_TRUE(w.window.calls.back().starts_with(op)) << op;
        EXPECT_FALSE(saved(w.state)) << "a layout taken out is gone";
    }
}

// Each command answers a poisoned lock with its own message. Entering is checked with `changes()`
// rather than `calls`, so only changing operations are ruled out there; the other three commands
// make no window call at all.
TEST(WidgetLock, AnUnusableLockAnswersEachCommandsMessageAndLeavesTheWindowAlone) {
    FakeWindow window;
    quennet::WidgetWindowState state;
    poison(state);
    for (int round = 0; round < 2; ++round) {  // the lock is released again after each refusal
        auto entered = quennet::set_widget_mode(true, 0, 0, 200, 190, window, state);
        EXPECT_EQ(entered.error(), "Ondrel could not save the current window layout.");
        EXPECT_TRUE(window.changes().empty());
        window.calls.clear();
        EXPECT_EQ(quennet::set_widget_mode(false, 0, 0, 200, 190, window, state).error(),
                  "Ondrel could not restore the previous window layout.");
        EXPECT_EQ(quennet::resize_widget(300, 200, window, state).error(),
                  "Ondrel could not read the widget window state.");
        EXPECT_EQ(quennet::start_widget_drag(window, state).error(), "Ondrel could not read the widget window state.");
        EXPECT_TRUE(window.calls.empty());
    }
    // Reporting the window's flags does not look at the lock.
    EXPECT_TRUE(quennet::window_mode_state(window));
}

// With scale 1.5 the new 353x190 is 529.5x285 physical, and 529.5 rounds to 530. The right edge
// 100 + 300 = 400 minus 530 gives x = -130; the bottom edge 50 + 285 minus 285 keeps y = 50.
TEST(ResizeWidget, KeepsTheBottomRightCornerWhereItWas) {
    InWidgetMode w;
    w.window.scale = 1.5;
    w.window.position = {100, 50};
    w.window.size = {300, 285};
    ASSERT_TRUE(quennet::resize_widget(353, 190, w.window, w.state));
    EXPECT_EQ(w.window.calls, (Calls{"outer_position", "outer_size", "scale_factor", "set_min_size 194.15x120",
                                     "set_size 353x190", "set_position physical -130,50"}));
}

// Entered wide (the capacity view), the window must be allowed down to each narrower view's width
// before it is given that width, or the window manager keeps it at the old minimum.
TEST(ResizeWidget, SetsTheMinimumForTheNewWidthBeforeTheSize) {
    // For each width, the minimum is set as the fourth call, before the `set_size` that follows
    // it, starting from the 506 wide widget.
    struct Case {
        double width;
        const char* min_size;
    } cases[] = {{200, "180x120"}, {353, "194.15x120"}, {506, "278.3x120"}, {659, "362.45x120"}};
    for (const auto& c : cases) {
        FakeWindow window;
        quennet::WidgetWindowState state;
        ASSERT_TRUE(quennet::set_widget_mode(true, 1398, 874, 506, 190, window, state));
        window.calls.clear();
        ASSERT_TRUE(quennet::resize_widget(c.width, 190, window, state));
        ASSERT_EQ(window.calls.size(), 6u) << c.width;
        EXPECT_EQ(window.calls[3], std::string("set_min_size ") + c.min_size) << c.width;
        EXPECT_TRUE(window.calls[4].starts_with("set_size ")) << c.width;
    }
}

// Resizing uses the same ranges as entering and checks them before any window call; outside widget
// mode it refuses and calls nothing.
TEST(ResizeWidget, RefusesSizesOutOfRangeAndWorksOnlyInWidgetMode) {
    struct Case {
        double width, height;
        bool valid;
    } cases[] = {{180, 120, true},    {800, 600, true},    {179.5, 300, false}, {800.5, 300, false},
                 {300, 119.5, false}, {300, 600.5, false}, {nan, 300, false},   {300, inf, false}};
    for (const auto& c : cases) {
        InWidgetMode w;
        auto result = quennet::resize_widget(c.width, c.height, w.window, w.state);
        EXPECT_EQ(result.has_value(), c.valid) << c.width << "x" << c.height;
        if (!c.valid) {
            EXPECT_EQ(result.error(), "Ondrel rejected an invalid widget window size.");
            EXPECT_TRUE(w.window.calls.empty());
        }
    }
    FakeWindow window;
    quennet::WidgetWindowState state;
    EXPECT_EQ(quennet::resize_widget(300, 200, window, state).error(),
              "Ondrel only resizes the compact window in widget mode.");
    EXPECT_TRUE(window.calls.empty());
}

// The failing operation is always the last recorded call, because each failure ends the resize.
TEST(ResizeWidget, AFailingOperationIsReportedAndTheNewSizeStays) {
    for (std::string op : {"outer_position", "outer_size", "scale_factor", "set_min_size", "set_size", "set_position"}) {
        InWidgetMode w;
        w.window.fail_on = op;
        auto result = quennet::resize_widget(261, 240, w.window, w.state);
        ASSERT_FALSE(result) << op;
        EXPECT_EQ(result.error(), "Ondrel could not resize the widget window: the display went away");
        EXPECT_TRUE(w.window.calls.back().starts_with(op));
    }
    // A failing `set_position` comes after `set_size`, so the window keeps its new size at the old
    // position.
    InWidgetMode w;
    w.window.fail_on = "set_position";
    (void)quennet::resize_widget(261, 240, w.window, w.state);
    EXPECT_EQ(w.window.size.width, 261u);
    EXPECT_EQ(w.window.size.height, 240u);
}

// 2147483646.5 rounds away from zero to exactly the maximum, while -2147483648.6 rounds to
// -2147483649 and is clamped to the minimum. NaN becomes 0, and the infinities clamp to the
// bounds.
TEST(ResizeWidget, RoundsHalvesAwayFromZeroAndClampsToSigned32Bits) {
    struct Case {
        double value;
        std::int32_t rounded;
    } cases[] = {{529.5, 530},         {-2.5, -3},           {2.4999, 2},         {-0.4, 0},
                 {nan, 0},             {inf, i32_max},       {-inf, i32_min},     {1e12, i32_max},
                 {-1e12, i32_min},     {2147483646.5, i32_max}, {-2147483648.6, i32_min}, {-2147483647.4, -2147483647}};
    for (const auto& c : cases) EXPECT_EQ(quennet::round_to_i32(c.value), c.rounded) << c.value;
}

// The result is the right or bottom edge minus the new physical size, with each step saturating.
// For example, i32_max - 10 + 400 is held at i32_max, then 200 is taken off; a size of 4294967295
// also holds the edge at i32_max. A NaN scale makes the new size 0, so the result is 5 + 10 = 15.
// A scale of 1e300 clamps the new size to i32_max, and 0 - i32_max gives i32_min + 1.
TEST(ResizeWidget, TheCornerArithmeticSaturatesInsteadOfWrapping) {
    struct Case {
        platform::PhysicalPosition position;
        platform::PhysicalSize size;
        double width, height, scale;
        platform::PhysicalPosition expected;
    } cases[] = {
        {{100, 50}, {300, 285}, 353, 190, 1.5, {-130, 50}},
        {{0, 0}, {200, 190}, 506, 190, 1, {-306, 0}},
        {{i32_max - 10, 0}, {400, 300}, 200, 190, 1, {i32_max - 200, 110}},
        {{i32_min, i32_min}, {0, 0}, 800, 600, 1, {i32_min, i32_min}},
        {{0, 0}, {4294967295u, 4294967295u}, 180, 120, 1, {i32_max - 180, i32_max - 120}},
        {{5, 5}, {10, 10}, 200, 190, nan, {15, 15}},
        {{0, 0}, {0, 0}, 800, 600, 1e300, {i32_min + 1, i32_min + 1}},
    };
    for (const auto& c : cases) {
        auto p = quennet::anchored_bottom_right(c.position, c.size, c.width, c.height, c.scale);
        EXPECT_EQ(p.x, c.expected.x) << c.position.x << " " << c.size.width << " " << c.width;
        EXPECT_EQ(p.y, c.expected.y) << c.position.y << " " << c.size.height << " " << c.height;
    }
}

// Outside widget mode the pointer is not even queried; in widget mode the button state is read
// before the move starts.
TEST(StartWidgetDrag, StartsAMoveDragOnlyInWidgetMode) {
    FakeWindow window;
    quennet::WidgetWindowState state;
    EXPECT_EQ(quennet::start_widget_drag(window, state).error(), "Ondrel only enables free dragging in widget mode.");
    EXPECT_TRUE(window.calls.empty());

    InWidgetMode w;
    ASSERT_TRUE(quennet::start_widget_drag(w.window, w.state));
    EXPECT_EQ(w.window.calls, (Calls{"is_primary_button_down", "start_move_drag"}));
}

// By the time the host handles a quick click its release has come: a move started then would wait for
// a release that never comes, so the command answers as for a drag and moves nothing.
TEST(StartWidgetDrag, StartsNoMoveOnceTheButtonIsUp) {
    // The answer is a success although no move started, and only the button query was made.
    InWidgetMode w;
    w.window.primary_button_down = false;
    auto answer = quennet::start_widget_drag(w.window, w.state);
    EXPECT_TRUE(answer);
    EXPECT_EQ(w.window.calls, Calls{"is_primary_button_down"});
}

// Setting `error` replaces the fake's default text, which the drag message then carries after its
// own prefix.
TEST(StartWidgetDrag, AFailingPointerQueryOrMoveAnswersTheDragMessage) {
    struct Case {
        std::string fails;
        Calls calls;
    } cases[] = {
        {"is_primary_button_down", {"is_primary_button_down"}},
        {"start_move_drag", {"is_primary_button_down", "start_move_drag"}},
    };
    for (const auto& c : cases) {
        InWidgetMode w;
        w.window.fail_on = c.fails;
        w.window.error = "there is no pointer to drag with";
        EXPECT_EQ(quennet::start_widget_drag(w.window, w.state).error(),
                  "Ondrel could not start dragging the widget: there is no pointer to drag with")
            << c.fails;
        EXPECT_EQ(w.window.calls, c.calls) << c.fails;
    }
}

// `count` is called only when the fake finishes its pending repaints, not during the command. A
// failed `repaint_afresh` never calls it.
TEST(RepaintWidget, RepaintsOnlyInWidgetModeAndAnswersAFailureWithItsPrefix) {
    int over = 0;
    auto count = [&] { ++over; };
    FakeWindow window;
    quennet::WidgetWindowState state;
    EXPECT_EQ(quennet::repaint_widget(window, state, count).error(), "Ondrel only repaints the compact window in widget mode.");
    EXPECT_TRUE(window.calls.empty());

    InWidgetMode w;
    ASSERT_TRUE(quennet::repaint_widget(w.window, w.state, count));
    EXPECT_EQ(w.window.calls, Calls{"repaint_afresh"});
    EXPECT_EQ(over, 0);
    w.window.finish_repaints();
    EXPECT_EQ(over, 1);

    InWidgetMode failing;
    failing.window.fail_on = "repaint_afresh";
    EXPECT_EQ(quennet::repaint_widget(failing.window, failing.state, count).error(),
              "Ondrel could not repaint the widget window: the display went away");
    failing.window.finish_repaints();
    EXPECT_EQ(over, 1);

    // The lock is checked before the widget-mode test: this state never entered widget mode, yet
    // the answer is the lock message.
    poison(state);
    EXPECT_EQ(quennet::repaint_widget(window, state, count).error(), "Ondrel could not read the widget window state.");
}

// The three flags are read in a fixed order, and the first failing read ends the command, so the
// failing flag is always the last call.
TEST(WindowModeState, ReportsTheFlagsOfEitherModeAndTheFirstFailingRead) {
    FakeWindow window;
    quennet::WidgetWindowState state;
    ASSERT_TRUE(quennet::set_widget_mode(true, 0, 0, 200, 190, window, state));
    auto widget = quennet::window_mode_state(window);
    ASSERT_TRUE(widget);
    EXPECT_TRUE(widget->resizable);
    EXPECT_FALSE(widget->decorated);
    ASSERT_TRUE(quennet::set_widget_mode(false, 0, 0, 200, 190, window, state));
    window.maximized = true;
    window.calls.clear();
    auto normal = quennet::window_mode_state(window);
    ASSERT_TRUE(normal);
    EXPECT_TRUE(normal->resizable);
    EXPECT_TRUE(normal->decorated);
    EXPECT_TRUE(normal->maximized);
    EXPECT_EQ(window.calls, (Calls{"is_resizable", "is_decorated", "is_maximized"}));

    for (std::string op : {"is_resizable", "is_decorated", "is_maximized"}) {
        window.calls.clear();
        window.fail_on = op;
        EXPECT_EQ(quennet::window_mode_state(window).error(),
                  "Ondrel could not inspect the native window: the display went away");
        EXPECT_EQ(window.calls.back(), op);
    }
}

// The four commands through the bridge: argument decoding, the calling window and the answers.
struct Bridge {
    // Each member is shared, so the test can still inspect the window and the state after the
    // bridge has used them.
    std::shared_ptr<testing_support::FakeApp> app = std::make_shared<testing_support::FakeApp>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<quennet::WidgetWindowState> state = std::make_shared<quennet::WidgetWindowState>();
    // Registers the state with the fake app's objects, which is where the dispatched commands find
    // it.
    Bridge() { app->objects.manage(state); }

    // With `with_window` false, a null window is passed on. Each call must be accepted and
    // answered exactly once; a default Reply is returned when no answer came, so the vector is
    // never indexed when empty.
    platform::Reply call(std::string name, nlohmann::json args, bool with_window = true) {
        testing_support::Answer answer;
        std::shared_ptr<platform::Window> w;
        if (with_window) w = window;
        EXPECT_TRUE(quennet::dispatch_command(platform::Invoke{name, std::move(args), w, app, answer.resolver()}));
        EXPECT_EQ(answer.replies().size(), 1u) << name;
        return answer.replies().empty() ? platform::Reply{} : answer.replies()[0];
    }
};

// Missing keys and wrong JSON types are reported by key name in backticks before the command runs.
// An integer 1 is not taken as a bool, and the text "300" is not taken as a number.
TEST(WidgetCommandBridge, DecodesArgumentsByKeyBeforeTheBodyRuns) {
    Bridge b;
    auto missing = b.call("set_widget_mode", {{"enabled", true}, {"y", 0}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("`x`"), std::string::npos);
    auto not_bool = b.call("set_widget_mode", {{"enabled", 1}, {"x", 0}, {"y", 0}, {"width", 200}, {"height", 190}});
    ASSERT_FALSE(not_bool.ok);
    EXPECT_NE(not_bool.value.get<std::string>().find("`enabled`"), std::string::npos);
    auto text_size = b.call("resize_widget", {{"width", "300"}, {"height", 200}});
    ASSERT_FALSE(text_size.ok);
    EXPECT_NE(text_size.value.get<std::string>().find("`width`"), std::string::npos);
    EXPECT_TRUE(b.window->calls.empty());

    // A call with no calling window is refused with a string message.
    auto no_window = b.call("window_mode_state", nlohmann::json::object(), false);
    ASSERT_FALSE(no_window.ok);
    EXPECT_TRUE(no_window.value.is_string());
}

// The fake throws at `is_decorated`. A std::bad_alloc gets the memory message, any other standard
// exception has its `what()` text appended, and any other thrown value gets the generic message.
TEST(WidgetCommandBridge, AWindowOperationThatThrowsFailsItsCall) {
    struct Case {
        const char* name;
        std::exception_ptr thrown;
        const char* message;
    } cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()),
         "Ondrel ran out of memory while handling the page's call."},
        {"a standard exception", std::make_exception_ptr(std::runtime_error("no display")),
         "Ondrel could not handle the page's call: no display"},
        {"no exception type at all", std::make_exception_ptr(7), "Ondrel could not handle the page's call."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge b;
        b.window->fail_on = "is_decorated";
        b.window->thrown = c.thrown;
        auto reply = b.call("window_mode_state", nlohmann::json::object());
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.message);
    }
}

TEST(WidgetCommandBridge, AnswersNullOnSuccessAndTheMessageOnFailure) {
    Bridge b;
    auto drag = b.call("start_widget_drag", nlohmann::json::object());
    EXPECT_FALSE(drag.ok);
    EXPECT_EQ(drag.value, "Ondrel only enables free dragging in widget mode.");
    auto not_repainted = b.call("repaint_widget", nlohmann::json::object());
    EXPECT_FALSE(not_repainted.ok);
    EXPECT_EQ(not_repainted.value, "Ondrel only repaints the compact window in widget mode.");

    // The y of 834.5 reaches the logical position unrounded.
    auto entered = b.call("set_widget_mode", {{"enabled", true}, {"x", 1704}, {"y", 834.5}, {"width", 200}, {"height", 190}});
    EXPECT_TRUE(entered.ok);
    EXPECT_TRUE(entered.value.is_null());
    EXPECT_EQ(b.window->calls.back(), "set_position logical 1704,834.5");

    auto resized = b.call("resize_widget", {{"width", 300}, {"height", 190}});  // integers read as numbers
    EXPECT_TRUE(resized.ok);
    EXPECT_EQ(b.window->size.width, 300u);

    // A repaint is answered once the window has its size back, not before.
    testing_support::Answer repaint;
    // Dispatched by hand, because this reply arrives only after `finish_repaints` and `call`
    // expects it at once.
    EXPECT_TRUE(quennet::dispatch_command(
        platform::Invoke{"repaint_widget", nlohmann::json::object(), b.window, b.app, repaint.resolver()}));
    EXPECT_EQ(b.window->calls.back(), "repaint_afresh");
    EXPECT_TRUE(repaint.replies().empty());
    b.window->finish_repaints();
    ASSERT_EQ(repaint.replies().size(), 1u);
    EXPECT_TRUE(repaint.replies()[0].ok);
    EXPECT_TRUE(repaint.replies()[0].value.is_null());

    auto flags = b.call("window_mode_state", nlohmann::json::object());
    ASSERT_TRUE(flags.ok);
    // The flags come back as an object with keys in this order.
    EXPECT_EQ(flags.value.dump(), R"({"resizable":true,"decorated":false,"maximized":false})");

    // A width of 100 is refused while leaving, and the layout saved by the earlier entry stays.
    auto refused = b.call("set_widget_mode", {{"enabled", false}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 190}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Ondrel rejected an invalid widget window size or position.");
    EXPECT_TRUE(saved(*b.state));
}

}  // namespace
