/*
 * Switches named states of a view on and off and checks how its attributes and look move to the
 * merged result, at once or over time. stateView builds a view with its states, setStates and
 * unsetStates change the active names, and render sets the shared clock and then sends the
 * "render" event that advances what is running. A view listens to that event only while something
 * runs, which tests see from the channel count. In the state record lookA is shown, lookB is being
 * blended in and lookC is the newest merge. The last test checks rectangle clipping without a
 * tree.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Core/CNotifyServer.h"
#include "UI/CViewState.h"
#include "ViewTestUtil.h"
#include "platform/Thread.h"

using namespace viewtest;

namespace {

// Lets the tree's listeners run on this thread; nothing is ever posted.
class CDirectBridge : public CObjectEventBridge {
public:
    CErrorTrace* postEvent(const CAttrMap&) override { return nullptr; }
};

using StateAttrs = std::vector<std::pair<const char*, const char*>>;

class ViewState : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        root->setEventBridge(new CDirectBridge(), platform::threadSelf());
        // Taken before a test makes its views, so channels that the fixture itself needs do not
        // count as render listeners.
        baseChannels = channels();
    }

    // A view under main with its states built before its first applyStates,
    // as a description builds them.
    CTestView* stateView(Attrs viewAttrs, std::vector<std::pair<const char*, StateAttrs>> states) {
        CTestView* v = view(main, "v", viewAttrs);
        for (auto& s : states) {
            CAttrMap map;
            // The attributes are handed over with the creation call because creation itself fails
            // when the state's name or its state-attrs is empty.
            for (const auto& a : s.second) map.setText(a.first, a.second);
            CObject* c = nullptr;
            EXPECT_EQ(takeAll(v->createChild(&c, CString("ui:view-state"), CString(s.first), false, &map)), "");
        }
        EXPECT_EQ(takeAll(v->applyStates(false)), "");
        return v;
    }
    // An empty result means success; otherwise the text is the error trace, with the message on
    // its first line.
    static std::string setStates(CViewBaseState* v, const char* names, bool immediate = false) {
        return takeAll(v->setState(CString(names), immediate));
    }
    static std::string unsetStates(CViewBaseState* v, const char* names, bool immediate = false) {
        return takeAll(v->unsetState(CString(names), immediate));
    }
    // One frame at time t.
    void render(double t) {
        // The clock has to be set before the event goes out, since the handlers work out their
        // progress from it while the event runs.
        viewtest::clock() = t;
        EXPECT_EQ(takeAll(window->sendEvent("render", false)), "");
    }
    int32_t channels() const { return root->getEventServer()->channelCount(); }
    // Only compares totals, so it is reliable as long as a test opens no other event channel on
    // this root.
    bool listensRender() const { return channels() > baseChannels; }
    // Needs a view that has a state record; for a plain view the record is null.
    static std::string shown(CViewBaseState* v) { return utf8(v->getStateRecord()->lookA.colorState); }
    static std::string names(const CViewStateLook& look) { return utf8(look.stateNames); }

    int32_t baseChannels = 0;
};

// --- record and registration

TEST_F(ViewState, OnlyViewsWithStatesOrLookAttributesHaveARecord) {
    CTestView* plain = view(main, "plain");
    EXPECT_EQ(plain->getStateRecord(), nullptr);
    // Without a record each state call succeeds and does nothing. It neither creates a record nor
    // remembers the name.
    EXPECT_EQ(setStates(plain, "hover"), "");
    EXPECT_FALSE(plain->isStateActive("hover"));
    EXPECT_EQ(takeAll(plain->toggleState("hover", false)), "");
    EXPECT_EQ(takeAll(plain->onTimer()), "");
    EXPECT_EQ(plain->getStateRecord(), nullptr);
    EXPECT_FALSE(listensRender());

    // A look attribute on the view is enough for a record. The view's own values fill the default
    // look and are shown from the start, with no state name attached.
    CTestView* looks = view(main, "looks", {{"color-state", "Blue"}, {"image-set-range", "knob"}});
    ASSERT_NE(looks->getStateRecord(), nullptr);
    const CViewStateRecord* r = looks->getStateRecord();
    EXPECT_EQ(utf8(r->defaultLook.colorState), "Blue");
    EXPECT_EQ(utf8(r->lookC.imageSetRange), "knob");
    EXPECT_EQ(utf8(r->lookA.colorState), "Blue");
    EXPECT_EQ(utf8(r->defaultLook.stateNames), "");

    EXPECT_NE(view(main, "flagged", {{"has-view-states", "true"}})->getStateRecord(), nullptr);
    CTestView* withState = stateView({}, {{"s", {{"state-name", "hover"}, {"state-attrs", "caption"}}}});
    EXPECT_NE(withState->getStateRecord(), nullptr);
}

TEST_F(ViewState, StateChildErrors) {
    // Blanks alone count as empty, and one reserved name is enough to reject the list even when
    // the other name is usable, as in "caption duration".
    const struct {
        const char* stateAttrs;
        const char* name;
        std::string message;
    } cases[] = {
        {"", "hover", "The state-attrs attribute is empty in main.v.s"},
        {"   ", "hover", "The state-attrs attribute is empty in main.v.s"},
        {"caption duration", "hover", "Reserved attribute name specified in state-attrs in main.v.s"},
        {"state-name", "hover", "Reserved attribute name specified in state-attrs in main.v.s"},
        {"caption", "", "State name is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stateAttrs);
        CTestView* v = view(main, "v", {{"caption", "plain"}});
        std::string err = makeError(v, "ui:view-state", "s", {{"state-name", c.name}, {"state-attrs", c.stateAttrs}});
        // Only the first line is the message; the lines after it give locations and are checked
        // separately.
        EXPECT_EQ(err.substr(0, err.find('\n')), c.message);
        // The view's own location line names the view; the state's names the state.
        if (c.name[0]) {
            EXPECT_NE(err.find("CViewBaseState.cpp( "), std::string::npos);
        }
        EXPECT_NE(err.find(" // main.v.s\n"), std::string::npos);
        // Frees the name "v" for the next round, so that main.v.s in the messages refers to the
        // new view.
        v->destroy();
    }
    CObject* plainOwner = make(main, "core:object", "box");
    // Name and state-attrs are both filled in, so the owner is the only thing left to fail on.
    std::string err = makeError(plainOwner, "ui:view-state", "s", {{"state-name", "x"}, {"state-attrs", "a"}});
    EXPECT_EQ(err.substr(0, err.find('\n')), "Parent object is not a view.");
}

TEST_F(ViewState, RemovedStateUnregisters) {
    CTestView* v = stateView({{"caption", "plain"}},
                             {{"s", {{"state-name", "hover"}, {"state-attrs", "caption"}, {"caption", "lit"}}}});
    CObject* s = v->findChild("s");
    ASSERT_NE(s, nullptr);
    s->destroy();
    EXPECT_EQ(v->getStateRecord()->states.count(), 0);
    // An active name needs no matching state: "hover" is still recorded as active, it just has
    // nothing to apply.
    EXPECT_EQ(setStates(v, "hover"), "");
    EXPECT_TRUE(v->isStateActive("hover"));
    EXPECT_EQ(text(v, "caption"), "plain");  // the default stays; the state is gone
}

// --- merging

TEST_F(ViewState, ColourStatesConcatenateInNameOrder) {
    // Names are merged alphabetically, so "active" comes before "hover" and the texts join to
    // "ActiveHover". A leading slash drops what was gathered so far: "/Hover" after "Active"
    // leaves "Hover". For an inactive state it has no effect.
    const struct {
        const char* hover;
        const char* active;
        std::string shown;
    } cases[] = {
        {"Hover", "active hover", "ActiveHover"}, {"Hover", "hover", "Hover"},    {"Hover", "", ""},
        {"/Hover", "active hover", "Hover"},      {"/Hover", "active", "Active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hover) + " / " + c.active);
        CTestView* v =
            stateView({}, {{"a", {{"state-name", "active"}, {"state-attrs", "color-state"}, {"color-state", "Active"}}},
                           {"h", {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", c.hover}}}});
        // No state here has a morph-duration, so the result is shown without a frame being
        // rendered.
        EXPECT_EQ(setStates(v, c.active), "");
        EXPECT_EQ(shown(v), c.shown);
        EXPECT_EQ(names(v->getStateRecord()->lookA), c.active);
        v->destroy();
    }
}

TEST_F(ViewState, LastActiveStateInNameOrderWins) {
    // State b is created first and is also named first in the call below. Neither order counts: a
    // is applied before b, so b's caption stays on top.
    CTestView* v =
        stateView({{"caption", "plain"}}, {{"x", {{"state-name", "b"}, {"state-attrs", "caption"}, {"caption", "B"}}},
                                           {"y", {{"state-name", "a"}, {"state-attrs", "caption"}, {"caption", "A"}}}});
    EXPECT_EQ(setStates(v, "b a"), "");
    EXPECT_EQ(text(v, "caption"), "B");
    // Removing the top state uncovers the next one still active, and removing the last brings back
    // the view's own caption.
    EXPECT_EQ(unsetStates(v, "b"), "");
    EXPECT_EQ(text(v, "caption"), "A");
    EXPECT_EQ(unsetStates(v, "a"), "");
    EXPECT_EQ(text(v, "caption"), "plain");
}

TEST_F(ViewState, SetSplitsAtBlanksToggleTakesTheWholeText) {
    CTestView* v = view(main, "v", {{"has-view-states", "true"}});
    // Leading, trailing and doubled blanks produce no empty names.
    EXPECT_EQ(setStates(v, " pushed  hover "), "");
    EXPECT_TRUE(v->isStateActive("pushed"));
    EXPECT_TRUE(v->isStateActive("hover"));
    // Setting adds to the active names and does not replace them, so an empty list leaves both in
    // place.
    EXPECT_EQ(setStates(v, ""), "");
    EXPECT_EQ(v->getStateRecord()->activeStates.count(), 2);

    EXPECT_EQ(unsetStates(v, "pushed hover"), "");
    // "a b" is never active as one name, so each toggle sets both.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(takeAll(v->toggleState("a b", false)), "");
        EXPECT_TRUE(v->isStateActive("a"));
        EXPECT_TRUE(v->isStateActive("b"));
    }
    EXPECT_EQ(takeAll(v->toggleState("a", false)), "");
    EXPECT_FALSE(v->isStateActive("a"));
    // An empty name changes nothing; the one name left is "b".
    EXPECT_EQ(takeAll(v->toggleState("", false)), "");
    EXPECT_EQ(v->getStateRecord()->activeStates.count(), 1);
}

TEST_F(ViewState, EventsSetAndUnsetStates) {
    CTestView* v = view(main, "v", {{"has-view-states", "true"}});
    CAttrMap a;
    // The event takes the same blank-separated list as setState.
    a.setString("state", "focus error");
    EXPECT_EQ(takeAll(v->runEvent("set-state", &a)), "");
    EXPECT_TRUE(v->isStateActive("focus"));
    EXPECT_TRUE(v->isStateActive("error"));
    a.setString("state", "focus");
    EXPECT_EQ(takeAll(v->runEvent("unset-state", &a)), "");
    EXPECT_FALSE(v->isStateActive("focus"));
    EXPECT_EQ(takeAll(v->runEvent("set-state")), "");  // no "state": nothing
    EXPECT_EQ(takeAll(v->runEvent("timer")), "");
}

TEST_F(ViewState, ChangedStateAttrsFailOnApply) {
    CTestView* v = stateView({{"caption", "plain"}},
                             {{"s", {{"state-name", "hover"}, {"state-attrs", "caption"}, {"caption", "lit"}}}});
    // Changing the attribute succeeds by itself. The list is checked again when the state is
    // applied, so the error appears only then.
    ASSERT_EQ(set(v->findChild("s"), "state-attrs", ""), "");
    CAttrMap a;
    a.setString("state", "hover");
    std::string err = takeAll(v->runEvent("set-state", &a));
    EXPECT_EQ(err.substr(0, err.find('\n')), "The state-attrs attribute is empty in main.v.s");
    // The layer's lines name the view; the handler thunk adds one without a
    // name; the object machinery's line comes last.
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Stops the test before the indexing below: lines[n - 3] must lie after the message in
    // lines[0], which takes four lines.
    ASSERT_GE(lines.size(), 4u);
    const size_t n = lines.size();
    EXPECT_NE(lines[1].find("CViewBaseState.cpp( "), std::string::npos);
    EXPECT_NE(lines[1].find(" // main.v"), std::string::npos);
    EXPECT_NE(lines[n - 3].find(" // main.v"), std::string::npos);
    EXPECT_NE(lines[n - 2].find("CViewBaseState.cpp( "), std::string::npos);
    EXPECT_EQ(lines[n - 2].find(" // "), std::string::npos);
    EXPECT_NE(lines[n - 1].find("CObject.cpp( "), std::string::npos);
    EXPECT_EQ(text(v, "caption"), "plain");
}

// --- look morph

TEST_F(ViewState, ImmediateChangesShowAtOnce) {
    CTestView* v = stateView({{"opacity", "1"}}, {{"s",
                                                   {{"state-name", "hover"},
                                                    {"state-attrs", "color-state opacity"},
                                                    {"color-state", "Hover"},
                                                    {"opacity", "0.5"},
                                                    {"duration", "1"},
                                                    {"morph-duration", "1"}}}});
    // The immediate flag overrides both durations of one second: look and opacity are at their
    // targets before any frame.
    EXPECT_EQ(setStates(v, "hover", true), "");
    EXPECT_EQ(shown(v), "Hover");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 0.5);
    EXPECT_TRUE(v->getStateRecord()->morphRunning);  // clears at the next step
    EXPECT_TRUE(listensRender());
    // The clock has not moved. The step is needed only to clear the running flag and to give up
    // the render listener.
    render(0.0);
    EXPECT_FALSE(v->isStateChangeRunning());
    EXPECT_FALSE(listensRender());
}

TEST_F(ViewState, ZeroMorphDurationShowsAtOnce) {
    CTestView* v =
        stateView({}, {{"s", {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", "Hover"}}}});
    EXPECT_EQ(setStates(v, "hover"), "");
    EXPECT_EQ(shown(v), "Hover");
    // Even a morph that takes no time is marked as running until the next frame.
    render(0.0);
    EXPECT_FALSE(v->getStateRecord()->morphRunning);
}

TEST_F(ViewState, SecondChangeFinishesTheRunningLegFirst) {
    CTestView* v = stateView(
        {},
        {{"a", {{"state-name", "a"}, {"state-attrs", "color-state"}, {"color-state", "A"}, {"morph-duration", "1"}}},
         {"b", {{"state-name", "b"}, {"state-attrs", "color-state"}, {"color-state", "/B"}, {"morph-duration", "1"}}}});
    const CViewStateRecord* r = v->getStateRecord();
    EXPECT_EQ(setStates(v, "a"), "");
    EXPECT_EQ(names(r->lookB), "a");
    EXPECT_TRUE(listensRender());
    // Halfway through the one-second leg the blend is exactly half as well.
    render(0.5);
    EXPECT_NEAR(r->blend, 0.5, 1e-12);

    EXPECT_EQ(setStates(v, "b"), "");  // "a b": lookC only
    EXPECT_EQ(names(r->lookA), "");
    EXPECT_EQ(names(r->lookB), "a");
    EXPECT_EQ(names(r->lookC), "a b");
    EXPECT_DOUBLE_EQ(r->morphEnd, 1.0);

    // A leg ends at about 0.86 of its duration, so 0.9 is late enough although morphEnd is 1.0.
    // lookB moves into lookA, the waiting lookC becomes lookB, and the second leg starts at 0.9.
    render(0.9);  // the first leg ends
    EXPECT_EQ(names(r->lookA), "a");
    EXPECT_EQ(shown(v), "A");
    EXPECT_EQ(names(r->lookB), "a b");
    EXPECT_DOUBLE_EQ(r->morphStart, 0.9);
    // 0.6 s into the second leg, which is before its end, so the old look is still shown.
    render(1.5);
    EXPECT_EQ(shown(v), "A");
    // A full second after 0.9 the leg is over. The merge of "A" and "/B" is "B", as the slash
    // drops the text before it.
    render(1.9);
    EXPECT_EQ(shown(v), "B");
    EXPECT_TRUE(r->morphRunning);
    EXPECT_TRUE(listensRender());
    // With no look waiting, one more frame is needed before the flag clears and the listener goes.
    render(2.0);
    EXPECT_FALSE(r->morphRunning);
    EXPECT_FALSE(listensRender());
}

TEST_F(ViewState, MorphLegEndsAfterAbout086OfItsDuration) {
    CTestView* v = stateView({}, {{"s",
                                   {{"state-name", "hover"},
                                    {"state-attrs", "color-state"},
                                    {"color-state", "Hover"},
                                    {"morph-duration", "0.2"}}}});
    // The clock is set before the change so that the leg starts at 10.0 and not at an earlier
    // time.
    viewtest::clock() = 10.0;
    EXPECT_EQ(setStates(v, "hover"), "");
    double endedAt = -1.0;
    // Each frame is 1 ms, or 0.005 of the 0.2 s leg, fine enough for the window of 0.02 below. If
    // the leg never ended, endedAt would stay at -1 and fail the first check.
    for (int frame = 1; frame <= 200 && endedAt < 0.0; ++frame) {
        render(10.0 + frame * 0.001);
        if (shown(v) == "Hover") endedAt = viewtest::clock() - 10.0;
    }
    EXPECT_GT(endedAt / 0.2, 0.85);
    EXPECT_LT(endedAt / 0.2, 0.87);
}

TEST_F(ViewState, DefaultClockNeverAdvancesAMorph) {
    CTestView* v = stateView({}, {{"s",
                                   {{"state-name", "hover"},
                                    {"state-attrs", "color-state"},
                                    {"color-state", "Hover"},
                                    {"morph-duration", "0.2"}}}});
    EXPECT_EQ(setStates(v, "hover"), "");
    // The state layer's own clock is always 0.
    EXPECT_DOUBLE_EQ(v->CViewBaseState::getTime(), 0.0);
    for (int i = 0; i < 3; ++i) render(0.0);
    EXPECT_EQ(shown(v), "");
    EXPECT_TRUE(v->isStateChangeRunning());
}

// --- attribute animations

TEST_F(ViewState, OpacityJumpsBetweenPercentAndPlain) {
    CTestView* v =
        stateView({{"opacity", "50%"}},
                  {{"s", {{"state-name", "dim"}, {"state-attrs", "opacity"}, {"opacity", "0.2"}, {"duration", "1"}}}});
    // A percent value and a plain number have no common scale to blend on, so the target is set at
    // once in spite of the one-second duration.
    EXPECT_EQ(setStates(v, "dim"), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 0.2);
    EXPECT_FALSE(v->getStateRecord()->animationRunning);
    EXPECT_EQ(unsetStates(v, "dim"), "");
    // The default comes back rewritten with four decimals, not as the text "50%" that was given.
    EXPECT_EQ(text(v, "opacity"), "50.0000%");
}

TEST_F(ViewState, PercentAnimationWritesFourDecimals) {
    CTestView* v =
        stateView({{"opacity", "50%"}},
                  {{"s", {{"state-name", "dim"}, {"state-attrs", "opacity"}, {"opacity", "25%"}, {"duration", "1"}}}});
    EXPECT_EQ(setStates(v, "dim"), "");
    EXPECT_EQ(text(v, "opacity"), "50.0000%");
    // The expected values follow (1 - cos(pi x t)) / 2. At a quarter this is 0.1464466, and 25
    // times that is 3.6612, leaving 46.3388. At one half it is 0.5, giving 37.5.
    render(0.25);
    EXPECT_EQ(text(v, "opacity"), "46.3388%");  // 50 - 25 x 0.1464466
    render(0.5);
    EXPECT_EQ(text(v, "opacity"), "37.5000%");
    render(1.0);
    EXPECT_EQ(text(v, "opacity"), "25.0000%");
    EXPECT_FALSE(v->isStateChangeRunning());
}

TEST_F(ViewState, FallingAnimationsEase) {
    // The view's own "duration" times the way back.
    CTestView* v =
        stateView({{"opacity", "1"}, {"duration", "1"}},
                  {{"s", {{"state-name", "gone"}, {"state-attrs", "opacity"}, {"opacity", "0"}, {"duration", "1"}}}});
    EXPECT_EQ(setStates(v, "gone"), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 1.0);
    render(0.25);
    // The same curve written with cos(pi / 4) = sqrt(0.5): the share done is (1 - sqrt(0.5)) / 2,
    // taken from a fall of 1.
    EXPECT_NEAR(v->getAttrDouble("opacity"), 1.0 - (1.0 - std::sqrt(0.5)) / 2.0, 1e-12);
    render(0.5);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.5, 1e-12);
    // The way back starts at the value reached, not at 0. Half a second later half of the
    // remaining 0.5 is done, so 0.5 + 0.25 = 0.75.
    EXPECT_EQ(unsetStates(v, "gone"), "");  // rises again from 0.5
    render(1.0);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.75, 1e-12);
}

TEST_F(ViewState, ListensToRenderOnlyWhileSomethingRuns) {
    CTestView* v =
        stateView({{"opacity", "0"}},
                  {{"s", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "0.5"}}}});
    EXPECT_FALSE(listensRender());
    EXPECT_EQ(setStates(v, "show"), "");
    EXPECT_TRUE(listensRender());
    render(0.25);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.5, 1e-12);
    // The state is already active. Even an animation restarted here would end at 0.25 + 0.5 =
    // 0.75, so the last of the two frames is late enough in either case.
    EXPECT_EQ(setStates(v, "show"), "");  // a second start keeps one registration
    render(0.5);
    render(0.75);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 1.0);
    EXPECT_FALSE(v->isStateChangeRunning());
    EXPECT_FALSE(listensRender());

    // After the end the animation must not write any more: a value set by hand has to survive the
    // next frame.
    ASSERT_EQ(set(v, "opacity", "0.3"), "");
    render(1.0);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 0.3);
}

TEST_F(ViewState, SizeAnimationsReachThePlacement) {
    CTestView* v = stateView({{"width", "100"}, {"height", "20"}}, {{"s",
                                                                     {{"state-name", "wide"},
                                                                      {"state-attrs", "width height"},
                                                                      {"width", "200"},
                                                                      {"height", "40"},
                                                                      {"duration", "1"}}}});
    // The attributes reach the area through this update pass, so totalRect is read only after it,
    // here and again after the frame.
    ASSERT_EQ(takeAll(main->processViewAreaUpdates()), "");
    EXPECT_DOUBLE_EQ(v->area->totalRect.width, 100.0);
    EXPECT_EQ(setStates(v, "wide"), "");
    // Half the time gives half the way: 100 + 50 = 150 for the width and 20 + 10 = 30 for the
    // height.
    render(0.5);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("width"), 150.0);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("height"), 30.0);
    ASSERT_EQ(takeAll(main->processViewAreaUpdates()), "");
    EXPECT_DOUBLE_EQ(v->area->totalRect.width, 150.0);
    EXPECT_DOUBLE_EQ(v->area->totalRect.height, 30.0);
}

// --- sector intersection

TEST(ViewStateRect, IntersectsRecordWithSectorClip) {
    // Sector at (100, 50) in the window, clip (10, 10, 40, 30) in the sector.
    const CViewRect clip{10.0, 10.0, 40.0, 30.0};
    // The sector's origin is subtracted first, then the result is cut to the clip. (105, 55, 20,
    // 20) becomes 5..25 on both axes, and cutting at 10 leaves (10, 10, 15, 15). The first four
    // records only touch an edge of the clip, such as 0 + 110 - 100 = 10 on the left, and touching
    // does not count as visible.
    const struct {
        CViewRect record;
        bool visible;
        CViewRect out;
    } cases[] = {
        {{0.0, 60.0, 110.0, 10.0}, false, {}},   // left of the clip
        {{150.0, 60.0, 10.0, 10.0}, false, {}},  // right of it
        {{110.0, 0.0, 10.0, 60.0}, false, {}},   // above
        {{110.0, 90.0, 10.0, 10.0}, false, {}},  // below
        {{0.0, 0.0, 500.0, 500.0}, true, clip},  // covering: exactly the clip
        {{105.0, 55.0, 20.0, 20.0}, true, {10.0, 10.0, 15.0, 15.0}},
        {{140.0, 70.0, 20.0, 20.0}, true, {40.0, 20.0, 10.0, 20.0}},
        {{120.0, 65.0, 5.0, 5.0}, true, {20.0, 15.0, 5.0, 5.0}},  // inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.x);
        CViewRect out{-1.0, -1.0, -1.0, -1.0};
        EXPECT_EQ(CViewBaseState::intersectStateRect(c.record, 100.0, 50.0, clip, &out), c.visible);
        // For a record that is not visible only the return value is checked; the contents of out
        // are left open.
        if (!c.visible) continue;
        EXPECT_DOUBLE_EQ(out.x, c.out.x);
        EXPECT_DOUBLE_EQ(out.y, c.out.y);
        EXPECT_DOUBLE_EQ(out.width, c.out.width);
        EXPECT_DOUBLE_EQ(out.height, c.out.height);
    }
}

}  // namespace
