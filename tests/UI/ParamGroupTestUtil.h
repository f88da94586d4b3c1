// What the tests of group selectors, group controllers and audio value lists
// share: an instance with per-group parameters, the routing parameters of the
// channels and two enumerations, whose interface base reports the channel
// layout of a provider the test sets; an editor tree with its interface
// client (group names "Front", "Rear", "Wide"); objects built in stages as
// the description reader builds them; a recorder of list and group events.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Core/CObject.h"
#include "Other/CParamMessage.h"
#include "StagedBuild.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UIParamTestUtil.h"
#include "ViewTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace grouptest {

using namespace qel;
using namespace uiparamtest;
using qeltest::takeAll;
using qeltest::utf8;
using Lines = std::vector<std::string>;

inline Lines lines(const CStringArray& a) {
    Lines out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
    return out;
}

// The channel layout the interface base reports.
class CLayout : public CAudioInterfaceDataProvider {
public:
    int32_t getInternalChannelCount() override { return internal; }
    int32_t getGroupCount() override { return groups; }
    int32_t getInputChannelCount() override { return inputs; }
    int32_t getOutputChannelCount() override { return outputs; }
    int32_t getSidechainChannelCount() override { return sidechains; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void updateChannelNames() override {}
    int32_t internal = 4, groups = 3, inputs = 4, outputs = 2, sidechains = 0;
};

// "test:event-recorder": notes "group-change <index>", "group-selector-ready"
// and "values-changed" of the objects it listens to.
class CEventRecorder : public CObject {
public:
    CErrorTrace* onGroupChange(CAttrMap* a) {
        events.push_back("group-change " + std::to_string(a ? a->getInt("index", -99) : -99));
        return nullptr;
    }
    CErrorTrace* onReady() {
        events.push_back("group-selector-ready");
        return nullptr;
    }
    CErrorTrace* onValuesChanged() {
        events.push_back("values-changed");
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CEventRecorder, "group-change", onGroupChange);
        QEL_BIND_EVENT(info, CEventRecorder, "group-selector-ready", onReady);
        QEL_BIND_EVENT(info, CEventRecorder, "values-changed", onValuesChanged);
    }
    // Hears those events of the object of that full name (also of one made
    // later).
    void follow(const char* fullName) {
        for (const char* e : {"group-change", "group-selector-ready", "values-changed"})
            listenObject(CString(fullName), CString(e), CString(e));
    }
    Lines take() {
        Lines out;
        out.swap(events);
        return out;
    }
    Lines events;
};

// "plugin.modMain": per-group "gain" (one element, default 1) and "band"
// (three elements, default 10, 20, 30); "look" and "groupsel" the same for
// all groups; the routing of four channels under "routing" (one element per
// channel); the enumerations "enum-reserve-first" and "enum-reserve-late".
inline void addGroupParams(CObject* main) {
    CObject* audio = main->getOwner();
    CObject* cvt = audio->findChild("paramcvt");
    makeChild(cvt, "audio:cvt-enum", "reserve-first", {{"is-discrete", "true"}, {"state-names", "Reserve;x;y;z"}});
    makeChild(cvt, "audio:cvt-enum", "reserve-late",
              {{"is-discrete", "true"}, {"state-names", "Off;Low;Reserve;High"}});
    const auto real = [&](CObject* owner, const char* name, const char* min, const char* max, const char* defs,
                          bool single) {
        makeChild(owner, "audio:param", name,
                  {{"visual-name", name},
                   {"element-size", "1"},
                   {"converter", kRealConverter},
                   {"min-values", min},
                   {"max-values", max},
                   {"def-values", defs},
                   {"is-single-group", single ? "true" : "false"},
                   {"is-storable", "true"}});
    };
    real(main, "gain", "0", "10", "1", false);
    real(main, "band", "0", "100", "10,20,30", false);
    real(main, "look", "0", "4", "2", true);
    real(main, "groupsel", "0", "7", "0", true);
    CObject* routing = makeChild(main, "core:object", "routing");
    real(routing, "grouping", "0", "7", "0,0,1,1", true);
    real(routing, "in-routing", "0", "8", "1,2,3,4", true);
    real(routing, "ms-pairs", "0", "8", "0,0,0,0", true);
    real(routing, "sidechain", "-1", "7", "-1,-1,-1,-1", true);
    real(routing, "channel-mute", "0", "1", "0,0,0,0", true);
    makeChild(routing, "audio:param", "in-channel-names",
              {{"element-size", "1"},
               {"data-type", "string"},
               {"converter", kTextConverter},
               {"def-values", "L,R,SL,SR"},
               {"is-single-group", "true"}});
    for (const char* e : {"reserve-first", "reserve-late"}) {
        makeChild(main, "audio:param", (std::string("enum-") + e).c_str(),
                  {{"element-size", "1"},
                   {"converter", (std::string("shared::audio.paramcvt.") + e).c_str()},
                   {"min-values", "0"},
                   {"max-values", "3"},
                   {"def-values", "0"},
                   {"is-storable", "true"}});
    }
}

inline const char* const kGroupParamNames[] = {
    "plugin.modMain.gain",
    "plugin.modMain.band",
    "plugin.modMain.look",
    "plugin.modMain.groupsel",
    "plugin.modMain.routing.grouping",
    "plugin.modMain.routing.in-routing",
    "plugin.modMain.routing.ms-pairs",
    "plugin.modMain.routing.sidechain",
    "plugin.modMain.routing.channel-mute",
    "plugin.modMain.routing.in-channel-names",
    "plugin.modMain.enum-reserve-first",
    "plugin.modMain.enum-reserve-late",
    "plugin.modMain.io-params.group-names",
};

