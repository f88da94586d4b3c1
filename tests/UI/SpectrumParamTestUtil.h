// What the tests of the stored spectra share: an instance with the spectrum
// import, export and static-spectrum parameters and an editor tree on it,
// with their bridges, the spectrum colour swatch, the visualisation exchange
// and an event counter.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "RangeTestUtil.h"
#include "StagedBuild.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"
#include "UIParamTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace spectest {

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;
using uiparamtest::makeChild;
using Lines = std::vector<std::string>;

using rangetest::CEventCounter;

// The events counted so far; the counter starts again.
inline Lines takeEvents(CEventCounter* counter) {
    Lines out;
    // Swapping with a fresh vector hands over the events and empties the counter in one step.
    out.swap(counter->events);
    return out;
}

// "modMain.modTESK": the slot, colour and underlay parameters, "slot-from"
// (1.5 .. 4), the five-slot "specstatic-params" and the five EQ curves.
inline void addParams(CObject* main) {
    // Runs once per test binary, on the shared tree, as the `addParams` callback of
    // buildDefinitions. A parameter added here also needs its full name in kParamNames, and an
    // entry in bridgeNames if tests reach it through a bridge.
    CObject* tesk = makeChild(main, "core:object", "modTESK");
    const char* real = uiparamtest::kRealConverter;
    const char* text = uiparamtest::kTextConverter;
    // This parameter and "spec-import-color" are made outside the loop below because they leave
    // out "is-single-group".
    makeChild(tesk, "audio:param", "spec-export-slot",
              {{"element-size", "1"},
               {"converter", real},
               {"min-values", "0"},
               {"max-values", "48"},
               {"def-values", "0"},
               {"is-storable", "true"}});
    makeChild(tesk, "audio:param", "spec-import-color",
              {{"element-size", "1"},
               {"converter", real},
               {"min-values", "0"},
               {"max-values", "16"},
               {"def-values", "0,1,2,3,4"},
               {"is-storable", "true"}});
    // These three differ only in name, range and defaults; the loop gives them the same remaining
    // attributes, "is-single-group" among them.
    const struct {
        const char *name, *min, *max, *def;
    } single[] = {{"spec-import-slot", "0", "48", "0,0,0,0,0"},
                  {"spec-underlay-group", "0", "8", "0"},
                  {"slot-from", "1.5", "4", "2"}};
    for (const auto& p : single)
        makeChild(tesk, "audio:param", p.name,
                  {{"element-size", "1"},
                   {"converter", real},
                   {"min-values", p.min},
                   {"max-values", p.max},
                   {"def-values", p.def},
                   {"is-storable", "true"},
                   {"is-single-group", "true"}});
    CObject* statics = makeChild(tesk, "core:object", "specstatic-params");
    makeChild(statics, "audio:param", "name",
              {{"element-size", "1"},
               {"data-type", "string"},
               {"converter", text},
               {"def-values", "One,Two,Three,Four,Five"},
               {"is-storable", "true"},
               {"is-single-group", "true"}});
    // Four commas separate five empty entries, one for each static slot, as in the other lists of
    // this object.
    makeChild(statics, "audio:param", "data",
              {{"element-size", "1"},
               {"data-type", "raw"},
               {"converter", text},
               {"def-values", ",,,,"},
               {"is-storable", "true"},
               {"is-single-group", "true"}});
    // The defaults 5 to 9 differ from the 0 to 4 of "spec-import-color", so an untouched static
    // slot cannot be mistaken for an import slot by its colour.
    makeChild(statics, "audio:param", "color",
              {{"element-size", "1"},
               {"converter", real},
               {"min-values", "0"},
               {"max-values", "16"},
               {"def-values", "5,6,7,8,9"},
               {"is-storable", "true"},
               {"is-single-group", "true"}});
    makeChild(statics, "audio:param", "enable",
              {{"element-size", "1"},
               {"converter", real},
               {"min-values", "0"},
               {"max-values", "1"},
               {"def-values", "0,0,0,0,0"},
               {"is-storable", "true"},
               {"is-single-group", "true"}});
    // Held as text with the text converter, unlike "color" and "enable", and therefore without
    // minimum and maximum.
    makeChild(statics, "audio:param", "shift",
              {{"element-size", "1"},
               {"data-type", "string"},
               {"converter", text},
               {"def-values", "0,0,0,0,0"},
               {"is-storable", "true"},
               {"is-single-group", "true"}});
    // The EQ curves: per group, points of (frequency, linear gain).
    CObject* cvt = makeChild(main, "core:object", "cvt");
    // Made before the curves, which name these converters by their shared path
    // "shared::audio.modMain.cvt". Renaming either object means changing "converter" and
    // "converter2" below.
    makeChild(cvt, "audio:cvt-freq", "freq", {{"label", "Hz"}});
    makeChild(cvt, "audio:cvt-gain", "gain", {{"label", "dB"}, {"decimals", "1"}});
    CObject* eq = makeChild(tesk, "core:object", "eq-params");
    const char* const curves[][2] = {{"curve", "EQ curve 1"},
                                     {"curve2", "EQ curve 2"},
                                     {"curve3", "EQ curve 3"},
                                     {"curve4", "EQ curve 4"},
                                     {"curve5", "EQ curve 5"}};
    // Two elements per point, so each limit is a pair separated by a space: frequency from 20 to
    // 21000 through "converter", gain from -48 to 48 through "converter2". The default is one
    // point, "1000 0".
    for (const auto& curve : curves)
        makeChild(eq, "audio:param", curve[0],
                  {{"visual-name", curve[1]},
                   {"element-size", "2"},
                   {"converter", "shared::audio.modMain.cvt.freq"},
                   {"converter2", "shared::audio.modMain.cvt.gain"},
                   {"min-values", "20 -48"},
                   {"max-values", "21000 48"},
                   {"def-values", "1000 0"},
                   {"is-storable", "true"}});
}

