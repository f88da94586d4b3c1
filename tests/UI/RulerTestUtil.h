// What the ruler and grid-line tests share: a ruled view "ruled" beside
// which rulers are made with the description's common attributes, a range
// "range" of -60..0, the palette colour "Ruler" and a canvas of 80 x 120
// pixels at the window origin.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Other/CLinearBitmap.h"
#include "UI/CParamBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

namespace rulertest {

using namespace viewtest;
using qeltest::CLogCapture;

// "test:counted-ruler": a ruler whose "label-shift" handler counts its calls.
class CCountedRuler : public CRuler {
public:
    CErrorTrace* attrLabelShift(CAttrValue* v) override {
        // Counted before the base handler runs, so a call that ends in an error is counted too.
        ++shiftCalls;
        return CRuler::attrLabelShift(v);
    }
    int shiftCalls = 0;
};

// "test:routing-list": the channel names "L" and "{R}".
class CRoutingList : public CValueList {
public:
    CErrorTrace* fillItems(CStringArray& items) override {
        items.addC("L");
        items.addC("{R}");
        return nullptr;
    }
};

// "test:named-list": the items of its attribute "names", split at ",".
class CNamedList : public CValueList {
public:
    CErrorTrace* fillItems(CStringArray& items) override {
        CStringArray names;
        // "names" is read anew at each fill, so a changed attribute takes effect the next time the
        // items are filled.
        getAttrString("names").split(',', names, false, true);
        for (int32_t i = 0; i < names.count(); ++i) items.add(names[i]);
        return nullptr;
    }
};

// "test:hairline-counter": counts "hairlines-update" of the ruler it listens to.
class CHairlineCounter : public CObject {
public:
    CErrorTrace* onCount() {
        ++count;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CHairlineCounter, "count", onCount);
    }
    int count = 0;
};

constexpr int32_t kCanvasW = 80;
constexpr int32_t kCanvasH = 120;

