#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Core/CLog.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// "test:view-window": records what views run on their window and, as a
// listener ("view-event"), the events views send with their sender.
class CViewWindow : public CObject {
public:
    static CErrorTrace* record(const char* what) {
        journal().push_back(std::string("win ") + what);
        return nullptr;
    }
    CErrorTrace* onContentReady() { return record("content-ready"); }
    CErrorTrace* onUpdateWindowBounds() { return record("update-window-bounds"); }
    CErrorTrace* onCloseWindow() { return record("close-window"); }
    CErrorTrace* onMinimizeWindow() { return record("minimize-window"); }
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
        QEL_BIND_EVENT_ATTRS(info, CViewWindow, "view-event", onViewEvent);
    }
};

// "test:popup-view": a view that keeps the attributes of its "popup-toggle".
class CPopupView : public CView {
public:
    CErrorTrace* onPopupToggle(CAttrMap* a) override {
        ++toggles;
        lastToggle = *a;
        return failToggle ? QEL_ERROR("no error window") : nullptr;
    }

    int toggles = 0;
    CAttrMap lastToggle;
    bool failToggle = false;
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string fullName(const CObject* o) { return utf8(o->getFullName()); }

class ViewTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:view-window", createObjectOf<CViewWindow>, CViewWindow::registerHandlers},
                {"test:popup-view", createObjectOf<CPopupView>, CView::registerHandlers},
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
    windowObject->listenObject(CString("main.late"), CString("view-ready"), CString("view-event"));
    uiView(top, "late");
    EXPECT_EQ(journal(), std::vector<std::string>({"win view-ready main.late"}));
}

TEST_F(ViewTest, RootViewInitialisedTwiceHasOneSectorMap) {
    CView* child = uiView(top, "child");
    CViewColors* rootRecord = top->colors;
    CViewArea* rootArea = top->area;
    ASSERT_NE(top->sectorMap, nullptr);
    EXPECT_EQ(takeAll(top->init()), "");
    // The first map is freed (the leak check of the sanitizer build sees it).
    EXPECT_NE(top->sectorMap, nullptr);
    EXPECT_EQ(top->clipRects.count(), 2);
    EXPECT_EQ(top->colors->shareCount, 1);
    // What the child views hang on stays: the root's colour record and area.
    EXPECT_EQ(top->colors, rootRecord);
    EXPECT_EQ(child->colors->rootColors, rootRecord);
    EXPECT_EQ(top->area, rootArea);
    EXPECT_EQ(child->area->parent, rootArea);
    CViewColorSlot::resolveColors(child->colors);
    EXPECT_FALSE(child->colors->dirty);
}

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
        EXPECT_EQ(firstLine(c.create()), c.message);
    }
}

TEST_F(ViewTest, RootViewNeedsThePalette) {
    palette->destroy();
    palette = nullptr;
    const std::string e = makeError(root, "ui:view", "second", {{"is-root-view", "true"}});
    EXPECT_EQ(firstLine(e).rfind("Unable to find object 'ui.palette'", 0), 0u) << e;
}

// --- colour record

TEST_F(ViewTest, ColorSlotsFromAttribute) {
    struct Case {
        const char* value;
        std::vector<std::string> slots;
    };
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
    v->colors->dirty = false;
    EXPECT_EQ(set(v, "color", "Button"), "");
    EXPECT_FALSE(v->colors->dirty);
    EXPECT_EQ(set(v, "color", "Knob"), "");
    EXPECT_EQ(utf8(v->colors->colorName), "Knob");
    EXPECT_TRUE(v->colors->dirty);
}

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

    CView* lonely = uiView(root, "lonely", {{"is-root-view", "true"}});
    journal().clear();
    EXPECT_EQ(lonely->getWindow(), nullptr);
    EXPECT_EQ(takeAll(lonely->runEvent("close-window")), "");
    EXPECT_EQ(takeAll(lonely->runEvent("minimize-window")), "");
    EXPECT_TRUE(journal().empty());
}

TEST_F(ViewTest, ListenWindowRenderRunsTheNamedHandler) {
    CView* panel = uiView(top, "panel");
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

    EXPECT_EQ(set(v, "image-set", ""), "");
    EXPECT_EQ(v->imageSet, nullptr);
    EXPECT_NE(set(v, "image-set", "nothing.here").find("refers to a non-existent object"), std::string::npos);
    EXPECT_NE(set(v, "image-set", "ui").find("of incompatible type"), std::string::npos);
}