// Parameter path below "plugin.modMain.modTESK." -> bridge name.
inline const std::vector<std::pair<const char*, const char*>>& bridgeNames() {
    // Built on the first call and shared afterwards. SetUp puts "plugin.modMain.modTESK." before
    // each path, which is why "group-names", lying under "io-params", cannot be listed here.
    static const std::vector<std::pair<const char*, const char*>> names = {
        {"spec-export-slot", "spec-export-slot-bridge"},
        {"spec-import-slot", "spec-import-slot-bridge"},
        {"spec-import-color", "spec-import-color-bridge"},
        {"spec-underlay-group", "spec-underlay-group-bridge"},
        {"slot-from", "slot-from-bridge"},
        {"specstatic-params.name", "specstatic-name-bridge"},
        {"specstatic-params.data", "specstatic-data-bridge"},
        {"specstatic-params.color", "specstatic-color-bridge"},
        {"specstatic-params.enable", "specstatic-enable-bridge"},
        {"specstatic-params.shift", "specstatic-shift-bridge"},
        {"eq-params.curve", "eq-curve-bridge"},
        {"eq-params.curve2", "eq-curve2-bridge"},
        {"eq-params.curve3", "eq-curve3-bridge"},
        {"eq-params.curve4", "eq-curve4-bridge"},
        {"eq-params.curve5", "eq-curve5-bridge"},
    };
    return names;
}

// buildInstance looks up each of these names in the collector and then binds them all. It takes
// the length from the array type, so a new line needs no count. "group-names" is included because
// the interface client names it as its "group-names-param".
inline const char* const kParamNames[] = {
    "plugin.modMain.modTESK.spec-export-slot",
    "plugin.modMain.modTESK.spec-import-slot",
    "plugin.modMain.modTESK.spec-import-color",
    "plugin.modMain.modTESK.spec-underlay-group",
    "plugin.modMain.modTESK.slot-from",
    "plugin.modMain.modTESK.specstatic-params.name",
    "plugin.modMain.modTESK.specstatic-params.data",
    "plugin.modMain.modTESK.specstatic-params.color",
    "plugin.modMain.modTESK.specstatic-params.enable",
    "plugin.modMain.modTESK.specstatic-params.shift",
    "plugin.modMain.io-params.group-names",
    "plugin.modMain.modTESK.eq-params.curve",
    "plugin.modMain.modTESK.eq-params.curve2",
    "plugin.modMain.modTESK.eq-params.curve3",
    "plugin.modMain.modTESK.eq-params.curve4",
    "plugin.modMain.modTESK.eq-params.curve5",
};

