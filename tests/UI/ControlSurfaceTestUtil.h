// What the control surface tests share: an instance with per-group band
// parameters, an editor tree with a root view, and "test:cs-layer", a
// parameter owner that attaches its UI parameter children to a layer record
// of its parent surface by their role names and hands their notices on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Core/CObject.h"
#include "ParamGroupTestUtil.h"
#include "UI/CColorSwatch.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CControlSurface.h"
#include "ViewTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace surfacetest {

using namespace qel;
using namespace uiparamtest;
using qeltest::takeAll;
using qeltest::utf8;

// "test:cs-layer": the layer record "name" of the parent surface, with the
// ranges named by "min-max-x" and "min-max-y", "is-editable" and
// "is-sorted"; records the update notices of its parameters.
class CTestLayer : public CObject, public CUIParamUpdateHandler {
public:
    CErrorTrace* init() override {
        if (CErrorTrace* e = CObject::init()) return e;
        surface = dynamic_cast<CControlSurfaceBase*>(getOwner());
        if (!surface) return nullptr;
        index = surface->addLayerData(getName());
        CLayerData* l = surface->getLayer(index);
        l->editable = getAttrBool(CString("is-editable")) ? 1 : 0;
        l->sorted = getAttrBool(CString("is-sorted")) ? 1 : 0;
        l->rangeX.init(surface, getAttrString(CString("min-max-x")), CString(), nullptr, CString());
        l->rangeY.init(surface, getAttrString(CString("min-max-y")), CString(), nullptr, CString());
        return nullptr;
    }
    void onRegisterUIParam(CUIParam* param) override {
        for (int32_t r = 0; r < kRoleCountOfRoles; ++r)
            if (param->getName().equals(layerRoleName(r))) surface->getLayer(index)->params[r] = param;
    }
    void onUIParamActivate(CUIParam*) override { surface->onLayerParamActivate(index); }
    void onUIParamDeactivate(CUIParam*) override { surface->onLayerParamDeactivate(index); }
    CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override {
        updates.emplace_back(utf8(param->getName()), first, count);
        return surface->onLayerParamUpdate(index, param, first, count);
    }
    CLayerData* data() const { return surface->getLayer(index); }

    CControlSurfaceBase* surface = nullptr;
    int32_t index = -1;
    std::vector<std::tuple<std::string, int32_t, int32_t>> updates;
};

// "plugin.modMain", per group: "count" 0..6 (3); "x" 0..20000 and "freq"
// 20..20000, "y" -12..12, "bw" 0..4, "dyn" 0..1, "mode" and "prev-mode"
// 0..7, six elements each; "sel" 0..6; "xy" two values 0..1 per element
// (three points).
inline void addSurfaceParams(CObject* main) {
    const auto real = [&](const char* name, const char* min, const char* max, const char* defs) {
        makeChild(main, "audio:param", name,
                  {{"visual-name", name},
                   {"element-size", "1"},
                   {"converter", kRealConverter},
                   {"min-values", min},
                   {"max-values", max},
                   {"def-values", defs},
                   {"is-storable", "true"}});
    };
    real("count", "0", "6", "3");
    real("x", "0", "20000", "1000,2000,4000,8000,12000,16000");
    real("freq", "20", "20000", "20,200,2000,20000,100,1000");
    real("y", "-12", "12", "0,1,2,3,4,5");
    real("bw", "0", "4", "1,1,1,1,1,1");
    real("dyn", "0", "1", "0.5,0.5,0.5,0.5,0.5,0.5");
    real("mode", "0", "7", "1,2,3,4,5,6");
    real("prev-mode", "0", "7", "0,0,0,0,0,0");
    real("sel", "0", "6", "0");
    makeChild(main, "audio:param", "xy",
              {{"visual-name", "xy"},
               {"element-size", "2"},
               {"converter", kRealConverter},
               {"converter2", kRealConverter},
               {"min-values", "0 0"},
               {"max-values", "1 1"},
               {"def-values", "0 0.5,0.5 0.25,1 0.5"},
               {"is-storable", "true"}});
}

inline const char* const kSurfaceParamNames[] = {
    "plugin.modMain.count",
    "plugin.modMain.x",
    "plugin.modMain.freq",
    "plugin.modMain.y",
    "plugin.modMain.bw",
    "plugin.modMain.dyn",
    "plugin.modMain.mode",
    "plugin.modMain.prev-mode",
    "plugin.modMain.sel",
    "plugin.modMain.xy",
    "plugin.modMain.io-params.group-names",
};

// Role parameters of a layer: {role name suffix, bridge}.
using Params = std::vector<std::pair<std::string, std::string>>;