// --- error reports

TEST_F(ViewTest, ReportErrorHandsTheMessageToTheErrorPopup) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv", {{"win-error-message-tag", "ErrorWin"}}));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(logGetPath().isEmpty());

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
    EXPECT_FALSE(a.find("do-showerror")->getBool(true));
    EXPECT_TRUE(a.find("is-popup-toggle-always-create")->getBool(false));
    EXPECT_TRUE(a.find("is-copy-to-clipboard-hidden")->getBool(false));
    EXPECT_EQ(utf8(a.getString("popup-tag")), "ErrorWin");
    EXPECT_EQ(utf8(a.getString("title")), "Saving");
    // Without a log file only the message, without its location lines.
    EXPECT_EQ(utf8(a.getString("title-message")), "Disk full");
    EXPECT_EQ(utf8(a.getString("owner-window")), fullName(top));

    v->showErrorMessage("m", "", true);
    EXPECT_FALSE(v->lastToggle.has("title"));
    EXPECT_FALSE(v->lastToggle.find("is-copy-to-clipboard-hidden")->getBool(true));
}

TEST_F(ViewTest, ReportErrorWithALogFileTakesEveryLine) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    logSetPath(CString((::testing::TempDir() + "view_report_error.log").c_str()));
    CErrorTrace* e = QEL_ERROR("Disk full");
    e = QEL_PASS(e);
    EXPECT_TRUE(v->reportError(e, "", true));
    logSetPath(CString());
    const std::string text = utf8(v->lastToggle.getString("title-message"));
    EXPECT_EQ(firstLine(text), "Disk full");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(ViewTest, AFailingErrorPopupIsLoggedOnly) {
    auto* v = static_cast<CPopupView*>(make(top, "test:popup-view", "pv"));
    v->failToggle = true;
    CLogCapture log;
    EXPECT_TRUE(v->reportError(QEL_ERROR("first"), "", true));
    EXPECT_EQ(v->toggles, 1);
    EXPECT_TRUE(log.contains("no error window"));
}

// --- dump

TEST_F(ViewTest, DebugDumpWritesTheSubtree) {
    CView* panel = uiView(top, "panel", {{"b", "2"}, {"a", "1"}});
    make(panel, "core:object", "data", {{"k", "v"}});
    CStringArray extra;
    extra.addC("extra line");
    CLogCapture log;
    ASSERT_EQ(takeAll(panel->debugDump(nullptr, 0, &extra)), "");

    const std::vector<std::string>& l = log.lines;
    ASSERT_GE(l.size(), 10u);
    EXPECT_EQ(l.front(), "<ui:view> // " + fullName(panel));
    EXPECT_EQ(l[1], "    extra line");
    EXPECT_EQ(l[2].rfind("    * COMPACT-SIZE:", 0), 0u) << l[2];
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
    EXPECT_EQ(it->size(), 1023u);
}

// --- view-area update

TEST_F(ViewTest, EdgesRoundToPixels) {
    struct Case {
        double left, right;
        int32_t x, width;
    };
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
        EXPECT_EQ(r->requestedY, static_cast<int32_t>(c.total.y));
    }

    // A sub-area keeps its request and is cut again.
    const int32_t i = panel->addClipRect();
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
    ASSERT_EQ(takeAll(top->runEvent("request-view-area-updates")), "");
    const CViewRect r{0, 0, 300, 200};
    journal().clear();
    ASSERT_EQ(takeAll(top->onViewAreaUpdate(r, r)), "");
    ASSERT_EQ(takeAll(top->onViewAreaUpdate(r, r)), "");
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
        s->area->engine->setConstant(s->area->variables[kAreaCompactWidth], c.compact);
        ASSERT_EQ(takeAll(s->setAttrDouble("offset-x", c.offset, true)), "");
        hear(s, "update-scroller");
        journal().clear();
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
    ASSERT_EQ(takeAll(v->onViewAreaUpdate({0, 0, 400, 100}, {0, 0, 300, 100})), "");
    EXPECT_FALSE(v->hasAttr("ratio-x"));
    EXPECT_TRUE(journal().empty());
}

}  // namespace
