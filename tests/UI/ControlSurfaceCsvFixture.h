// The control surface's control-point CSV fixture: an instance with the
// count, band and xy parameters of two groups, an editor with bridges to them,
// surfaces of one layer on chosen roles, and the file loads and saves.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlSurfaceTestUtil.h"
#include "support/TempFolder.h"

namespace surfacetest {

using Params = std::vector<std::pair<std::string, std::string>>;
using Points = std::vector<std::pair<double, double>>;

// Per group, four elements: "count" 0..4 (2), "x" 0..100000, "y" -30..30,
// "bw" 0..10, "dyn" 0..1 (0.25), "mode" named Off, Peaking, Lo-shelf,
// Hi-shelf; "xy" frequency 0..30000 and value -30..30.
inline void addCsvParams(CObject* main) {
    // The "mode" parameter names this converter by its path, and its range 0..3 matches the four
    // names in order, so its defaults 3,1,2,1 read as Hi-shelf, Peaking, Lo-shelf, Peaking.
    makeChild(main, "audio:cvt-enum", "cvt-mode", {{"state-names", "Off;Peaking;Lo-shelf;Hi-shelf"}});
    const auto param = [&](const char* name, const char* size, const char* cvt, const char* min, const char* max,
                           const char* defs) {
        makeChild(main, "audio:param", name,
                  {{"visual-name", name},
                   {"element-size", size},
                   {"converter", cvt},
                   {"converter2", kRealConverter},
                   {"min-values", min},
                   {"max-values", max},
                   {"def-values", defs},
                   {"is-storable", "true"}});
    };
    param("count", "1", kRealConverter, "0", "4", "2");
    // The defaults do not ascend: with the default count of 2 the active elements are 3000 then
    // 1000, so element order and order by x give different results.
    param("x", "1", kRealConverter, "0", "100000", "3000,1000,2000,4000");
    param("y", "1", kRealConverter, "-30", "30", "3,1,2,4");
    param("bw", "1", kRealConverter, "0", "10", "1,1,1,1");
    param("dyn", "1", kRealConverter, "0", "1", "0.25,0.25,0.25,0.25");
    param("mode", "1", "shared::audio.modMain.cvt-mode", "0", "3", "3,1,2,1");
    // Commas separate elements and spaces separate the two values inside one, so element 0 is
    // frequency 3000 with value 3.
    param("xy", "2", kRealConverter, "0 -30", "30000 30", "3000 3,1000 1,2000 2,4000 4");
}

const char* const kCsvParamNames[] = {
    "plugin.modMain.count", "plugin.modMain.x",    "plugin.modMain.y",  "plugin.modMain.bw",
    "plugin.modMain.dyn",   "plugin.modMain.mode", "plugin.modMain.xy", "plugin.modMain.io-params.group-names",
};

// A test picks its surface with bands() or curve(), runs a load or save through perform(), then
// checks the parameters, the file text or the error flags.
class CCsvSurfaceFixture : public grouptest::InstanceFixture {
protected:
    void SetUp() override {
        setUpInstance(
            {classEntry<CTestLayer>("test:cs-layer")},
            [](CObject* shared) { buildDefinitions(shared, addCsvParams, "Front,Rear"); }, "QLCV", kCsvParamNames);
        // The "<name>-bridge" objects must exist before a layer is made, because csvLayer() refers
        // to them by path and audio() and setValue() find them by that name.
        makeBridges(ui, {"count", "x", "y", "bw", "dyn", "mode", "xy"});
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        top = makeChild(ui, "ui:view", "main", {{"is-root-view", "true"}});
        makeChild(ui, "ui:min-max", "rx", {{"min", "0"}, {"max", "100000"}});
        makeChild(ui, "ui:min-max", "ry", {{"min", "-30"}, {"max", "30"}});
        // A plain object that only holds the attributes written by the surface's error commands;
        // flagged() reads them back.
        flag = makeChild(ui, "core:object", "flag");
        drain();
        ASSERT_TRUE(folder.valid());
    }