// The band roles of a layer on the parameters of `addSurfaceParams`.
inline const Params kBandRoles = {{"count", "count"},
                                  {"x", "x"},
                                  {"y", "y"},
                                  {"bw", "bw"},
                                  {"dyn", "dyn"},
                                  {"filter-mode", "mode"},
                                  {"prev-filter-mode", "prev-mode"}};

// A bridge "<name>-bridge" in `ui` for each parameter "plugin.modMain.<name>".
inline void makeBridges(CObject* ui, std::initializer_list<const char*> names) {
    for (const char* p : names)
        makeChild(
            ui, "ui:param-bridge", (std::string(p) + "-bridge").c_str(),
            {{"param", (std::string("plugin.modMain.") + p).c_str()}, {"interface-client", "ui.interface-client"}});
}

// The instance (three groups), an editor tree "ui" with a bridge
// "<name>-bridge" per parameter, a root view "main" and ranges.
class CSurfaceFixture : public grouptest::InstanceFixture {
protected:
    void SetUp() override {
        setUpInstance(
            {classEntry<CTestLayer>("test:cs-layer")},
            [](CObject* shared) { buildDefinitions(shared, addSurfaceParams, "Front,Rear,Wide"); }, "QLCS",
            kSurfaceParamNames);
        makeBridges(ui, {"count", "x", "freq", "y", "bw", "dyn", "mode", "prev-mode", "sel", "xy"});
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        // The surfaces' colour swatch: colour 0 "CSPointOff", 1 "CSPoint".
        swatch = static_cast<CColorSwatch*>(makeChild(ui, "ui:color-swatch", "cs-swatch"));
        swatch->colorNames.findOrInsert(0)->value = CString("CSPointOff");
        swatch->colorNames.findOrInsert(1)->value = CString("CSPoint");
        top = makeChild(ui, "ui:view", "main", {{"is-root-view", "true"}});
        drain();
    }

    CMinMax* range(const char* name, const char* min, const char* max, bool isLog, const char* power = "1") {
        return static_cast<CMinMax*>(
            makeChild(ui, "ui:min-max", name,
                      {{"min", min}, {"max", max}, {"is-log", isLog ? "true" : "false"}, {"scale-power", power}}));
    }
    CControlSurface* surface(Attrs attrs = {}) {
        std::vector<std::pair<const char*, const char*>> all = {{"interface-client", "ui.interface-client"},
                                                                {"color-swatch", "ui.cs-swatch"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        CAttrMap map;
        for (const auto& a : all) map.setText(a.first, a.second);
        return dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
    }
    // A layer with the given role parameters.
    CTestLayer* layer(CControlSurface* s, const char* name, Attrs attrs, const Params& params) {
        auto* l = static_cast<CTestLayer*>(makeChild(s, "test:cs-layer", name, attrs));
        for (const auto& p : params)
            makeChild(l, "ui:ui-param", ("ui-param-" + p.first).c_str(),
                      {{"bridge", ("ui." + p.second + "-bridge").c_str()}});
        drain();
        return l;
    }
    // A local parameter of the layer: writes are positions (0..1), the
    // value read is the text of "shared-attribute-value".
    static CUIParam* simpleParam(CTestLayer* l, const char* role) {
        return static_cast<CUIParam*>(makeChild(l, "ui:ui-param", (std::string("ui-param-") + role).c_str(),
                                                {{"is-simple-attr", "true"},
                                                 {"simple-min-value", "0"},
                                                 {"simple-max-value", "1"},
                                                 {"shared-attribute-value", "0"}}));
    }
    // A drawn handle of 10 x 10 pixels centred on (x, y), drawn last.
    static void addHandle(CControlSurfaceBase* s, int32_t layerIndex, int32_t point, double x, double y) {
        auto* d = poolNew<CDrawPoint>();
        d->x = x;
        d->y = y;
        d->layer = layerIndex;
        d->point = point;
        d->left = x - 5.0;
        d->top = y - 5.0;
        d->width = 10.0;
        d->height = 10.0;
        s->drawPoints.add(d);
    }
    void setAudio(const char* name, int32_t group, int32_t element, double value, int32_t index = 0) {
        auto* b = static_cast<CParamBridge*>(ui->findChild((std::string(name) + "-bridge").c_str()));
        ASSERT_NE(b, nullptr) << name;
        double v[CUIParamValues::kCount] = {};
        b->getValues(group, element, v, CUIParamValues::kCount);
        v[index] = value;
        b->setValues(group, element, v, b->getValueCount());
        drain();
    }

    CObject* top = nullptr;
    CColorSwatch* swatch = nullptr;
};

}  // namespace surfacetest
