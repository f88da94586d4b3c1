// The global interface settings: factors and switches from their attributes,
// and the live bindings to the stored settings shared by every editor.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/CSharedAttribute.h"
#include "UI/CGlobalSettings.h"
#include "ViewTestUtil.h"
#include "platform/MainLoop.h"
#include "support/ChildMaker.h"
#include "support/PrivatePrefs.h"

using namespace viewtest;

namespace {

// Hands the attributes to createChild in a map, so they are applied while the object is being
// made. A failed creation is recorded by EXPECT_EQ without ending the test, so the result can be
// null and the caller has to check it.
CGlobalSettings* makeSettings(CObject* owner, const char* name,
                              std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (const auto& a : attrs) map.setText(a.first, a.second);
    CGlobalSettings* s = nullptr;
    EXPECT_EQ(takeAll(owner->createChild(&s, "ui:global-settings", CString(name), false, &map)), "");
    return s;
}

// Keeps one settings object without attributes under a bare root, so each test starts from the
// constructed state and changes one attribute at a time through set().
class GlobalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        settings = makeSettings(root, "s", {});
        ASSERT_NE(settings, nullptr);
    }
    // The settings object is a child of root and goes with it; it must not be destroyed
    // separately.
    void TearDown() override { root->destroy(); }

    // Returns the error text of the assignment; an empty string means it was accepted. Values that
    // do not convert are accepted too, so tests have to look at the field for the effect.
    std::string set(const char* attr, const char* value) {
        return takeAll(settings->setAttribute(CString(attr), CString(value), true));
    }

    CObject* root = nullptr;
    CGlobalSettings* settings = nullptr;
};

// The factors stay 0.0 until a precision attribute is set. That differs from a precision of "0",
// which gives 0.05, 0.2 or 1/1.5.
TEST_F(GlobalSettingsTest, ConstructorValues) {
    EXPECT_EQ(settings->dragFactor, 0.0);
    EXPECT_EQ(settings->mouseWheelFactor, 0.0);
    EXPECT_EQ(settings->shiftKeyFactor, 0.0);
    EXPECT_TRUE(settings->isCurveDragAddsPoints);
    EXPECT_FALSE(settings->isMouseWheelOnLists);
    EXPECT_FALSE(settings->radialKnobMode);
    EXPECT_TRUE(settings->showKnobLabels);
    EXPECT_TRUE(settings->showVirtualKeyboard);
    EXPECT_FALSE(settings->tabletMode);
}