// An instance with those parameters (groups "Front", "Rear") and an editor
// tree: "ui" with the client, the bridges, "color-swatch-spectrum" (index
// i: "CustomSpec<i+1>", 0 to 7), "viz-exchange" and "counter".
class CSpectrumParamFixture : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        // Has an effect only in the first test of the binary; later calls return at once and
        // ignore their arguments. The definitions must exist before the instance is built from
        // them. The second lambda is passed as a plain function pointer, so it cannot capture
        // anything.
        uiparamtest::registerWithSharedRoot(
            {uiparamtest::classEntry<CEventCounter>("test:event-counter")},
            [](CObject* shared) { uiparamtest::buildDefinitions(shared, addParams, "Front,Rear"); });
        CLinkFixture::SetUp();
        // The instance side comes before the editor tree, so the parameters are already bound when
        // the client and the bridges are made.
        collector = uiparamtest::buildInstance(plugin, "QLSP", kParamNames);
        ui = openEditorTree(&editorRoot);
        // Made ahead of the bridges, which refer to it as "ui.interface-client".
        client = uiparamtest::openClient(ui);
        // The joined path is a temporary string; it lives until the makeChild call has ended, so
        // the pointer in the attribute list stays valid that long.
        for (const auto& b : bridgeNames())
            makeChild(ui, "ui:param-bridge", b.second,
                      {{"param", (std::string("plugin.modMain.modTESK.") + b.first).c_str()},
                       {"interface-client", "ui.interface-client"}});
        swatch = makeChild(ui, "ui:color-swatch", "color-swatch-spectrum");
        // Child "c0" has index 0 and colour "CustomSpec1", child "c7" has index 7 and
        // "CustomSpec8". `index` and `color` are named variables so that their text outlives the
        // call.
        for (int i = 0; i < 8; ++i) {
            const std::string index = std::to_string(i), color = "CustomSpec" + std::to_string(i + 1);
            makeChild(swatch, "core:object", ("c" + index).c_str(),
                      {{"is-color", "true"}, {"index", index.c_str()}, {"color", color.c_str()}});
        }
        // makeChild already took the swatch through its life cycle while it had no colours, so the
        // step is run again now that they exist.
        EXPECT_EQ(takeAll(swatch->initChilds()), "");
        exchange = static_cast<CVizExchange*>(makeChild(ui, "ui:viz-exchange", "viz-exchange"));
        counter = static_cast<CEventCounter*>(makeChild(ui, "test:event-counter", "counter"));
        drain();
    }
    // Moves the loop on by a fixed 0.05. SetUp ends with it, so that work left on the loop by the
    // set-up gets its turn before the test body; tests call it again after their own changes.
    void drain() { loop.advance(0.05); }

    // A UI parameter child of `owner` on the bridge "ui.<bridge>".
    static CUIParam* bridged(CObject* owner, const char* name, const char* bridge, Lines extra = {}) {
        // `extra` is a flat list of names and values, written last so that it can replace the
        // defaults: {"element", "1"} overrides the "0" below. A name without a value at the end is
        // ignored.
        CAttrMap map;
        map.setText("bridge", (std::string("ui.") + bridge).c_str());
        map.setText("element", "0");
        for (size_t i = 0; i + 1 < extra.size(); i += 2) map.setText(extra[i].c_str(), extra[i + 1].c_str());
        return static_cast<CUIParam*>(linktest::make(owner, "ui:ui-param", name, &map));
    }
    // The names the audio side publishes: 0-based slot -> name text.
    std::string publish(const std::vector<std::pair<int32_t, const char*>>& names) {
        // Builds the byte form that readExportSlotNames takes: the number of entries, then slot
        // and text for each. Two names give the count 2 followed by two such pairs. Slots are
        // written as given, without a range check. The result is the error text, empty on success.
        CWriteSeqBuffer out;
        CErrorTrace* e = out.writeUInt32(static_cast<uint32_t>(names.size()));
        for (const auto& n : names) {
            // Once a write has failed the later ones are skipped, so the first error is kept and
            // not overwritten.
            if (!e) e = out.writeInt32(n.first);
            if (!e) e = out.writeString(CString(n.second));
        }
        if (e) return takeAll(e);
        CByteBuffer bytes;
        out.moveTo(bytes);
        // The reader is given a pointer into `bytes`, which must therefore stay alive and
        // unchanged until the names have been read.
        CMemoryReader in(bytes.data(), bytes.size());
        return takeAll(exchange->readExportSlotNames(in));
    }
    // Writes a plain value through a UI parameter.
    static void setPlain(CUIParam* p, double value, int32_t offset = 0, int32_t group = -1) {
        // Only element 0 is filled in, which suits the parameters of element size 1; a curve
        // point, with frequency and gain, needs both elements set by the test itself.
        CUIParamValues v;
        v[0] = value;
        p->setValues(offset, group, v);
    }
    // Counts the object's events `event` from here on.
    void count(CObject* sender, const char* event) { counter->listenObject(sender->getFullName(), event, "count"); }

    // Lives under `plugin`, on the instance side; the pointers below belong to the editor tree.
    // All are null until SetUp has run.
    CAudioParamCollector* collector = nullptr;
    // Filled by openEditorTree through its argument, while `ui` is what that call returns.
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CObject* swatch = nullptr;
    CVizExchange* exchange = nullptr;
    CEventCounter* counter = nullptr;
};

}  // namespace spectest