    // The surface with "csv-table-format" and one layer on `params`, and the
    // error commands that mark "flag".
    CTestLayer* csvLayer(const char* format, const Params& params) {
        // Must succeed before perform(), which runs its event on `s`. Returns null if the surface
        // could not be made.
        CAttrMap map;
        map.setText("interface-client", "ui.interface-client");
        map.setText("csv-table-format", format);
        s = dynamic_cast<CControlSurface*>(linktest::make(top, "ui:control-surface", "cs", &map));
        if (!s) return nullptr;
        // Each command sets an attribute named after its own event, so a load error and a save
        // error can be told apart on the one flag object.
        for (const char* event : {"error-csv-load", "error-csv-save"})
            makeChild(
                s, "ui:view-command", event,
                {{"on-event", event}, {"set-attr", event}, {"set-attr-target", "ui.flag"}, {"set-attr-value", "1"}});
        // The layer comes before its parameters: its init adds the record to the surface, and each
        // parameter is then stored in that record by role name.
        auto* l = static_cast<CTestLayer*>(makeChild(
            s, "test:cs-layer", "points", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}));
        // The pair is role, then parameter: {"filter-mode", "mode"} makes "ui-param-filter-mode"
        // on "ui.mode-bridge".
        for (const auto& p : params)
            makeChild(l, "ui:ui-param", ("ui-param-" + p.first).c_str(),
                      {{"bridge", ("ui." + p.second + "-bridge").c_str()}});
        drain();
        return l;
    }
    CTestLayer* bands(const char* format = "2") {
        return csvLayer(
            format,
            {{"count", "count"}, {"x", "x"}, {"y", "y"}, {"bw", "bw"}, {"dyn", "dyn"}, {"filter-mode", "mode"}});
    }
    // Here one two-valued parameter supplies both coordinates, where bands() uses separate "x" and
    // "y".
    CTestLayer* curve(const char* format = "1") { return csvLayer(format, {{"count", "count"}, {"xy", "xy"}}); }

    std::string write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the name is returned. Binary mode keeps line endings exactly as given.
        std::ofstream(folder.file(name), std::ios::binary) << text;
        return name;
    }
    // Takes a full path, unlike write(), which takes a name inside the folder. A file that cannot
    // be opened gives an empty string.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    CErrorTrace* perform(const char* event, const std::string& name, const std::string& path = "") {
        CAttrMap attrs;
        // The default folder gets a trailing slash; a path given by the test is passed on
        // unchanged.
        attrs.setText("path", (path.empty() ? folder.path() + "/" : path).c_str());
        attrs.setText("filename", name.c_str());
        CErrorTrace* e = s->runEvent(CString(event), &attrs);
        // Pending work is run before returning, so the test can check parameters and flags
        // straight away.
        drain();
        return e;
    }
    double audio(const char* name, int32_t element, int32_t index = 0) {
        auto* b = static_cast<CParamBridge*>(ui->findChild((std::string(name) + "-bridge").c_str()));
        // Reads group 0 only. The array starts zeroed, so a missing bridge yields 0; `index`
        // selects the value within an element, such as 1 for the second half of "xy".
        double v[CUIParamValues::kCount] = {};
        if (b) b->getValues(0, element, v, CUIParamValues::kCount);
        return v[index];
    }
    // Element 0 of group 0.
    void setValue(const char* name, double value) {
        auto* b = static_cast<CParamBridge*>(ui->findChild((std::string(name) + "-bridge").c_str()));
        ASSERT_NE(b, nullptr);
        // Only the first value is filled, so on a two-valued parameter such as "xy" the second is
        // passed as 0.
        double v[CUIParamValues::kCount] = {value};
        b->setValues(0, 0, v, b->getValueCount());
        drain();
    }
    // Lists the active points in element order, unsorted: the defaults give {3000, 3} and {1000,
    // 1}.
    Points xyPoints() {
        Points out;
        for (int32_t i = 0; i < static_cast<int32_t>(audio("count", 0)); ++i)
            out.emplace_back(audio("xy", i, 0), audio("xy", i, 1));
        return out;
    }
    bool flagged(const char* event) const { return flag->getAttrInt(CString(event)) == 1; }

    qeltest::CTempFolder folder{"cs-csv"};
    CObject* top = nullptr;
    CObject* flag = nullptr;
    CControlSurface* s = nullptr;
};

}  // namespace surfacetest
