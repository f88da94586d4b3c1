/*
 * Drives the window interface without a display, using an in-memory window system that the tests
 * script and inspect. Tests create windows from parameters, act on them through the window object,
 * and look at the result through the system by window id. Input goes the other way: send, sendKey,
 * closeFromSystem and flushPaints deliver events to the window's listener, here a recorder that
 * keeps them for checking. Painting is deferred, so an invalidation or exposure shows up only at
 * the next flushPaints. Click counting, pixel conversion and the choice of the process-wide system
 * are tested as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Blit.h"
#include "platform/Window.h"

using namespace qel::platform;

namespace {

using Type = CWindowEvent::Type;

// Records what reaches it; `onEvent` runs after recording.
class CRecorder : public CWindowListener {
public:
    // The event is stored before the callback runs, so it is on record even when the callback
    // destroys the window that sent it. The system is given a plain pointer to the recorder, which
    // is why tests declare the recorder ahead of the window and so destroy it later.
    void onWindowEvent(const CWindowEvent& event) override {
        events.push_back(event);
        if (onEvent) onEvent(event);
    }
    std::vector<CWindowEvent> events;
    std::function<void(const CWindowEvent&)> onEvent;
};

// A valid child at 0,0 by default; tests change a field or two to get the case they need. The
// parent is just a nonzero number, as no real window stands behind it.
CWindowParams childParams(int32_t width = 200, int32_t height = 100) {
    CWindowParams p;
    p.kind = CWindowParams::Kind::child;
    p.parent = 0x400001;
    p.width = width;
    p.height = height;
    return p;
}

// The default position is the same for each press, so click counts in the tests that use it depend
// on button and time alone.
CWindowEvent press(int32_t button, double x = 10.0, double y = 10.0) {
    CWindowEvent e;
    e.type = Type::buttonDown;
    e.button = button;
    e.x = x;
    e.y = y;
    return e;
}

CWindowEvent release(int32_t button) {
    CWindowEvent e;
    e.type = Type::buttonUp;
    e.button = button;
    return e;
}

// ---- click counter ----

struct ClickStep {
    // One press and the click count it must return. Times are in seconds, and the steps of a case
    // run in order on one counter.
    int32_t button;
    double time;
    double x;
    double y;
    int32_t count;
};

struct ClickCase {
    const char* name;
    std::vector<ClickStep> steps;
};

TEST(ClickCounter, CountsPressesOfOneButtonCloseInTimeAndPlace) {
    // Time and distance are measured from the previous press, not the first: at 13,5 the third
    // press is 8 from the first in x but 4 from the second, and still counts. Each axis is judged
    // by itself, so 4 off in both x and y is near enough, while 5 or 4.5 off in one is not. A gap
    // of 0.375 s continues the run and 0.41 s starts again at 1.
    const ClickCase cases[] = {
        {"four quick presses", {{0, 0.0, 5, 5, 1}, {0, 0.2, 5, 5, 2}, {0, 0.5, 5, 5, 3}, {0, 0.8, 5, 5, 4}}},
        {"within the slop", {{0, 0.0, 5, 5, 1}, {0, 0.1, 9, 1, 2}, {0, 0.2, 13, 5, 3}}},
        {"just in time", {{0, 0.25, 0, 0, 1}, {0, 0.625, 0, 0, 2}, {0, 1.0, 0, 0, 3}}},
        {"too late", {{0, 0.0, 5, 5, 1}, {0, 0.41, 5, 5, 1}, {0, 0.5, 5, 5, 2}}},
        {"too far", {{0, 0.0, 5, 5, 1}, {0, 0.1, 10, 5, 1}, {0, 0.2, 10, 9, 2}, {0, 0.3, 10, 13.5, 1}}},
        {"another button", {{0, 0.0, 5, 5, 1}, {1, 0.1, 5, 5, 1}, {0, 0.2, 5, 5, 1}, {0, 0.3, 5, 5, 2}}},
        {"time going back", {{0, 5.0, 5, 5, 1}, {0, 4.9, 5, 5, 1}}},
    };
    for (const ClickCase& c : cases) {
        // A new counter for each case, so that no run of clicks carries over from the one before.
        CClickCounter counter;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const ClickStep& s = c.steps[i];
            EXPECT_EQ(counter.press(s.button, s.time, s.x, s.y), s.count) << c.name << ", press " << i;
        }
    }
}

TEST(ClickCounter, ReleasesReportTheirPressAndTheTimeCanBeSet) {
    CClickCounter counter;
    EXPECT_EQ(counter.release(0), 1);  // no press yet
    counter.press(0, 0.0, 0, 0);
    counter.press(0, 0.1, 0, 0);
    EXPECT_EQ(counter.release(0), 2);
    // Button 1 has not been pressed, so its release gets 1 and not the 2 that belongs to button 0.
    EXPECT_EQ(counter.release(1), 1);

    // A longer limit applies to the run already under way: the gaps of 0.8 s (0.1 to 0.9) and 0.9
    // s would both end it under the default, but now carry the count on to 3 and 4.
    counter.setDoubleClickTime(1.0);
    EXPECT_EQ(counter.press(0, 0.9, 0, 0), 3);
    EXPECT_EQ(counter.press(0, 1.8, 0, 0), 4);
}

// ---- windows ----

TEST(HeadlessWindow, CreateFindMoveShowFocusAndDestroy) {
    CHeadlessWindowSystem system;
    std::string error;
    CWindowParams top;
    top.kind = CWindowParams::Kind::topLevel;  // no parent needed
    top.width = 50;
    top.height = 40;
    top.title = "Palette";
    top.acceptsDrops = true;
    auto a = system.create(childParams(), nullptr, error);
    ASSERT_TRUE(a) << error;
    auto b = system.create(top, nullptr, error);
    ASSERT_TRUE(b) << error;
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(system.liveCount(), 2);

    CWindowParams p;
    // Both start as true, so the false results below must have been written by find. A new window
    // is neither shown nor focused.
    bool shown = true, focused = true;
    ASSERT_TRUE(system.find(b->id(), &p, &shown, &focused));
    EXPECT_EQ(p.kind, CWindowParams::Kind::topLevel);
    EXPECT_EQ(p.title, "Palette");
    EXPECT_TRUE(p.acceptsDrops);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(focused);

    EXPECT_TRUE(a->setBounds(3, 4, 300, 150));
    a->show(true);
    a->takeFocus();
    ASSERT_TRUE(system.find(a->id(), &p, &shown, &focused));
    EXPECT_EQ(p.parent, 0x400001u);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
    EXPECT_EQ(p.width, 300);
    EXPECT_EQ(p.height, 150);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(focused);

    b->takeFocus();  // one window has the focus at a time
    ASSERT_TRUE(system.find(a->id(), nullptr, nullptr, &focused));
    EXPECT_FALSE(focused);
    ASSERT_TRUE(system.find(b->id(), nullptr, nullptr, &focused));
    EXPECT_TRUE(focused);

    const uint64_t idA = a->id();
    a.reset();
    EXPECT_EQ(system.liveCount(), 1);
    EXPECT_FALSE(system.find(idA, nullptr, nullptr, nullptr));
    // With the window gone, each call that takes its id reports the id as unknown: false from the
    // event calls, an empty frame from frame.
    EXPECT_FALSE(system.send(idA, press(0)));
    EXPECT_FALSE(system.closeFromSystem(idA));
    EXPECT_TRUE(system.frame(idA).empty());
}

// The keyboard focus goes back the way it came, to another program's window
// (the host's) in the end; a window not holding it gives nothing back, one
// destroyed while holding it gives it back; keys go to its holder.
TEST(HeadlessWindow, TheKeyboardFocusGoesBackToTheWindowThatHadIt) {
    CHeadlessWindowSystem system;
    std::string error;
    CRecorder recorder;
    auto a = system.create(childParams(), &recorder, error);
    ASSERT_TRUE(a) << error;
    CWindowParams popup = childParams();
    popup.kind = CWindowParams::Kind::popup;
    auto b = system.create(popup, nullptr, error);
    ASSERT_TRUE(b) << error;
    // Sent to whichever window holds the focus, so it names no window; sendKey returns false when
    // none of the system's windows has it.
    CWindowEvent key;
    key.type = Type::keyDown;
    key.character = 'x';
    // 0 stands for a focus held outside this system, by the host.
    EXPECT_EQ(system.focusedWindow(), 0u);
    EXPECT_FALSE(system.sendKey(key));  // the host's window has it

    a->takeFocus();
    b->takeFocus();
    EXPECT_EQ(system.focusedWindow(), b->id());
    // A release counts only from the holder. Were it obeyed here, a popup would lose the keyboard
    // when the window beneath it let go.
    a->releaseFocus();  // not a's to give
    EXPECT_EQ(system.focusedWindow(), b->id());
    b->releaseFocus();
    EXPECT_EQ(system.focusedWindow(), a->id());
    b->releaseFocus();
    EXPECT_EQ(system.focusedWindow(), a->id());
    EXPECT_TRUE(system.sendKey(key));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].character, uint32_t('x'));
    a->releaseFocus();
    EXPECT_EQ(system.focusedWindow(), 0u);

    a->takeFocus();
    // The host takes the focus away with no release by a, so a's later release finds that it is
    // not the holder and changes nothing.
    system.focusHost();
    a->releaseFocus();  // the host took it
    EXPECT_EQ(system.focusedWindow(), 0u);

    a->takeFocus();
    b->takeFocus();
    // Destroying the holder acts as a release: the focus falls back to a, which had it before b.
    // Destroying a in turn leaves it with the host.
    b.reset();
    EXPECT_EQ(system.focusedWindow(), a->id());
    a.reset();
    EXPECT_EQ(system.focusedWindow(), 0u);
    // Still just the one key: taking, giving up and losing the focus sent the listener no events.
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST(HeadlessWindow, BadParentOrSizeFailsWithAnError) {
    // One set of parameters that create must refuse, with the text its error must begin with.
    struct Bad {
        CWindowParams::Kind kind;
        uint64_t parent;
        int32_t width;
        int32_t height;
        const char* error;  // as the X11 service words it
    };
    // Children need a parent, while popups and top-level windows may have 0. A parent above 32
    // bits is refused even where a parent is optional. Where the parent and the size are both bad,
    // the error names the parent.
    const Bad bad[] = {
        {CWindowParams::Kind::child, 0, 100, 100, "No parent window 0x0"},  // a child needs a parent
        {CWindowParams::Kind::popup, 0x100000000ull, 100, 100, "No parent window 0x100000000"},
        {CWindowParams::Kind::child, 0, 0, 100, "No parent window"},  // the parent is checked first
        {CWindowParams::Kind::child, 7, 0, 100, "Bad window size 0 x 100 (1 to 16384)"},
        {CWindowParams::Kind::child, 7, 100, 0, "Bad window size"},
        {CWindowParams::Kind::popup, 0, -5, 100, "Bad window size"},
        {CWindowParams::Kind::topLevel, 0, 16385, 100, "Bad window size"},
        {CWindowParams::Kind::topLevel, 0, 100, 1 << 30, "Bad window size"},
    };
    CHeadlessWindowSystem system;
    for (const Bad& c : bad) {
        CWindowParams p;
        p.kind = c.kind;
        p.parent = c.parent;
        p.width = c.width;
        p.height = c.height;
        std::string error;
        EXPECT_FALSE(system.create(p, nullptr, error)) << c.parent << " " << c.width << "x" << c.height;
        // rfind with position 0 matches only at the start, so this is a prefix test; a row may
        // give the whole message or just its opening words.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_EQ(system.liveCount(), 0);
    std::string error;
    EXPECT_TRUE(system.create(childParams(16384, 16384), nullptr, error)) << error;

    auto w = system.create(childParams(), nullptr, error);
    ASSERT_TRUE(w);
    // The refused calls also carry a new position, 1,2. The x of 0 found below shows that a bad
    // size rejects the whole change, not just the size.
    EXPECT_FALSE(w->setBounds(1, 2, 0, 10));
    EXPECT_FALSE(w->setBounds(1, 2, 10, 16385));
    CWindowParams p;
    ASSERT_TRUE(system.find(w->id(), &p, nullptr, nullptr));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 100);
}

TEST(HeadlessWindow, SendGivesPressesAndReleasesTheirClickCount) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    auto w = system.create(childParams(), &recorder, error);
    ASSERT_TRUE(w);

    // A move that already carries a click count, to show that send fills the count in for buttons
    // and leaves other events alone.
    CWindowEvent move;
    move.type = Type::pointerMove;
    move.x = 12.5;
    move.clickCount = 7;  // left as it is
    EXPECT_TRUE(system.send(w->id(), press(0), 1.0));
    EXPECT_TRUE(system.send(w->id(), release(0), 1.05));
    EXPECT_TRUE(system.send(w->id(), press(0), 1.2));
    EXPECT_TRUE(system.send(w->id(), release(0), 1.25));
    EXPECT_TRUE(system.send(w->id(), press(0), 1.3));
    EXPECT_TRUE(system.send(w->id(), move, 1.35));
    EXPECT_TRUE(system.send(w->id(), press(1), 1.4));
    EXPECT_TRUE(system.send(w->id(), release(0), 1.45));
    ASSERT_EQ(recorder.events.size(), 8u);
    // Presses of button 0 at 1.0, 1.2 and 1.3 count 1, 2, 3, and each release repeats the count of
    // its press. The move keeps its 7. Button 1 at 1.4 starts a new run at 1, and the release of
    // button 0 after it gets 1, since the latest press was of another button.
    const int32_t counts[] = {1, 1, 2, 2, 3, 7, 1, 1};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(recorder.events[i].clickCount, counts[i]) << i;
    EXPECT_EQ(recorder.events[5].type, Type::pointerMove);
    EXPECT_EQ(recorder.events[5].x, 12.5);

    // Each window counts its own clicks.
    auto other = system.create(childParams(), &recorder, error);
    ASSERT_TRUE(other);
    recorder.events.clear();
    // The same button at the same place, 0.1 s after the first window's last press: a counter
    // shared by the windows would give 2 here.
    system.send(other->id(), press(1), 1.5);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].clickCount, 1);
}

TEST(HeadlessWindow, ListenerChangesAndCloseRequests) {
    CHeadlessWindowSystem system;
    CRecorder first, second;
    std::string error;
    auto w = system.create(childParams(), &first, error);
    ASSERT_TRUE(w);
    EXPECT_TRUE(system.closeFromSystem(w->id()));
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.events[0].type, Type::closeRequest);
    EXPECT_EQ(system.liveCount(), 1);  // the window stays until its owner destroys it

    // The listener can be changed while the window lives. Each one sees just the events sent while
    // it was set, and with none set send still returns true, because the id is known.
    w->setListener(&second);
    system.send(w->id(), press(0));
    w->setListener(nullptr);
    EXPECT_TRUE(system.send(w->id(), press(0)));  // known, dropped
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 1u);
}

TEST(HeadlessWindow, AListenerMayDestroyItsWindowDuringAnEvent) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    auto w = system.create(childParams(), &recorder, error);
    ASSERT_TRUE(w);
    // Destroys the window from inside its own event, as a close handler would. The delivery code
    // must therefore not touch the window once the listener returns.
    recorder.onEvent = [&](const CWindowEvent&) { w.reset(); };
    EXPECT_TRUE(system.closeFromSystem(w->id()));
    EXPECT_FALSE(w);
    EXPECT_EQ(system.liveCount(), 0);
    EXPECT_EQ(recorder.events.size(), 1u);  // the destructor sends nothing
}

// A list of invalidations and the single paint they must add up to, for a window of 200 by 100.
struct PaintCase {
    const char* name;
    std::vector<std::vector<int32_t>> invalidates;  // x, y, width, height
    std::vector<double> expected;                   // x, y, width, height; empty: no paint
};

TEST(HeadlessWindow, InvalidatedRectanglesMergeIntoOnePaint) {
    // Areas merge into their bounding box: 10..40 by 20..60 joined with 100..110 by 5..15 gives
    // 10..110 by 5..60, that is 10, 5, 100, 55. Clipping cuts -10..40 by 90..140 down to 0..40 by
    // 90..100. Empty areas must not stretch the box, so 5,5 leaves no trace. The huge one ends
    // exactly at 0,0 and so misses the window.
    const PaintCase cases[] = {
        {"one", {{10, 20, 30, 40}}, {10, 20, 30, 40}},
        {"two merged", {{10, 20, 30, 40}, {100, 5, 10, 10}}, {10, 5, 100, 55}},
        {"clipped to the window", {{-10, 90, 50, 50}}, {0, 90, 40, 10}},
        {"empty ones ignored", {{5, 5, 0, 10}, {5, 5, 10, -1}, {50, 50, 1, 1}}, {50, 50, 1, 1}},
        {"outside", {{200, 0, 10, 10}, {0, -20, 10, 20}}, {}},
        {"huge", {{-2147483647, -2147483647, 2147483647, 2147483647}}, {}},
    };
    for (const PaintCase& c : cases) {
        CHeadlessWindowSystem system;
        CRecorder recorder;
        std::string error;
        auto w = system.create(childParams(200, 100), &recorder, error);
        ASSERT_TRUE(w);
        // The window has not been shown at this point, yet an explicit invalidation still leads to
        // a paint; what needs a visible window is the exposure caused by a resize.
        for (const auto& r : c.invalidates) w->invalidate(r[0], r[1], r[2], r[3]);
        // flushPaints returns the number of paints it sent, at most one for this single window
        // however many areas were invalidated.
        EXPECT_EQ(system.flushPaints(), c.expected.empty() ? 0 : 1) << c.name;
        if (c.expected.empty()) {
            EXPECT_TRUE(recorder.events.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(recorder.events.size(), 1u) << c.name;
        const CWindowEvent& e = recorder.events[0];
        EXPECT_EQ(e.type, Type::paint) << c.name;
        EXPECT_EQ(e.x, c.expected[0]) << c.name;
        EXPECT_EQ(e.y, c.expected[1]) << c.name;
        EXPECT_EQ(e.width, c.expected[2]) << c.name;
        EXPECT_EQ(e.height, c.expected[3]) << c.name;
        EXPECT_TRUE(e.isRequested) << c.name;
        EXPECT_EQ(system.flushPaints(), 0) << c.name;  // sent once
    }
}

TEST(HeadlessWindow, ShowingOrResizingAVisibleWindowExposesItWhole) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    auto w = system.create(childParams(200, 100), &recorder, error);
    ASSERT_TRUE(w);
    w->setBounds(0, 0, 300, 100);  // hidden: nothing to paint
    EXPECT_EQ(system.flushPaints(), 0);
    w->show(true);
    // Showing a visible window again adds nothing, and the one paint that follows covers the whole
    // 300 by 100 set while it was hidden.
    w->show(true);
    EXPECT_EQ(system.flushPaints(), 1);
    w->setBounds(5, 5, 300, 100);  // moved only
    EXPECT_EQ(system.flushPaints(), 0);
    w->invalidate(0, 0, 10, 10);
    // The resize exposes the whole window, which swallows the 10 by 10 area pending before it: one
    // paint of 120 by 80 comes out, not two.
    w->setBounds(5, 5, 120, 80);
    EXPECT_EQ(system.flushPaints(), 1);
    w->invalidate(0, 0, 10, 10);
    w->show(false);  // hiding drops what was pending
    EXPECT_EQ(system.flushPaints(), 0);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].width, 300.0);
    EXPECT_EQ(recorder.events[0].height, 100.0);
    EXPECT_EQ(recorder.events[1].width, 120.0);
    EXPECT_EQ(recorder.events[1].height, 80.0);
}

TEST(HeadlessWindow, APaintMayCloseAnotherWindowWithAPaintPending) {
    CHeadlessWindowSystem system;
    CRecorder first, second;
    std::string error;
    auto a = system.create(childParams(), &first, error);
    auto b = system.create(childParams(), &second, error);
    ASSERT_TRUE(a && b);
    // Each listener destroys the other window, so the test holds whichever one is painted first.
    // The flush has to notice that the second window vanished after the flush began and skip it,
    // hence one paint in all.
    first.onEvent = [&](const CWindowEvent&) { b.reset(); };
    second.onEvent = [&](const CWindowEvent&) { a.reset(); };
    a->invalidate(0, 0, 5, 5);
    b->invalidate(0, 0, 5, 5);
    EXPECT_EQ(system.flushPaints(), 1);
    EXPECT_EQ(first.events.size() + second.events.size(), 1u);
}

TEST(HeadlessWindow, BlitKeepsBlueGreenRedZeroFrames) {
    CHeadlessWindowSystem system;
    std::string error;
    auto w = system.create(childParams(4, 2), nullptr, error);
    ASSERT_TRUE(w);
    // 4 by 2 pixels at 4 bytes each gives 32 bytes.
    EXPECT_EQ(system.frame(w->id()), std::vector<uint8_t>(4 * 2 * 4, 0));  // black before the first blit
    const uint8_t rgba[] = {0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4};
    // The arguments after the pixels are the stride in bytes, the width and height, then the
    // target x and y. Two pixels go to 1,1, so row 1 gets one black pixel, the two converted ones,
    // then another black one.
    EXPECT_TRUE(w->blit(rgba, 8, 2, 1, 1, 1));
    EXPECT_FALSE(w->blit(rgba, 4, 2, 1, 0, 0));  // stride below the width
    const std::vector<uint8_t> frame = system.frame(w->id());
    ASSERT_EQ(frame.size(), 4u * 2u * 4u);
    // A row takes 16 bytes, so row 1 starts at byte 16. In it red and blue have changed places and
    // the fourth byte is 0 whatever the source alpha was: 11 22 33 44 becomes 33 22 11 00.
    const std::vector<uint8_t> row1(frame.begin() + 16, frame.end());
    EXPECT_EQ(row1, (std::vector<uint8_t>{0, 0, 0, 0, 0x33, 0x22, 0x11, 0, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0}));
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(frame[i], 0) << i;

    w->setBounds(0, 0, 3, 3);  // a new size starts a new frame
    EXPECT_EQ(system.frame(w->id()), std::vector<uint8_t>(3 * 3 * 4, 0));
}

// Rows are converted several pixels at a time: every width and place gives
// blue, green, red and 0 for each source pixel, and nothing beside the row.
TEST(HeadlessWindow, BlitConvertsEveryPixelOfRowsOfAnyWidth) {
    constexpr int32_t kFrameWidth = 20;
    std::vector<uint8_t> source(20 * 4);
    // 29 is odd, so these 80 bytes are all different, and a channel or pixel taken from the wrong
    // place shows up as a mismatch.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 29 + 3);
    // Up to two chunks of eight, one of four and three alone.
    for (int32_t width = 1; width <= 17; ++width) {
        for (int32_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << "width " << width << " at " << x);
            // A new black target for each width and place, so that nothing an earlier blit wrote
            // can hide an error. The widest case ends at 2 + 17 = 19, still inside the 20 pixels.
            CHeadlessBlitTarget frame(kFrameWidth, 2);
            ASSERT_TRUE(frame.blit(source.data(), 20 * 4, width, 1, x, 1));
            std::vector<uint8_t> expected(kFrameWidth * 2 * 4, 0);
            for (int32_t i = 0; i < width; ++i) {
                // The blit goes to row 1, so a full row of 20 pixels is skipped before x and i are
                // added. The fourth byte keeps the 0 it was filled with.
                uint8_t* e = expected.data() + (kFrameWidth + x + i) * 4;
                e[0] = source[i * 4 + 2];
                e[1] = source[i * 4 + 1];
                e[2] = source[i * 4];
            }
            // Compares both rows in full, so a chunk that writes past the end of the span is
            // caught as well as a wrong pixel.
            EXPECT_EQ(std::vector<uint8_t>(frame.frame(), frame.frame() + expected.size()), expected);
        }
    }
}

TEST(HeadlessWindow, ScaleChangesAreSentOnlyOnAChange) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    auto w = system.create(childParams(), &recorder, error);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->scale(), 1.0);
    w->setScale(1.0);
    w->setScale(2.0);
    w->setScale(2.0);
    w->setScale(0.0);   // refused
    w->setScale(-1.0);  // refused
    w->setScale(NAN);   // refused
    w->setScale(1.5);
    EXPECT_EQ(w->scale(), 1.5);
    // Two changes out of seven calls: 1 to 2 and 2 to 1.5. Repeating the current scale sends
    // nothing, and the refused values send nothing and leave the scale as it was.
    ASSERT_EQ(recorder.events.size(), 2u);
    for (const CWindowEvent& e : recorder.events) EXPECT_EQ(e.type, Type::scaleChanged);
}

// The frame is backed in device pixels: the size in window units times the
// scale, rounded up; a new scale starts a new frame and exposes the window
// whole, in window units.
TEST(HeadlessWindow, FrameIsBackedAtTheScale) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    auto w = system.create(childParams(5, 3), &recorder, error);
    ASSERT_TRUE(w) << error;
    w->show(true);
    system.flushPaints();
    // Drops the paint from the first show, leaving just what the scale change causes.
    recorder.events.clear();

    w->setScale(1.5);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(system.frameSize(w->id(), &width, &height));
    // 5 * 1.5 = 7.5 becomes 8 and 3 * 1.5 = 4.5 becomes 5; rounding down would leave the window's
    // right and bottom edges without pixels.
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(system.frame(w->id()).size(), size_t(8 * 5 * 4));
    const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0xFF};
    EXPECT_TRUE(w->blit(pixel, 4, 1, 1, 7, 4));  // the last device pixel
    // Pixel 7 of row 4 starts at byte (4 * 8 + 7) * 4 = 156, and its first byte is blue, the third
    // byte of the source.
    EXPECT_EQ(system.frame(w->id())[(4 * 8 + 7) * 4], 0x33);
    EXPECT_EQ(system.flushPaints(), 1);
    ASSERT_FALSE(recorder.events.empty());
    const CWindowEvent& paint = recorder.events.back();
    EXPECT_EQ(paint.type, Type::paint);
    // Blits work in device pixels but paint events in window units, so the area is 5 by 3 and not
    // 8 by 5. A listener has to apply the scale itself before it blits.
    EXPECT_EQ(paint.width, 5);
    EXPECT_EQ(paint.height, 3);

    // A scale whose frame would be too large is refused.
    w->setScale(1e9);
    EXPECT_EQ(w->scale(), 1.5);
    EXPECT_FALSE(system.frameSize(0xdead, &width, &height));
}

TEST(HeadlessWindow, APaintJoinedByAnExposureIsNotRequested) {
    // One sequence of window calls, and whether the paint that follows counts as requested. The
    // actions capture nothing, which lets the lambdas be stored as plain function pointers.
    struct Case {
        const char* name;
        void (*act)(CNativeWindow& w);
        bool requested;
    } cases[] = {
        {"invalidations alone", [](CNativeWindow& w) { w.invalidate(1, 1, 5, 5), w.invalidate(50, 50, 5, 5); }, true},
        {"then resized", [](CNativeWindow& w) { w.invalidate(1, 1, 5, 5), w.setBounds(0, 0, 150, 100); }, false},
        {"resized first", [](CNativeWindow& w) { w.setBounds(0, 0, 150, 100), w.invalidate(1, 1, 5, 5); }, false},
        {"then rescaled", [](CNativeWindow& w) { w.invalidate(1, 1, 5, 5), w.setScale(2.0); }, false},
        {"hidden and shown", [](CNativeWindow& w) { w.invalidate(1, 1, 5, 5), w.show(false), w.show(true); }, false},
    };
    for (const Case& c : cases) {
        CHeadlessWindowSystem system;
        CRecorder recorder;
        std::string error;
        auto w = system.create(childParams(200, 100), &recorder, error);
        ASSERT_TRUE(w);
        // Shown and flushed beforehand, so the exposure of the first show does not mix with what
        // the case does.
        w->show(true);
        system.flushPaints();
        recorder.events.clear();
        c.act(*w);
        EXPECT_EQ(system.flushPaints(), 1) << c.name;
        ASSERT_FALSE(recorder.events.empty()) << c.name;
        // isRequested holds when the paint comes from invalidations alone; one exposure joined to
        // it, in either order, clears it. The last event is checked because the rescaling case
        // records a scale change ahead of its paint.
        EXPECT_EQ(recorder.events.back().isRequested, c.requested) << c.name;
    }
}

TEST(HeadlessWindow, RaiseShowsAndCountsMinimizeOnlyCounts) {
    CHeadlessWindowSystem system;
    CRecorder recorder;
    std::string error;
    // A top-level window may still name a parent, as this modal dialog does with the host's
    // window.
    CWindowParams dialog;
    dialog.kind = CWindowParams::Kind::topLevel;
    dialog.parent = 0x400001;
    dialog.isModal = true;
    dialog.width = 40;
    dialog.height = 30;
    auto w = system.create(dialog, &recorder, error);
    ASSERT_TRUE(w) << error;
    CWindowParams p;
    bool shown = true;
    ASSERT_TRUE(system.find(w->id(), &p, &shown, nullptr));
    EXPECT_TRUE(p.isModal);
    EXPECT_FALSE(shown);

    w->raise();  // a hidden window is shown, and exposed whole
    ASSERT_TRUE(system.find(w->id(), nullptr, &shown, nullptr));
    EXPECT_TRUE(shown);
    EXPECT_EQ(system.flushPaints(), 1);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].width, 40);
    w->raise();  // already shown: no new exposure
    EXPECT_EQ(system.flushPaints(), 0);
    w->minimize();
    ASSERT_TRUE(system.find(w->id(), nullptr, &shown, nullptr));
    // Minimizing is counted but leaves the window marked as shown.
    EXPECT_TRUE(shown);
    // Both raises count, though only the first changed anything on screen.
    EXPECT_EQ(system.raiseCount(w->id()), 2);
    EXPECT_EQ(system.minimizeCount(w->id()), 1);

    const uint64_t id = w->id();
    w.reset();
    // The counts go with the window: an unknown id gives 0, not the last value.
    EXPECT_EQ(system.raiseCount(id), 0);
    EXPECT_EQ(system.minimizeCount(id), 0);
}

TEST(HeadlessWindow, ScreenPositionAddsParentsOfTheSameService) {
    CHeadlessWindowSystem system;
    std::string error;
    CWindowParams top;
    top.kind = CWindowParams::Kind::topLevel;
    top.x = 100;
    top.y = 50;
    top.width = top.height = 300;
    auto parent = system.create(top, nullptr, error);
    ASSERT_TRUE(parent) << error;
    CWindowParams inner = childParams(100, 100);
    // Names a window of this same system as the parent, so its position can be looked up and
    // added. The parameters are changed and reused for the next windows, each of which keeps the
    // values it was created with.
    inner.parent = parent->id();
    inner.x = 10;
    inner.y = 20;
    auto child = system.create(inner, nullptr, error);
    ASSERT_TRUE(child) << error;
    inner.parent = child->id();
    inner.x = 1;
    inner.y = 2;
    auto grandChild = system.create(inner, nullptr, error);
    ASSERT_TRUE(grandChild) << error;
    inner.parent = 0x400001;  // the host's window, unknown here
    auto foreign = system.create(inner, nullptr, error);
    ASSERT_TRUE(foreign) << error;

    struct Case {
        const char* name;
        CNativeWindow* window;
        double x;
        double y;
    };
    // The offsets add up along the chain of parents: the grandchild is at 100 + 10 + 1 = 111 and
    // 50 + 20 + 2 = 72. The sum stops at a parent the system does not know, so the foreign child
    // reports its own 1, 2.
    const Case cases[] = {
        {"top-level", parent.get(), 100, 50},
        {"child", child.get(), 110, 70},
        {"grandchild", grandChild.get(), 111, 72},
        {"child of a foreign window", foreign.get(), 1, 2},
    };
    for (const Case& c : cases) {
        double x = -1, y = -1;
        EXPECT_TRUE(c.window->screenPosition(&x, &y)) << c.name;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }

    // The position is worked out from the parents as they are now, not as they were at creation:
    // 200 + 10 + 1 = 211 and 150 + 20 + 2 = 172.
    ASSERT_TRUE(parent->setBounds(200, 150, 300, 300));  // children follow their parent
    double x = 0, y = 0;
    ASSERT_TRUE(grandChild->screenPosition(&x, &y));
    EXPECT_EQ(x, 211);
    EXPECT_EQ(y, 172);
    parent.reset();  // a parent gone leaves the child's own position
    ASSERT_TRUE(child->screenPosition(&x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

TEST(HeadlessWindow, ScreensPointerAndCursorAreScripted) {
    CHeadlessWindowSystem system;
    // The list starts empty, so a test that needs screens has to set them first.
    EXPECT_TRUE(system.screens().empty());
    CScreenArea main;
    main.width = 1920;
    main.height = 1080;
    CScreenArea side;
    side.x = 1920;
    side.y = 30;
    side.width = 1280;
    side.height = 990;
    system.setScreens({main, side});
    const std::vector<CScreenArea> screens = system.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].width, 1920);
    EXPECT_EQ(screens[1].x, 1920);
    EXPECT_EQ(screens[1].height, 990);

    double x = -1, y = -1;
    EXPECT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    system.setPointer(5, 6);
    system.warpPointer(70.5, 80);
    system.warpPointer(NAN, 1);  // ignored, as the X11 service does
    system.warpPointer(1, INFINITY);
    EXPECT_TRUE(system.pointerPosition(&x, &y));
    EXPECT_EQ(x, 70.5);
    EXPECT_EQ(y, 80);
    // Just the warp to 70.5, 80 counts. Placing the pointer with setPointer is not a warp, and the
    // two warps with a coordinate that is not finite are dropped whole, without moving the other
    // axis.
    EXPECT_EQ(system.warpCount(), 1);

    EXPECT_TRUE(system.isCursorVisible());
    system.setCursorVisible(false);
    EXPECT_FALSE(system.isCursorVisible());
    system.setCursorVisible(true);
    EXPECT_TRUE(system.isCursorVisible());
}

TEST(HeadlessWindow, AWindowMayOutliveItsSystem) {
    // Lives outside the block, so each call after it runs on a window whose system is gone. The
    // calls must still work on the window's own state, or do nothing.
    std::unique_ptr<CNativeWindow> w;
    {
        CHeadlessWindowSystem system;
        std::string error;
        w = system.create(childParams(), nullptr, error);
        ASSERT_TRUE(w);
    }
    EXPECT_TRUE(w->setBounds(0, 0, 10, 10));
    w->invalidate(0, 0, 5, 5);
    w->raise();
    double x = -1, y = -1;
    EXPECT_TRUE(w->screenPosition(&x, &y));
    w.reset();  // no use of the freed system (the address sanitizer run checks it)
}

TEST(WindowSystem, AnInstalledServiceIsUsedUntilReset) {
    CWindowSystem* x11 = windowSystem();
    ASSERT_NE(x11, nullptr);
    CHeadlessWindowSystem headless;
    windowSystemSetService(&headless);
    EXPECT_EQ(windowSystem(), &headless);
    // The system is held by plain pointer, so it must be taken out before the local headless one
    // is destroyed. The last check then finds the same default object as at the start.
    windowSystemSetService(nullptr);
    EXPECT_EQ(windowSystem(), x11);
}

}  // namespace