// An instance whose interface base reports `layout`, and an editor tree
// "ui" with the interface client.
class InstanceFixture : public linktest::CLinkFixture {
protected:
    // Registers the test classes `extra` with the definitions `build` makes,
    // then builds the instance (registry id `registryId`, parameters `names`)
    // and the editor tree.
    template <std::size_t N>
    void setUpInstance(std::initializer_list<CClassIdEntry> extra, void (*build)(CObject* shared),
                       const char* registryId, const char* const (&names)[N]) {
        registerWithSharedRoot(extra, build);
        CLinkFixture::SetUp();
        collector = buildInstance(plugin, registryId, names);
        base = dynamic_cast<CAudioInterfaceBase*>(plugin->findChild("interface-base"));
        base->setDataProvider(&layout);
        ui = openEditorTree(&editorRoot);
        client = openClient(ui);
    }
    void TearDown() override {
        base->setDataProvider(nullptr);
        CLinkFixture::TearDown();
    }

    // Delivers what the audio side queued for the editor.
    void drain() { loop.advance(0.05); }
    // The stored value of the instance's parameter "plugin.modMain.<relative>".
    double audioValue(const char* relative, int32_t group, int32_t element, int32_t index = 0) {
        CAudioParam* p = collector->findParam(CString((std::string("plugin.modMain.") + relative).c_str()));
        return p->getStorage().getValue(group, element, index);
    }
    Lines history() const { return lines(client->getUndoHistory()); }

    CLayout layout;
    CAudioParamCollector* collector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

// The instance and editor tree with one bridge "<name>-bridge" per parameter
// (the routing ones and the names as the description names them) and an
// event recorder "rec".
class GroupFixture : public InstanceFixture {
protected:
    void SetUp() override {
        setUpInstance(
            {classEntry<CEventRecorder>("test:event-recorder")},
            [](CObject* shared) { buildDefinitions(shared, addGroupParams, "Front,Rear,Wide"); }, "QLGR",
            kGroupParamNames);
        const std::pair<const char*, const char*> bridges[] = {
            {"gain", "gain"},
            {"band", "band"},
            {"look", "look"},
            {"groupsel", "groupsel"},
            {"grouping", "routing.grouping"},
            {"in-routing", "routing.in-routing"},
            {"ms-pairs", "routing.ms-pairs"},
            {"sidechain", "routing.sidechain"},
            {"sidechain-mute", "routing.channel-mute"},
            {"in-channel-names", "routing.in-channel-names"},
            {"enum-reserve-first", "enum-reserve-first"},
            {"enum-reserve-late", "enum-reserve-late"},
            {"group-names", "io-params.group-names"},
        };
        for (const auto& b : bridges)
            makeChild(ui, "ui:param-bridge", (std::string(b.first) + "-bridge").c_str(),
                      {{"param", ("plugin.modMain." + std::string(b.second)).c_str()},
                       {"interface-client", "ui.interface-client"}});
        rec = static_cast<CEventRecorder*>(makeChild(ui, "test:event-recorder", "rec"));
        drain();
    }

    // The interface base reports the layout again.
    void reportLayout() {
        base->updateInternalChannelCount(kParamMessageAllClients);
        base->updateGroupCount(kParamMessageAllClients);
        base->updateIOChannelCounts(kParamMessageAllClients);
        drain();
    }

    using AttrList = std::vector<std::pair<const char*, const char*>>;

    // Builds an object as the description reader does: attributes, init,
    // createChilds, the children made by `children`, initChilds. The error
    // text of its own steps.
    template <class Children>
    std::string build(CObject* owner, const char* tag, const char* name, const AttrList& attrs, CObject** out,
                      Children children) {
        return stagedtest::buildStaged(owner, tag, name, attrs, out, children);
    }
    std::string build(CObject* owner, const char* tag, const char* name, const AttrList& attrs, CObject** out) {
        return build(owner, tag, name, attrs, out, [](CObject*) {});
    }
    // A manual list "ui.<name>" holding `items` (text and value equal).
    CValueList* manualList(const char* name, const Lines& items) {
        auto* list = static_cast<CValueList*>(makeChild(ui, "ui:value-list-manual", name));
        CStringArray a;
        for (const std::string& s : items) a.add(CString(s.c_str()));
        EXPECT_EQ(takeAll(list->setItems(a)), "");
        return list;
    }
    // Sets a plain value of the instance's parameter "plugin.modMain.<relative>"
    // through its bridge and delivers the answers.
    void setAudio(const char* bridgeName, int32_t group, int32_t element, double value) {
        auto* b = static_cast<CParamBridge*>(ui->findChild(bridgeName));
        ASSERT_NE(b, nullptr) << bridgeName;
        b->setValues(group, element, &value, 1);
        drain();
    }
    // The value the interface reads through the bridge (the default where
    // the group holds no such element).
    double bridgeValue(const char* bridgeName, int32_t group, int32_t element) {
        double v[CUIParamValues::kCount] = {};
        static_cast<CParamBridge*>(ui->findChild(bridgeName))->getValues(group, element, v, CUIParamValues::kCount);
        return v[0];
    }
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }

    CEventRecorder* rec = nullptr;
};

}  // namespace grouptest