// A test makes a ruler with ruler(), gives it rectangles with layout(), draws it with paint() and
// then reads the canvas through painted() or paintedColumnsOfRow(). The canvas belongs to the
// fixture object, so each test starts with its own.
class RulerTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        // SetUp runs for each test, but the class table must be registered only once per process;
        // the static initialiser sees to that. The framework's classes are registered just before,
        // by ensureViewTestSetup.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:counted-ruler", createObjectOf<CCountedRuler>, CRuler::registerHandlers},
                {"test:routing-list", createObjectOf<CRoutingList>, CValueList::registerHandlers},
                {"test:named-list", createObjectOf<CNamedList>, CValueList::registerHandlers},
                {"test:hairline-counter", createObjectOf<CHairlineCounter>, CHairlineCounter::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // Makes the tree, and with it `palette` and `top`, which the lines below need.
        UIViewTreeTest::SetUp();
        // The colour sits in the palette itself and computes nothing until activatePalette applies
        // a value, so it has to be made first.
        ASSERT_EQ(makePaletteColor(palette, palette, "Ruler", "ff0000"), "");
        ASSERT_EQ(activatePalette(palette), "");
        range = make(top, "ui:min-max", "range", {{"min", "-60"}, {"max", "0"}, {"scale-power", "1"}});
        ruled = uiView(top, "ruled");
        ASSERT_EQ(qeltest::takeAll(canvas.create(kCanvasW, kCanvasH, true)), "");
        // The sector keeps a pointer to the canvas member, so its size and clip must be changed
        // along with the canvas.
        sector.target = &canvas;
        sector.bitmapWidth = kCanvasW;
        sector.bitmapHeight = kCanvasH;
        sector.clip = {0, 0, kCanvasW, kCanvasH};
    }

    // A ruler beside "ruled" with the description's common attributes, in
    // `owner` (the root view "main" when null).
    CRuler* ruler(Attrs attrs = {}, const char* tag = "ui:ruler", CObject* owner = nullptr) {
        CAttrMap map;
        const std::pair<const char*, const char*> common[] = {{"placement", "left"},
                                                              {"ruled-view", "^.ruled"},
                                                              {"min-max", "^.range"},
                                                              {"hairline-lengths", "4 5 6 8"},
                                                              {"label-format", "%.0f"},
                                                              {"label-size", "13.0"},
                                                              {"label-shift", "3.0"},
                                                              {"ruler-size", "20"},
                                                              {"ruler-stepping", "1/3/6"},
                                                              {"is-show-hairlines", "true"},
                                                              {"is-show-labels", "true"},
                                                              {"color", "Ruler"},
                                                              {"label-area-path", ".label-area"}};
        for (const auto& a : common) map.setText(a.first, a.second);
        // Written after the common attributes, so a caller's value replaces the default of the
        // same name, for example {"label-size", "9.0"} instead of "13.0".
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll((owner ? owner : top)->createChild(&c, CString(tag), CString("ruler"), false, &map)), "");
        // Null when creation failed or `tag` names a class that is no CRuler; then no label area
        // is made and `labelArea` keeps its former value.
        CRuler* r = dynamic_cast<CRuler*>(c);
        // The child's name must match "label-area-path". With several rulers in a test,
        // `labelArea` points to the area of the last one made.
        if (r) labelArea = static_cast<CRulerArea*>(make(r, "ui:ruler-area", "label-area", {{"text-color", "Ruler"}}));
        return r;
    }
    // Sets just two attributes besides `attrs`, so the caller decides which of the others are
    // absent or wrong. Returns the error text of the creation, empty when it succeeds.
    std::string rulerError(Attrs attrs) {
        CAttrMap map;
        map.setText("ruled-view", "^.ruled");
        map.setText("hairline-lengths", "4 5 6 8");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        CLogCapture quiet;
        return takeAll(top->createChild(&c, CString("ui:ruler"), CString("bad"), false, &map));
    }
    // The ruled view's total and visible rectangles, then the ruler's layout pass.
    void layout(CRuler* r, const CViewRect& total, const CViewRect& visible) {
        ruled->area->totalRect = total;
        ruled->area->clipRect = visible;
        // A strip 20 wide directly left of the ruled view, in line with the defaults "ruler-size"
        // 20 and "placement" left. A total of {20, 0, 60, 120} gives {0, 0, 20, 120}. Other values
        // of those attributes do not change it, and a total.x below 20 puts part of the strip left
        // of column 0.
        const CViewRect own{total.x - 20, total.y, 20, total.height};
        r->area->totalRect = own;
        r->area->clipRect = own;
        EXPECT_EQ(takeAll(r->onViewAreaUpdate(own, own)), "");
    }
    // Clears the canvas to opaque black first, so nothing of an earlier paint is left. When
    // prepareDraw returns false nothing is drawn and painted() is false everywhere.
    void paint(CView* view) {
        for (int32_t y = 0; y < kCanvasH; ++y)
            CLinearBitmap::fillRun(canvas, 0, kCanvasW - 1, y, 0, 0, 0, kOpaqueWeight);
        view->prepareDrawStates();
        if (view->prepareDraw()) view->drawView(&sector);
    }
    // The mask drops the alpha byte, without which the opaque black background would count as
    // painted. Anything drawn in pure black goes unnoticed. The stride is in bytes, so the row is
    // found before the cast; x and y are not checked and must lie within the canvas.
    bool painted(int32_t x, int32_t y) const {
        return (reinterpret_cast<const uint32_t*>(canvas.pixels + size_t(y) * canvas.stride)[x] & 0xffffff) != 0;
    }
    // Columns in ascending order: pixels painted at 3, 4 and 7 give {3, 4, 7}, an untouched row
    // gives an empty list.
    std::vector<int32_t> paintedColumnsOfRow(int32_t y) const {
        std::vector<int32_t> out;
        for (int32_t x = 0; x < kCanvasW; ++x)
            if (painted(x, y)) out.push_back(x);
        return out;
    }

    CObject* range = nullptr;
    CView* ruled = nullptr;
    CRulerArea* labelArea = nullptr;
    CLinearBitmap canvas;
    CRenderSector sector;
};

}  // namespace rulertest