// The expected values fit a geometric curve between the factors at 0 and 1: start * (end /
// start)^p. For a drag precision of 0.8 that is 0.05 * 0.02^0.8 = 0.0021867; for a wheel precision
// of 0.5 it is 0.2 * 0.025^0.5 = 0.0316228.
TEST_F(GlobalSettingsTest, PrecisionsBecomeFactors) {
    struct Case {
        const char* attr;
        const char* value;
        double CGlobalSettings::*field;
        double expected;
    } cases[] = {
        {"drag-precision", "0", &CGlobalSettings::dragFactor, 0.05},
        {"drag-precision", "1", &CGlobalSettings::dragFactor, 0.001},
        {"drag-precision", "0.8", &CGlobalSettings::dragFactor, 0.0021867},
        {"drag-precision", "fine", &CGlobalSettings::dragFactor, 0.05},  // not a number: as 0
        {"mouse-wheel-precision", "0", &CGlobalSettings::mouseWheelFactor, 0.2},
        {"mouse-wheel-precision", "1", &CGlobalSettings::mouseWheelFactor, 0.005},
        {"mouse-wheel-precision", "0.5", &CGlobalSettings::mouseWheelFactor, 0.0316228},
        {"mouse-wheel-precision", "", &CGlobalSettings::mouseWheelFactor, 0.2},
        {"shift-key-precision", "0", &CGlobalSettings::shiftKeyFactor, 1.0 / 1.5},
        {"shift-key-precision", "1", &CGlobalSettings::shiftKeyFactor, 0.1},
        {"shift-key-precision", "0.5", &CGlobalSettings::shiftKeyFactor, 0.2581989},
        {"shift-key-precision", "1e", &CGlobalSettings::shiftKeyFactor, 1.0 / 1.5},
    };
    // All cases run on the same object, so their order matters: "fine" comes after "0.8" and must
    // bring dragFactor back to 0.05, which shows that bad text resets the factor and does not keep
    // the previous one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
        ASSERT_EQ(set(c.attr, c.value), "");
        // The tolerance is relative because the factors run from 0.001 to 0.667; a fixed one wide
        // enough for the largest would hide errors in the smallest.
        EXPECT_NEAR(settings->*c.field, c.expected, c.expected * 3e-5);  // the values as published
    }
    // A finer setting always gives a smaller factor.
    for (const char* attr : {"drag-precision", "mouse-wheel-precision", "shift-key-precision"}) {
        SCOPED_TRACE(attr);
        // Starts above any expected factor so that the first comparison passes, and starts again
        // for each attribute because their scales differ.
        double previous = 1e9;
        // -0.5 and 2 lie outside the 0 to 1 range on purpose: with the strict comparison below,
        // clamping the precision would give equal neighbours and fail.
        for (const char* p : {"-0.5", "0", "0.25", "0.5", "0.75", "1", "2"}) {
            ASSERT_EQ(set(attr, p), "");
            const double f = std::string(attr) == "drag-precision"          ? settings->dragFactor
                             : std::string(attr) == "mouse-wheel-precision" ? settings->mouseWheelFactor
                                                                            : settings->shiftKeyFactor;
            EXPECT_LT(f, previous) << p;
            previous = f;
        }
    }
}

TEST_F(GlobalSettingsTest, SwitchesFollowTheirAttributes) {
    struct Case {
        const char* attr;
        bool CGlobalSettings::*field;
    } cases[] = {
        {"is-curve-drag-adds-points", &CGlobalSettings::isCurveDragAddsPoints},
        {"is-mouse-wheel-on-lists", &CGlobalSettings::isMouseWheelOnLists},
        {"radial-knob-mode", &CGlobalSettings::radialKnobMode},
        {"show-knob-labels", &CGlobalSettings::showKnobLabels},
        {"show-virtual-keyboard", &CGlobalSettings::showVirtualKeyboard},
        {"tablet-mode", &CGlobalSettings::tabletMode},
    };
    // Each bad value follows "1", so the switch is on beforehand and "perhaps" has to turn it off
    // actively.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        ASSERT_EQ(set(c.attr, "true"), "");
        EXPECT_TRUE(settings->*c.field);
        ASSERT_EQ(set(c.attr, "false"), "");
        EXPECT_FALSE(settings->*c.field);
        ASSERT_EQ(set(c.attr, "1"), "");
        EXPECT_TRUE(settings->*c.field);
        ASSERT_EQ(set(c.attr, "perhaps"), "");  // does not convert: off
        EXPECT_FALSE(settings->*c.field);
    }
    // The two settings nobody reads here stay plain attributes.
    EXPECT_EQ(set("frames-per-second", "60"), "");
    EXPECT_EQ(set("show-preset-selector", "true"), "");
    EXPECT_EQ(settings->getAttrInt("frames-per-second"), 60);
    EXPECT_TRUE(settings->getAttrBool("show-preset-selector"));
}

// ---- live bindings to the stored settings ----

