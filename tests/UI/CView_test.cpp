/*
 * Checks how a view binds to its window, shares colour records, asks for popups, reports errors,
 * dumps itself and turns its area into clip rectangles. Small recording classes are registered
 * under "test:" tags and placed in the object tree. The window and the result view write to one
 * shared journal, while the window opener and the popup view keep the last request in fields. The
 * fixture registers these classes before the base fixture runs, because the window's own tag is
 * one of them. Many tests clear the journal after their set-up steps, since creating and laying
 * out views can leave entries of its own.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Core/CLog.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// "test:view-window": records what views run on their window and, as a
// listener ("view-event"), the events views send with their sender.
class CViewWindow : public CObject {
public:
    // Writes one journal line and returns nullptr, which the event code takes as success. The "win
    // " prefix keeps these lines apart from those of CResultView, which start with the view's own
    // name, so one comparison of the journal also checks the order across objects.
    static CErrorTrace* record(const char* what) {
        journal().push_back(std::string("win ") + what);
        return nullptr;
    }
    CErrorTrace* onContentReady() { return record("content-ready"); }
    CErrorTrace* onUpdateWindowBounds() { return record("update-window-bounds"); }
    CErrorTrace* onCloseWindow() { return record("close-window"); }
    CErrorTrace* onMinimizeWindow() { return record("minimize-window"); }
    CErrorTrace* onPopupClose() { return record("popup-close"); }
    // Every event subscribed through ViewTest::hear arrives here under the one name "view-event",
    // so the original event and its sender are read from the attributes. A line then looks like
    // "win view-ready main.late".
    CErrorTrace* onViewEvent(CAttrMap* a) {
        journal().push_back("win " + utf8(a->getString("event-name")) + " " + utf8(a->getString("sender")));
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CViewWindow, "content-ready", onContentReady);
        QEL_BIND_EVENT(info, CViewWindow, "update-window-bounds", onUpdateWindowBounds);
        QEL_BIND_EVENT(info, CViewWindow, "close-window", onCloseWindow);
        QEL_BIND_EVENT(info, CViewWindow, "minimize-window", onMinimizeWindow);
        QEL_BIND_EVENT(info, CViewWindow, "popup-close", onPopupClose);
        QEL_BIND_EVENT_ATTRS(info, CViewWindow, "view-event", onViewEvent);
    }
};

// "test:popup-view": a view that keeps the attributes of its "popup-toggle".
class CPopupView : public CView {
public:
    // Takes the place of CView's handler, so no window opener is asked. The call is counted and
    // its attributes copied before the failure is decided, which lets a test see that a failing
    // toggle was still tried. The table registers this class with CView::registerHandlers, so the
    // override is reached by virtual dispatch.
    CErrorTrace* onPopupToggle(CAttrMap* a) override {
        ++toggles;
        lastToggle = *a;
        return failToggle ? QEL_ERROR("no error window") : nullptr;
    }

    int toggles = 0;
    CAttrMap lastToggle;
    bool failToggle = false;
};

// "test:popup-opener": the window opener of the shared data; keeps the last
// request and fails while `fail` is set.
class CRecordingOpener : public CWindowOpenerBase {
public:
    // Stores the whole request before it looks at `fail`, so a refused request still counts in
    // `opens`. Null attributes become an empty map; otherwise those of an earlier request would
    // stay and be mistaken for the new ones. No window is made, so tests must send "popup-created"
    // themselves.
    CErrorTrace* open(const CString& target, const CString& tag, const CString& childName, const CAttrMap* attrs,
                      const CString& waitFor, bool showError) override {
        ++opens;
        lastTarget = utf8(target);
        lastTag = utf8(tag);
        lastName = utf8(childName);
        lastAttrs = attrs ? *attrs : CAttrMap();
        lastWaitFor = utf8(waitFor);
        lastShowError = showError;
        return fail ? QEL_ERROR("cannot open") : nullptr;
    }
    int opens = 0;
    std::string lastTarget, lastTag, lastName, lastWaitFor;
    CAttrMap lastAttrs;
    bool lastShowError = false;
    bool fail = false;
};

// "test:result-view": records the "popup-result" events it gets with their
// "source", and its wheel steps.
class CResultView : public CView {
public:
    // Answers "popup-result" for this class and only records it, so nothing is passed on further.
    // "source" is the full name of the view that forwarded the result.
    CErrorTrace* onResult(CAttrMap* a) {
        journal().push_back(utf8(getName()) + " popup-result " + utf8(a->getString("source")) + " " +
                            utf8(a->getString("value")));
        return nullptr;
    }
    CErrorTrace* onMouseWheel(CAttrMap* a) override {
        journal().push_back(utf8(getName()) + " wheel " + std::to_string(a->getInt("delta")));
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CResultView, "popup-result", onResult);
    }
};

// Error texts start with the message, and location lines follow. Without a line break find gives
// npos and substr returns the whole text, so a bare message works too.
std::string firstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string fullName(const CObject* o) { return utf8(o->getFullName()); }

class ViewTest : public UIViewTreeTest {
protected:
    // SetUp runs for each test, but the classes may be registered only once per process, hence the
    // function-local static set by a lambda. Registration has to come before
    // UIViewTreeTest::SetUp, which needs the class behind windowTag().
    void SetUp() override {
        ensureViewTestSetup();
        static bool registered = [] {
            // The table is static so that its address stays valid after the lambda returns. The
            // row of null pointers marks its end, so new classes go above it.
            static const CClassIdEntry table[] = {
                {"test:view-window", createObjectOf<CViewWindow>, CViewWindow::registerHandlers},
                {"test:popup-view", createObjectOf<CPopupView>, CView::registerHandlers},
                {"test:popup-opener", createObjectOf<CRecordingOpener>, CObject::registerHandlers},
                {"test:result-view", createObjectOf<CResultView>, CResultView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
    }
    const char* windowTag() const override { return "test:view-window"; }

    // The window hears `event` of `view`.
    void hear(CObject* view, const char* event) {
        // The subscription goes by full name and not by pointer, so an object can be listened to
        // before it exists. The last argument is the event run on the window when `event` is sent.
        windowObject->listenObject(view->getFullName(), CString(event), CString("view-event"));
    }
    static std::vector<std::string> slotNames(const CView* v) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < v->colors->slotNames.count(); ++i) out.push_back(utf8(v->colors->slotNames[i]));
        return out;
    }
};

// --- binding to the window

TEST_F(ViewTest, RootAndChildViewsBindTheirWindowParts) {
    CView* panel = uiView(top, "panel");
    ASSERT_NE(panel, nullptr);

    EXPECT_NE(top->sectorMap, nullptr);
    EXPECT_EQ(panel->sectorMap, nullptr);
    EXPECT_EQ(top->ownerView, nullptr);
    EXPECT_EQ(panel->ownerView, top);
    EXPECT_EQ(panel->rootViewOf(), top);
    EXPECT_NE(top->windowSharedData, nullptr);
    EXPECT_EQ(panel->windowSharedData, top->windowSharedData);
    EXPECT_EQ(panel->getWindow(), windowObject);

    EXPECT_EQ(top->colors->palette, palette);
    EXPECT_EQ(top->colors->rootColors, top->colors);
    EXPECT_EQ(panel->colors->rootColors, top->colors);
    EXPECT_EQ(utf8(panel->colors->colorName), "Panel");

    // Index 0 has no parent and index 1 is cut by index 0. Both exist from the start, so the first
    // rectangle a caller adds gets index 2.
    ASSERT_EQ(panel->clipRects.count(), 2);
    EXPECT_EQ(panel->clipRects[0]->parent, nullptr);
    EXPECT_EQ(panel->clipRects[1]->parent, panel->clipRects[0]);
}

TEST_F(ViewTest, OnlyARootViewTellsItsWindowTheContentIsReady) {
    CView* second = uiView(root, "second", {{"is-root-view", "true"}, {"window", "win"}});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "win content-ready"), 1);

    journal().clear();
    hear(top, "view-ready");
    // "view-ready" is sent while the view is being created, so the subscription must be in place
    // before "late" exists. The one for `top` stays silent, which shows that a new child does not
    // make its root announce itself again.
    windowObject->listenObject(CString("main.late"), CString("view-ready"), CString("view-event"));
    uiView(top, "late");
    EXPECT_EQ(journal(), std::vector<std::string>({"win view-ready main.late"}));
}

// Child views keep plain pointers to the root's colour record and area. A second init must
// therefore reuse both objects instead of making new ones, or the children would point at freed
// memory. The test compares addresses before and after for that reason.
TEST_F(ViewTest, RootViewInitialisedTwiceHasOneSectorMap) {
    CView* child = uiView(top, "child");
    CViewColors* rootRecord = top->colors;
    CViewArea* rootArea = top->area;
    ASSERT_NE(top->sectorMap, nullptr);
    EXPECT_EQ(takeAll(top->init()), "");
    // The first map is freed (the leak check of the sanitizer build sees it).
    EXPECT_NE(top->sectorMap, nullptr);
    EXPECT_EQ(top->clipRects.count(), 2);
    // A second init must not count as another sharer, or the record would never reach zero shares
    // when its views go.
    EXPECT_EQ(top->colors->shareCount, 1);
    // What the child views hang on stays: the root's colour record and area.
    EXPECT_EQ(top->colors, rootRecord);
    EXPECT_EQ(child->colors->rootColors, rootRecord);
    EXPECT_EQ(top->area, rootArea);
    EXPECT_EQ(child->area->parent, rootArea);
    // Resolving the child's colours goes through its link to the root record, so the cleared dirty
    // flag shows that the link is still usable after the second init.
    CViewColorSlot::resolveColors(child->colors);
    EXPECT_FALSE(child->colors->dirty);
}

// Each case holds a function, so its objects are made inside the loop and under its own trace
// text. Two of them first build a view of the plain kind to serve as owner or root. Only the first
// line is compared, because the location lines after it change with the source.
TEST_F(ViewTest, InitFailures) {
    struct Case {
        const char* what;
        std::function<std::string()> create;
        const char* message;
    };
    const Case cases[] = {
        {"shared-color names nothing",
         [&] {
             return makeError(top, "ui:view", "a", {{"shared-color", "main.nothing"}});
         },
         "Unable to find shared color."},
        {"shared-color names an object that is no view",
         [&] {
             return makeError(top, "ui:view", "b", {{"shared-color", "ui"}});
         },
         "Unable to find shared color."},
        {"owner is a view of the lower layers only", [&] { return makeError(view(top, "plain"), "ui:view", "c"); },
         "Unable to find sector map."},
        {"root view is not a CView",
         [&] {
             return makeError(view(root, "other", {{"is-root-view", "true"}}), "ui:view", "d");
         },
         "Unable to find root view."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firstLineOf(c.create()), c.message);
    }
}

TEST_F(ViewTest, RootViewNeedsThePalette) {
    palette->destroy();
    palette = nullptr;
    const std::string e = makeError(root, "ui:view", "second", {{"is-root-view", "true"}});
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(firstLineOf(e).rfind("Unable to find object 'ui.palette'", 0), 0u) << e;
}

// --- colour record

TEST_F(ViewTest, ColorSlotsFromAttribute) {
    struct Case {
        const char* value;
        std::vector<std::string> slots;
    };
    // Empty pieces between bars are dropped, and a single dot stands for a slot with an empty
    // name. "a||.|b" splits into "a", "", "." and "b"; the empty piece goes and the dot becomes
    // "", which leaves three slots.
    const Case cases[] = {
        {"a||.|b", {"a", "", "b"}},
        {"x|y", {"x", "y"}},
        {".", {""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string name = "v" + std::to_string(n++);
        CView* v = uiView(top, name.c_str(), {{"color-slots", c.value}});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(slotNames(v), c.slots);
        EXPECT_TRUE(v->colors->dirty);
    }
}

TEST_F(ViewTest, ColorAttributeReplacesPanel) {
    CView* v = uiView(top, "button", {{"color", "Button"}});
    EXPECT_EQ(utf8(v->colors->colorName), "Button");
    // The flag is cleared by hand, since a new record is already dirty. Setting the same name must
    // leave it clear and so save a new resolve; only a different name marks the record.
    v->colors->dirty = false;
    EXPECT_EQ(set(v, "color", "Button"), "");
    EXPECT_FALSE(v->colors->dirty);
    EXPECT_EQ(set(v, "color", "Knob"), "");
    EXPECT_EQ(utf8(v->colors->colorName), "Knob");
    EXPECT_TRUE(v->colors->dirty);
}

// The record is counted, not owned by the view that made it. Maker and sharer bring the count to
// 2, destroying the maker lowers it to 1, and the sharer goes on with the same names. A view that
// freed the record directly would leave the other with a dangling pointer.
TEST_F(ViewTest, SharedColorRecordOutlivesItsMaker) {
    CView* maker = uiView(top, "maker", {{"color", "Knob"}});
    CView* sharer =
        uiView(top, "sharer", {{"shared-color", "main.maker"}, {"color", "Other"}, {"disabled-color", "Grey"}});
    ASSERT_NE(sharer, nullptr);
    EXPECT_TRUE(sharer->sharesColors);
    ASSERT_EQ(sharer->colors, maker->colors);
    EXPECT_EQ(maker->colors->shareCount, 2);
    // "color" of the sharer is ignored; "disabled-color" reaches the record.
    EXPECT_EQ(utf8(sharer->colors->colorName), "Knob");
    // One attribute fills both the disabled colour and the disabled text colour. It takes effect
    // although it is set on the sharer, unlike "color", which belongs to the maker.
    EXPECT_EQ(utf8(sharer->colors->disabledName), "Grey");
    EXPECT_EQ(utf8(sharer->colors->disabledTextName), "Grey");

    maker->destroy();
    ASSERT_NE(sharer->colors, nullptr);
    EXPECT_EQ(sharer->colors->shareCount, 1);
    EXPECT_EQ(utf8(sharer->colors->colorName), "Knob");
    EXPECT_EQ(takeAll(sharer->runEvent("dynamic-palette-updated")), "");
    EXPECT_TRUE(sharer->colors->dirty);
}

TEST_F(ViewTest, PaletteUpdateMarksTheRootRecordDirty) {
    top->colors->dirty = false;
    EXPECT_EQ(takeAll(palette->sendEvent("dynamic-palette-updated", false)), "");
    EXPECT_TRUE(top->colors->dirty);
}

// --- window services and the handler table

TEST_F(ViewTest, WindowCommandsRunOnTheWindow) {
    CView* panel = uiView(top, "panel");
    EXPECT_EQ(takeAll(top->runEvent("close-window")), "");
    EXPECT_EQ(takeAll(panel->runEvent("minimize-window")), "");
    EXPECT_EQ(journal(), std::vector<std::string>({"win close-window", "win minimize-window"}));

    // A root view without a "window" attribute has no window. The commands then do nothing and
    // still report success, so callers need not check for a window first.
    CView* lonely = uiView(root, "lonely", {{"is-root-view", "true"}});
    journal().clear();
    EXPECT_EQ(lonely->getWindow(), nullptr);
    EXPECT_EQ(takeAll(lonely->runEvent("close-window")), "");
    EXPECT_EQ(takeAll(lonely->runEvent("minimize-window")), "");
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewTest, ListenWindowRenderRunsTheNamedHandler) {
    CView* panel = uiView(top, "panel");
    // The named event runs on the view each time the window sends "render", not at the time of
    // subscribing. "request-view-area-updates" is chosen because it leaves a flag that can be
    // checked before and after.
    panel->listenWindowRender("request-view-area-updates");
    EXPECT_FALSE(panel->wantsViewAreaUpdate);
    EXPECT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_TRUE(panel->wantsViewAreaUpdate);
}

TEST_F(ViewTest, EveryEventOfTheTableIsBound) {
    const char* const events[] = {"close-window",
                                  "drop-files",
                                  "dynamic-palette-updated",
                                  "gradient-timer",
                                  "minimize-window",
                                  "popup-closed",
                                  "popup-created",
                                  "popup-result",
                                  "popup-toggle",
                                  "request-view-area-updates"};
    // The events run without any attributes, so each handler has to cope with missing values;
    // "popup-toggle", for instance, has no tag and opens nothing. A name without a handler would
    // give an "Unknown event" error and fail the comparison.
    for (const char* e : events) {
        SCOPED_TRACE(e);
        EXPECT_EQ(takeAll(top->runEvent(CString(e))), "");
    }
    // Without a window closer to answer, the handler reports the find error.
    EXPECT_NE(takeAll(top->runEvent(CString("pre-close-window"))).find("Unable to find object"), std::string::npos);
}

TEST_F(ViewTest, DebugAreaAndImageSetAttributes) {
    CView* v = uiView(top, "v");
    EXPECT_EQ(set(v, "debug-area", "true"), "");
    EXPECT_TRUE(v->debugArea);
    EXPECT_EQ(set(v, "debug-area", "no"), "");
    EXPECT_FALSE(v->debugArea);

    // An empty value is accepted and leaves the view without an image set. A name that leads
    // nowhere and an object of the wrong type are both errors, but with different messages; "ui"
    // is an existing object that is no image set.
    EXPECT_EQ(set(v, "image-set", ""), "");
    EXPECT_EQ(v->imageSet, nullptr);
    EXPECT_NE(set(v, "image-set", "nothing.here").find("refers to a non-existent object"), std::string::npos);
    EXPECT_NE(set(v, "image-set", "ui").find("of incompatible type"), std::string::npos);
}

// --- popups

class ViewPopupTest : public ViewTest {
protected:
    // The recording opener is placed under the shared window data by the name "window-opener". The
    // window stands at 300, 100, so screen positions differ from window positions and a forgotten
    // offset shows up. The area update has to run before the tests, because it gives the button
    // its pixel rectangle, and its journal entries are then dropped.
    void SetUp() override {
        ViewTest::SetUp();
        CObject* shared = root->findObject(CString("ui.window-shared-data"));
        opener = static_cast<CRecordingOpener*>(make(shared, "test:popup-opener", "window-opener"));
        EXPECT_EQ(set(windowObject, "actual-x", "300"), "");
        EXPECT_EQ(set(windowObject, "actual-y", "100"), "");
        // A view at the top, 200 x 40 window pixels.
        button = uiView(top, "button", {{"placement", "top"}, {"width", "200"}, {"height", "40"}});
        EXPECT_EQ(takeAll(top->processViewAreaUpdates()), "");
        journal().clear();
    }
    // Sets the scale values directly and lays the tree out again, so totalRect matches the new
    // scale on return. The inverse has to be changed together with the pixel scale: a pixel scale
    // of 2 needs 0.5. `pixel` must not be zero. Returns the error text, empty on success.
    std::string setScale(double total, double pixel) {
        top->area->scale->totalScale = total;
        top->area->scale->pixelScale = pixel;
        top->area->scale->invPixelScale = 1.0 / pixel;
        top->area->setScale(total, pixel);
        return takeAll(top->processViewAreaUpdates());
    }
    std::string toggle(CView* v, Attrs attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(v->runEvent("popup-toggle", &map));
    }
    // Plays the part of a newly opened popup that announces itself to the view, which the
    // recording opener does not do. The view remembers the window name only through this event,
    // and an empty name makes it forget the popup.
    static std::string created(CView* v, const char* window, const char* tag, bool local) {
        CAttrMap map;
        map.setInt("is-local-popup", local ? 1 : 0);
        map.setString("window", window);
        map.setString("window-tag", tag);
        return takeAll(v->runEvent("popup-created", &map));
    }
    std::string requested(const char* name) const { return utf8(opener->lastAttrs.getString(name)); }
    // Gives -1 for a missing attribute. The positions and widths expected in these tests are
    // positive, so a missing value cannot pass for a right one.
    double requestedNumber(const char* name) const {
        const CAttrValue* v = opener->lastAttrs.find(name);
        return v ? v->getDouble(-1.0) : -1.0;
    }

    CRecordingOpener* opener = nullptr;
    CView* button = nullptr;
};

// The request: numbered names, the view's own attributes dropped, the rest
// passed on, the position below the view on the screen.
TEST_F(ViewPopupTest, AToggleAsksTheOpenerForANumberedPopupBelowTheView) {
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"},
                              {"do-showerror", "true"},
                              {"shift-x", "5"},
                              {"shift-y", "2"},
                              {"tag", "7"},
                              {"items", "a|b"}}),
              "");
    ASSERT_EQ(opener->opens, 1);
    EXPECT_EQ(opener->lastName, "popup-1");
    EXPECT_EQ(opener->lastTag, "ui:menu");
    EXPECT_EQ(opener->lastTarget, fullName(button));
    EXPECT_EQ(opener->lastWaitFor, "");
    EXPECT_TRUE(opener->lastShowError);
    // The map runs through its keys in sorted order, so the whole list can be compared and an
    // extra attribute fails the test. "do-showerror", "shift-x", "shift-y" and "tag" are used up
    // by the view, while "opener", "popup-width", "window-tag" and the two coordinates are added.
    std::vector<std::string> names;
    for (const auto& node : opener->lastAttrs) names.push_back(utf8(node.key));
    EXPECT_EQ(names, (std::vector<std::string>{"items", "opener", "popup-tag", "popup-width", "window-tag", "window-x",
                                               "window-y"}));
    EXPECT_EQ(requested("items"), "a|b");
    EXPECT_EQ(requested("opener"), fullName(button));
    EXPECT_EQ(requested("popup-width"), "compact");
    EXPECT_EQ(requested("window-tag"), "ui:menu");
    const CViewRect total = button->area->totalRect;
    ASSERT_EQ(total.height, 40.0);
    EXPECT_EQ(requestedNumber("window-x"), 300.0 + total.x + 5);
    EXPECT_EQ(requestedNumber("window-y"), 100.0 + total.y + 40 + 2);

    // The number goes up with each request, so two popups do not share a name. Without
    // "do-showerror" the opener is told not to show errors.
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:other"}}), "");
    EXPECT_EQ(opener->lastName, "popup-2");
    EXPECT_FALSE(opener->lastShowError);
}

TEST_F(ViewPopupTest, PositionAndWidthFollowTheScales) {
    ASSERT_EQ(setScale(2.0, 2.0), "");
    const CViewRect total = button->area->totalRect;
    ASSERT_EQ(total.width, 400.0);
    // "is-same-width": (10 x 2 + 400) / 2 = 210 design units.
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}, {"is-same-width", "true"}, {"width-modif", "10"}}), "");
    EXPECT_EQ(requestedNumber("popup-width"), 210.0);
    // The rectangle of the view is in window pixels, so its offset is divided by the pixel scale
    // of 2 before it is added to the window position. The window position itself is not scaled.
    EXPECT_EQ(requestedNumber("window-x"), 300.0 + total.x / 2);
    EXPECT_FALSE(opener->lastAttrs.has("is-manual-coords"));

    // With manual coordinates the place of the view is left out and the shifts alone are added to
    // the window position: 300 + 7 and 100 + 9. The flag is passed on to the popup.
    ASSERT_EQ(
        toggle(button, {{"popup-tag", "ui:menu"}, {"is-manual-coords", "true"}, {"shift-x", "7"}, {"shift-y", "9"}}),
        "");
    EXPECT_EQ(opener->lastAttrs.getInt("is-manual-coords"), 1);
    EXPECT_EQ(requestedNumber("window-x"), 300.0 + 7);
    EXPECT_EQ(requestedNumber("window-y"), 100.0 + 9);
}

// A view 200 pixels wide at a total scale of 2 with "width-modif" 10.
TEST_F(ViewPopupTest, SameWidthAtScaleTwo) {
    // The total scale and the pixel scale differ here, which shows that the width is divided by
    // the total scale: (10 x 2 + 200) / 2 = 110. Dividing by the pixel scale of 1 would give 220.
    // With both scales at 2 the two ways could not be told apart.
    ASSERT_EQ(setScale(2.0, 1.0), "");
    ASSERT_EQ(set(button, "width", "100"), "");
    ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
    ASSERT_EQ(button->area->totalRect.width, 200.0);
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}, {"is-same-width", "true"}, {"width-modif", "10"}}), "");
    EXPECT_EQ(requestedNumber("popup-width"), 110.0);
}

// A local popup open: the next toggle closes it; with
// "is-popup-toggle-always-create" it also opens the next one, waiting for
// the old one to go.
TEST_F(ViewPopupTest, ASecondToggleClosesTheLocalPopup) {
    // The popup's root view stands in for its window: its "close-window" reaches "win".
    uiView(root, "menu-root", {{"is-root-view", "true"}, {"window", "win"}});
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}}), "");
    ASSERT_EQ(created(button, "menu-root", "ui:menu", true), "");
    ASSERT_NE(button->localPopupName, nullptr);
    journal().clear();

    // The plain second toggle closes and returns: the window hears "close-window", the name is
    // forgotten and the opener still has its single request.
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}}), "");
    EXPECT_EQ(opener->opens, 1);
    EXPECT_EQ(button->localPopupName, nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"win close-window"}));

    ASSERT_EQ(created(button, "menu-root", "ui:menu", true), "");
    // The new popup is requested in the same toggle, with the old one's name as the object to wait
    // for, so that the two do not overlap. The view still holds a popup name afterwards, unlike
    // after the plain close.
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}, {"is-popup-toggle-always-create", "true"}}), "");
    EXPECT_EQ(opener->opens, 2);
    EXPECT_EQ(opener->lastName, "popup-2");
    EXPECT_EQ(opener->lastWaitFor, "menu-root");
    ASSERT_NE(button->localPopupName, nullptr);

    // A toggle without a tag only closes; an empty window name forgets the popup.
    ASSERT_EQ(toggle(button, {}), "");
    EXPECT_EQ(button->localPopupName, nullptr);
    EXPECT_EQ(opener->opens, 2);
    ASSERT_EQ(created(button, "menu-root", "ui:menu", true), "");
    ASSERT_EQ(created(button, "", "ui:menu", true), "");
    EXPECT_EQ(button->localPopupName, nullptr);

    // A popup that is gone is forgotten and a new one opens.
    ASSERT_EQ(created(button, "gone", "ui:menu", true), "");
    ASSERT_EQ(toggle(button, {{"popup-tag", "ui:menu"}}), "");
    EXPECT_EQ(opener->opens, 3);
    EXPECT_EQ(opener->lastWaitFor, "");
}

TEST_F(ViewPopupTest, FailuresOfTheOpenerAndTheClosedPopupReachTheSender) {
    opener->fail = true;
    EXPECT_NE(toggle(button, {{"popup-tag", "ui:menu"}}).find("cannot open"), std::string::npos);
    opener->fail = false;
    // A popup that cannot take "close-window".
    make(root, "core:object", "plain");
    // A plain object has no "close-window" handler. The error of the failed close is returned to
    // the sender and the toggle ends there, so `opens` stays at 1, which is the refused request
    // from above.
    ASSERT_EQ(created(button, "plain", "ui:menu", true), "");
    EXPECT_NE(toggle(button, {{"popup-tag", "ui:menu"}}).find("Unknown event"), std::string::npos);
    EXPECT_EQ(opener->opens, 1);
}

// Without a window the toggle opens nothing; a view without a window opener
// gets the shared data's error.
TEST_F(ViewPopupTest, AViewWithoutAWindowOpensNothing) {
    CView* lonely = uiView(root, "lonely", {{"is-root-view", "true"}});
    EXPECT_EQ(toggle(lonely, {{"popup-tag", "ui:menu"}}), "");
    EXPECT_EQ(opener->opens, 0);
    // The window is checked before a number is taken, so a toggle that opens nothing leaves no gap
    // in the popup names.
    EXPECT_EQ(lonely->windowSharedData->popupCounter, 0);
}

// The result runs the view's own commands, goes on to the named target with
// "source", and closes the popup; a result from the view itself stops.
TEST_F(ViewPopupTest, AResultGoesToItsTargetAndClosesThePopup) {
    auto* target = static_cast<CView*>(make(top, "test:result-view", "target"));
    CView* item = uiView(top, "item", {{"popup-result-target", "main.target"}});
    CAttrMap result;
    result.setText("value", "3");
    ASSERT_EQ(takeAll(item->runEvent("popup-result", &result)), "");
    // The order matters: the target gets the result first and the popup is closed after it. The
    // value arrives unchanged, and "source" names the item that forwarded it.
    EXPECT_EQ(journal(), (std::vector<std::string>{"target popup-result " + fullName(item) + " 3", "win popup-close"}));

    journal().clear();
    CLogCapture log;
    result.setString("source", target->getFullName());
    // The call names CView's handler directly, because running the event would reach onResult of
    // this class instead. A source equal to the view itself means that the result has come round
    // in a circle, so it is logged and dropped, and no error is returned.
    ASSERT_EQ(takeAll(target->CView::onPopupResult(&result)), "");
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(log.contains("Infinite loop caused by popup-result-target"));
}

// The wheel goes to the vertical scroll bar of a scrollable view only.
TEST_F(ViewPopupTest, TheWheelIsForwardedToTheVerticalScrollBar) {
    // The receiver is found by name: the scrollable view's child "scroller-v" and in it "bar". A
    // change to either name breaks the forwarding. The button is not scrollable, so its call
    // succeeds and forwards nothing.
    CView* list = uiView(top, "list", {{"is-scrollable", "true"}});
    CView* scroller = uiView(list, "scroller-v");
    make(scroller, "test:result-view", "bar");
    ASSERT_TRUE(list->isScrollable);
    CAttrMap wheel;
    wheel.setInt("delta", -1);
    journal().clear();
    EXPECT_EQ(takeAll(list->forwardMouseWheelToScroller(&wheel)), "");
    EXPECT_EQ(takeAll(button->forwardMouseWheelToScroller(&wheel)), "");
    EXPECT_EQ(journal(), (std::vector<std::string>{"bar wheel -1"}));
}

// --- error reports

TEST_F(ViewTest, ReportErrorHandsTheMessageToTheErrorPopup) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv", {{"win-error-message-tag", "ErrorWin"}}));
    ASSERT_NE(v, nullptr);
    // The log path decides how much of the error reaches the popup, so a path left set by another
    // test would change the text expected below.
    ASSERT_TRUE(logGetPath().isEmpty());

    // A null trace means that there was no error: the result is false and no popup is asked for.
    // This lets callers pass on the result of a call without checking it first.
    EXPECT_FALSE(v->reportError(nullptr, "Title", true));
    EXPECT_EQ(v->toggles, 0);

    EXPECT_TRUE(v->reportError(QEL_ERROR("  Disk full  "), "  Saving  ", false));
    ASSERT_EQ(v->toggles, 1);
    const CAttrMap& a = v->lastToggle;
    std::vector<std::string> names;
    for (const auto& node : a) names.push_back(utf8(node.key));
    EXPECT_EQ(names,
              std::vector<std::string>({"do-showerror", "is-copy-to-clipboard-hidden", "is-popup-toggle-always-create",
                                        "owner-window", "popup-tag", "title", "title-message"}));
    // The values given to getBool are the opposite of what is expected, so a default cannot pass
    // for the real setting. The last argument of reportError arrives negated: false hides the copy
    // button.
    EXPECT_FALSE(a.find("do-showerror")->getBool(true));
    EXPECT_TRUE(a.find("is-popup-toggle-always-create")->getBool(false));
    EXPECT_TRUE(a.find("is-copy-to-clipboard-hidden")->getBool(false));
    EXPECT_EQ(utf8(a.getString("popup-tag")), "ErrorWin");
    EXPECT_EQ(utf8(a.getString("title")), "Saving");
    // Without a log file only the message, without its location lines.
    EXPECT_EQ(utf8(a.getString("title-message")), "Disk full");
    // The owner is the root view of the tree and not the view that reports the error.
    EXPECT_EQ(utf8(a.getString("owner-window")), fullName(top));

    // An empty title is left out of the request altogether instead of being sent as an empty text.
    v->showErrorMessage("m", "", true);
    EXPECT_FALSE(v->lastToggle.has("title"));
    EXPECT_FALSE(v->lastToggle.find("is-copy-to-clipboard-hidden")->getBool(true));
}

TEST_F(ViewTest, ReportErrorWithALogFileTakesEveryLine) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    logSetPath(CString((::testing::TempDir() + "view_report_error.log").c_str()));
    CErrorTrace* e = QEL_ERROR("Disk full");
    // Passing the trace on adds one more location. The text then has the message and two location
    // lines, which makes the two line breaks counted below.
    e = QEL_PASS(e);
    EXPECT_TRUE(v->reportError(e, "", true));
    // The log path is global, so it is cleared as soon as the report is made. Doing it earlier
    // would shorten the text, and leaving it set would disturb the tests that expect no log file.
    logSetPath(CString());
    const std::string text = utf8(v->lastToggle.getString("title-message"));
    EXPECT_EQ(firstLineOf(text), "Disk full");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// The application's own log is no developer's switch: the window shows the
// message alone.
TEST_F(ViewTest, ReportErrorWithTheApplicationLogTakesTheMessageOnly) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    logSetRotatingPath(CString((::testing::TempDir() + "view_report_error_app.log").c_str()), kLogMaxBytes);
    CErrorTrace* e = QEL_ERROR("Disk full");
    e = QEL_PASS(e);
    EXPECT_TRUE(v->reportError(e, "", true));
    logSetPath(CString());
    EXPECT_EQ(utf8(v->lastToggle.getString("title-message")), "Disk full");
}

TEST_F(ViewTest, AFailingErrorPopupIsLoggedOnly) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    v->failToggle = true;
    CLogCapture log;
    // The result tells whether there was an error, not whether the popup could be shown, so it is
    // true here too. The failure of the popup is only logged; reporting it through the same popup
    // again could go on without end, and the single toggle shows that this does not happen.
    EXPECT_TRUE(v->reportError(QEL_ERROR("first"), "", true));
    EXPECT_EQ(v->toggles, 1);
    EXPECT_TRUE(log.contains("no error window"));
}

// Services that report to a view later: the "show-error-message" event and
// a URL opener that refuses its address open the view's error popup, and the
// refusal is logged.
TEST_F(ViewTest, ServiceErrorsReachTheOwningViewsErrorPopup) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    ASSERT_NE(v, nullptr);
    CAttrMap attrs;
    attrs.setString("title", CString("File dialog"));
    attrs.setString("title-message", CString("No program"));
    EXPECT_EQ(takeAll(v->runEvent("show-error-message", &attrs)), "");
    ASSERT_EQ(v->toggles, 1);
    EXPECT_EQ(utf8(v->lastToggle.getString("title")), "File dialog");
    EXPECT_EQ(utf8(v->lastToggle.getString("title-message")), "No program");

    // The plain object between the view and the URL opener makes the opener look further up than
    // its direct owner to find the view that shows the error.
    CObject* holder = make(v, "core:object", "holder");
    CObject* opener = make(holder, "ui:url-opener", "url-opener", {{"url", "file:///etc/passwd"}});
    ASSERT_NE(opener, nullptr);
    CLogCapture log;
    // The event itself succeeds although the address is refused: the error goes to the popup and
    // the log, not back to the caller.
    EXPECT_EQ(takeAll(opener->runEvent("open-url")), "");
    ASSERT_EQ(v->toggles, 2);
    EXPECT_EQ(utf8(v->lastToggle.getString("title-message")),
              "Not opened, not an http, https or mailto address: file:///etc/passwd");
    EXPECT_TRUE(log.contains("Not opened, not an http, https or mailto address: file:///etc/passwd"));
}

// --- dump
// --- dump

TEST_F(ViewTest, DebugDumpWritesTheSubtree) {
    // The attributes are given as b, then a, so the order checked below comes from the dump and
    // not from the order in which they were set.
    CView* panel = uiView(top, "panel", {{"b", "2"}, {"a", "1"}});
    make(panel, "core:object", "data", {{"k", "v"}});
    CStringArray extra;
    extra.addC("extra line");
    CLogCapture log;
    ASSERT_EQ(takeAll(panel->debugDump(nullptr, 0, &extra)), "");

    const std::vector<std::string>& l = log.lines;
    // Guards the fixed positions read below; with too few lines l[1] and l[2] would be out of
    // range.
    ASSERT_GE(l.size(), 10u);
    EXPECT_EQ(l.front(), "<ui:view> // " + fullName(panel));
    EXPECT_EQ(l[1], "    extra line");
    EXPECT_EQ(l[2].rfind("    * COMPACT-SIZE:", 0), 0u) << l[2];
    // Gives the position of a line, or the number of lines when it is missing. A missing line thus
    // compares greater than those found, which is why the checks also compare with the size.
    const auto at = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) - l.begin(); };
    EXPECT_LT(at("    a=\"1\""), at("    b=\"2\""));
    EXPECT_LT(at("    b=\"2\""), static_cast<long>(l.size()));
    const long open = at("    <core:object>    ");
    const long close = at("    </core:object>    ");
    ASSERT_LT(close, static_cast<long>(l.size()));
    ASSERT_LT(open, close);
    // The plain child: its attributes, no area lines.
    EXPECT_GT(at("        k=\"v\""), open);
    EXPECT_LT(at("        k=\"v\""), close);
    for (long i = open; i < close; ++i) EXPECT_EQ(l[i].find("* "), std::string::npos) << l[i];
    EXPECT_EQ(l.back(), "</ui:view>");
}

TEST_F(ViewTest, DebugDumpCutsLongLines) {
    const std::string value(2000, 'x');
    CView* panel = uiView(top, "panel", {{"long", value.c_str()}});
    CLogCapture log;
    ASSERT_EQ(takeAll(panel->debugDump(nullptr, 0, nullptr)), "");
    const auto it = std::find_if(log.lines.begin(), log.lines.end(),
                                 [](const std::string& s) { return s.rfind("    long=\"", 0) == 0; });
    ASSERT_NE(it, log.lines.end());
    // The limit applies to the whole line, with its indent and the attribute name, and not to the
    // value alone. The 2000 characters of the value lie well above it.
    EXPECT_EQ(it->size(), 1023u);
}

// --- view-area update

TEST_F(ViewTest, EdgesRoundToPixels) {
    struct Case {
        double left, right;
        int32_t x, width;
    };
    // The two edges are rounded, not the width, so neighbouring views meet without a gap or
    // overlap. In the first row 20.498 x 128 is 2623.7, which becomes 2624 and so 20.5, and then
    // 21; the width is 21 - 10 = 11, while 10.494 rounded by itself would give 10. In the second
    // row 11 and 20 give 9.
    const Case cases[] = {
        {10.004, 20.498, 10, 11},  // 20.498 is 20.5 at 1/128 and then 21
        {10.5, 20.49, 11, 9},
        {-10.5, -0.4, -11, 11},  // halves away from zero
    };
    CView* panel = uiView(top, "panel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        const CViewRect r{c.left, 0.0, c.right - c.left, 10.0};
        ASSERT_EQ(takeAll(panel->onViewAreaUpdate(r, r)), "");
        EXPECT_EQ(panel->clipRects[0]->x, c.x);
        EXPECT_EQ(panel->clipRects[0]->width, c.width);
        EXPECT_EQ(panel->clipRects[0]->requestedWidth, c.width);
        EXPECT_EQ(panel->clipRects[1]->x, c.x);
    }
}

TEST_F(ViewTest, TotalClipRectangleIsCutByTheVisiblePart) {
    struct Case {
        const char* what;
        CViewRect total, clip;
        int32_t x, y, width, height;
    };
    // In the first row the view reaches from -50 to 50 and only 0 to 50 is visible, so y becomes 0
    // and the height 50. Without any overlap the size becomes 0 instead of negative, and the
    // position is kept.
    const Case cases[] = {
        {"half scrolled out above", {0, -50, 100, 100}, {0, 0, 100, 50}, 0, 0, 100, 50},
        {"reaching past right and bottom", {50, 50, 100, 100}, {0, 0, 100, 100}, 50, 50, 50, 50},
        {"no overlap keeps the position", {200, 200, 10, 10}, {0, 0, 100, 100}, 200, 200, 0, 0},
    };
    CView* panel = uiView(top, "panel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(takeAll(panel->onViewAreaUpdate(c.total, c.clip)), "");
        const CViewClipRect* r = panel->clipRects[1];
        EXPECT_EQ(r->x, c.x);
        EXPECT_EQ(r->y, c.y);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        // The requested position stays uncut at -50 in the first row, so the part scrolled out can
        // still be worked out from it.
        EXPECT_EQ(r->requestedY, static_cast<int32_t>(c.total.y));
    }

    // A sub-area keeps its request and is cut again.
    const int32_t i = panel->addClipRect();
    // The sub-area asks for 90 to 110 and the view ends at 100, so 10 of its 20 pixels remain. The
    // request itself must stay at 20: each update cuts from it again, and a stored cut width could
    // not grow back when the view does.
    ASSERT_EQ(i, 2);
    CViewClipRect* sub = panel->clipRects[i];
    sub->requestedX = 90;
    sub->requestedY = 10;
    sub->requestedWidth = 20;
    sub->requestedHeight = 20;
    const CViewRect r{0, 0, 100, 100};
    ASSERT_EQ(takeAll(panel->onViewAreaUpdate(r, r)), "");
    EXPECT_EQ(sub->x, 90);
    EXPECT_EQ(sub->width, 10);
    EXPECT_EQ(sub->height, 20);
    EXPECT_EQ(sub->requestedWidth, 20);
}

TEST_F(ViewTest, RepeatedUpdateSendsNoChangeButStillUpdatesWindowBounds) {
    CView* panel = uiView(top, "panel");
    hear(top, "view-area-update");
    hear(panel, "view-area-update");
    // Only the top view asks for updates. The panel is listened to as well, so its silence at the
    // end comes from the missing request and not from a missing listener.
    ASSERT_EQ(takeAll(top->runEvent("request-view-area-updates")), "");
    const CViewRect r{0, 0, 300, 200};
    journal().clear();
    ASSERT_EQ(takeAll(top->onViewAreaUpdate(r, r)), "");
    ASSERT_EQ(takeAll(top->onViewAreaUpdate(r, r)), "");
    // The first update reports the window bounds and then the change. The second brings the same
    // rectangle, so the change is not sent again, but the window bounds are still updated.
    EXPECT_EQ(journal(), std::vector<std::string>({"win update-window-bounds", "win view-area-update " + fullName(top),
                                                   "win update-window-bounds"}));
    EXPECT_EQ(top->lastClip.width, 300.0);

    // A child that did not ask for updates tells nobody.
    journal().clear();
    ASSERT_EQ(takeAll(panel->onViewAreaUpdate(r, r)), "");
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewTest, AutoRatiosFollowTheContent) {
    struct Case {
        double compact, clipWidth, offset, ratio, newOffset;
    };
    // The ratio is the visible width divided by the compact width, and the offset may be at most 1
    // - ratio. For 300 of 400 the ratio is 0.75 and the limit 0.25, so an offset of 0.5 is pulled
    // back while 0.1 stays. For 299 of 301 the ratio is 0.993, which counts as 1 and leaves no
    // room to scroll.
    const Case cases[] = {
        {400, 300, 0.5, 0.75, 0.25},
        {400, 300, 0.1, 0.75, 0.1},
        {301, 299, 0.1, 1.0, 0.0},  // above 0.99 counts as 1
        {0.5, 300, 0.2, 1.0, 0.0},  // compact below 1
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compact);
        const std::string name = "s" + std::to_string(n++);
        CView* s = uiView(top, name.c_str(), {{"is-scrollable", "true"}, {"is-auto-ratio-x", "true"}});
        ASSERT_NE(s, nullptr);
        // Fixes the compact width in the layout engine, so the ratio does not depend on any child
        // views.
        s->area->engine->setConstant(s->area->variables[kAreaCompactWidth], c.compact);
        ASSERT_EQ(takeAll(s->setAttrDouble("offset-x", c.offset, true)), "");
        hear(s, "update-scroller");
        journal().clear();
        // The total width is twice the visible one, so a ratio wrongly taken from the total would
        // not match the expected value.
        ASSERT_EQ(takeAll(s->onViewAreaUpdate({0, 0, 2 * c.clipWidth, 100}, {0, 0, c.clipWidth, 100})), "");
        EXPECT_DOUBLE_EQ(s->getAttrDouble("ratio-x"), c.ratio);
        EXPECT_DOUBLE_EQ(s->getAttrDouble("offset-x"), c.newOffset);
        EXPECT_FALSE(s->hasAttr("ratio-y"));
        EXPECT_EQ(journal(), std::vector<std::string>({"win update-scroller " + fullName(s)}));
    }

    CView* y = uiView(top, "y", {{"is-scrollable", "true"}, {"is-auto-ratio-y", "true"}});
    y->area->engine->setConstant(y->area->variables[kAreaCompactHeight], 400);
    ASSERT_EQ(takeAll(y->onViewAreaUpdate({0, 0, 100, 400}, {0, 0, 100, 200})), "");
    EXPECT_DOUBLE_EQ(y->getAttrDouble("ratio-y"), 0.5);
    EXPECT_FALSE(y->hasAttr("ratio-x"));
}

TEST_F(ViewTest, ViewThatIsNotScrollableKeepsItsRatio) {
    CView* v = uiView(top, "v", {{"is-auto-ratio-x", "true"}});
    hear(v, "update-scroller");
    journal().clear();
    // The visible part is smaller than the total, yet "is-auto-ratio-x" has no effect without
    // "is-scrollable": no ratio is written and no scroller is told.
    ASSERT_EQ(takeAll(v->onViewAreaUpdate({0, 0, 400, 100}, {0, 0, 300, 100})), "");
    EXPECT_FALSE(v->hasAttr("ratio-x"));
    EXPECT_TRUE(journal().empty());
}

}  // namespace