// Editor trees as the description builds them: "ui" (with the event bridge
// that carries store changes), "ui.global-data" with stored settings of the
// global store and "ui.global-settings" bound to them.
class StoredSettingsTest : public ::testing::Test, protected qeltest::CChildMaker {
protected:
    // The preferences folder is chosen before any editor exists, so stored settings are first
    // looked up with it in place. The main thread lock is held until TearDown, and the previous
    // loop is kept to be put back there.
    void SetUp() override {
        qeltest::usePrivatePrefsFolder("tesk-global-settings");
        ensureViewTestSetup();
        platform::mainThreadLock();
        previousLoop = platform::setMainLoop(&loop);
    }
    // Undoes SetUp in reverse: the trees go while the test's loop is still installed, and the lock
    // is released last.
    void TearDown() override {
        for (CObject* r : roots) r->destroy();
        loop.runOnePass();  // wake-ups still posted for the destroyed bridges
        platform::setMainLoop(previousLoop);
        platform::mainThreadUnlock();
    }

    // Every call builds a separate tree with its own root and notify server. The trees have only
    // the global store in common, through equal data names. The stored settings are made before
    // the object whose attributes refer to them by path.
    CGlobalSettings* editor() {
        CObject* root = new CObject();
        root->initRoot(new CNotifyServer());
        roots.push_back(root);
        CObject* ui = make(root, "ui:ui-event-bridge", "ui", {});
        CObject* data = make(ui, "core:object", "global-data", {});
        make(data, "core:shared-attribute", "tablet-mode",
             {{"storage-type", "global"},
              {"attribute", "tablet-mode"},
              {"data-name", "tablet-mode"},
              {"def-value", "false"}});
        make(data, "core:shared-attribute", "drag-precision",
             {{"storage-type", "global"},
              {"attribute", "drag-precision"},
              {"data-name", "drag-precision"},
              {"def-value", "0.8"}});
        return static_cast<CGlobalSettings*>(
            make(ui, "ui:global-settings", "global-settings",
                 {{"tablet-mode", "{*/ui.global-data.tablet-mode tablet-mode}"},
                  {"drag-precision", "{*/ui.global-data.drag-precision drag-precision}"}}));
    }
    // Climbs from the settings object to its "ui" owner and looks down from there, for example to
    // ".global-data.tablet-mode". Null if nothing is found or it has another type.
    static CSharedAttribute* stored(CGlobalSettings* s, const char* name) {
        return dynamic_cast<CSharedAttribute*>(s->getOwner()->findObject(CString(".global-data.").concat(name)));
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    std::vector<CObject*> roots;
};

TEST_F(StoredSettingsTest, TheDefaultsApplyAndAChangeReachesTheSettings) {
    CGlobalSettings* s = editor();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->tabletMode);
    // The stored default "0.8" has passed through the binding and the precision curve.
    EXPECT_NEAR(s->dragFactor, 0.0021867, 1e-7);

    // The settings window edits the stored setting's attribute.
    CSharedAttribute* drag = stored(s, "drag-precision");
    ASSERT_NE(drag, nullptr);
    // This change arrives within the same tree during the call, so no loop pass is needed before
    // the check.
    ASSERT_EQ(takeAll(drag->setAttribute("drag-precision", "1", true)), "");
    EXPECT_NEAR(s->dragFactor, 0.001, 1e-9);
}

TEST_F(StoredSettingsTest, TabletModeReachesEveryEditor) {
    CGlobalSettings* a = editor();
    CGlobalSettings* b = editor();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CSharedAttribute* mode = stored(a, "tablet-mode");
    ASSERT_NE(mode, nullptr);

    // Only the first editor's stored setting is written; the second can learn of it only through
    // the shared store, and the loop pass comes before the checks to deliver that.
    mode->setValue("true");
    loop.runOnePass();
    EXPECT_TRUE(a->tabletMode);
    EXPECT_TRUE(b->tabletMode);
    // An editor opened later reads the stored value.
    CGlobalSettings* c = editor();
    ASSERT_NE(c, nullptr);
    // Its own default is "false", so true can only come from the store.
    EXPECT_TRUE(c->tabletMode);

    mode->setValue("false");
    loop.runOnePass();
    EXPECT_FALSE(a->tabletMode);
    EXPECT_FALSE(b->tabletMode);
    EXPECT_FALSE(c->tabletMode);
}

}  // namespace
