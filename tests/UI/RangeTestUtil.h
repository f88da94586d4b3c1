// What the tests of the UI-parameter owners without a view share (ranges,
// converters, state switches, the sample-rate monitor): an instance with a
// few parameters and an editor tree on it, bridges, UI parameters, an
// event counter and a plain target object.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CObject.h"
#include "Other/CParamMessage.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UIParamTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace rangetest {

using namespace qel;
using uiparamtest::Attrs;
using uiparamtest::makeChild;

// "test:event-counter": records the names of the events it is made to
// listen to (handler "count").
class CEventCounter : public CObject {
public:
    CErrorTrace* onCount(CAttrMap* attrs) {
        events.push_back(qeltest::utf8(attrs ? attrs->getString("event-name") : CString()));
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CEventCounter, "count", onCount);
    }
    std::vector<std::string> events;
};

// "test:message-recorder": an audio-side end that keeps the name and the
// int32 after it (the listener id) of each registry message it receives,
// and their bytes.
class CMessageRecorder : public CObject, public CParamMessageEnd {
public:
    static constexpr const char* kNames[] = {"listen-registry",        "unlisten-registry",
                                             "set-default-preset",     "activate-default-preset",
                                             "exchange-shadow-preset", "update-shadow-preset"};

    CObject* getMessageReceiver() override { return this; }
    CErrorTrace* onRecord() {
        const std::string block(reinterpret_cast<const char*>(m_messageReader.data()),
                                static_cast<size_t>(m_messageReader.size()));
        blocks.push_back(block);
        const size_t length = static_cast<uint8_t>(block[0]);
        messages.push_back(block.substr(4, length));
        int32_t id = 0;
        if (block.size() >= 8 + length) std::memcpy(&id, block.data() + 4 + length, 4);
        ids.push_back(id);
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        for (const char* name : kNames) QEL_BIND_EVENT(info, CMessageRecorder, name, onRecord);
    }
    std::vector<std::string> messages;
    std::vector<int32_t> ids;
    std::vector<std::string> blocks;
};

// "modMain": "freq-low" 10..1000 (20), "freq-high" 1000..30000 (20000),
// "mode" -10..20 with three elements (0, 5, 7), "level" -12..12 (2.5).
inline void addParams(CObject* main) {
    const struct {
        const char *name, *size, *min, *max, *def;
    } params[] = {
        {"freq-low", "1", "10", "1000", "20"},
        {"freq-high", "1", "1000", "30000", "20000"},
        {"mode", "1", "-10", "20", "0,5,7"},
        {"level", "1", "-12", "12", "2.5"},
    };
    for (const auto& p : params)
        makeChild(main, "audio:param", p.name,
                  {{"element-size", p.size},
                   {"converter", uiparamtest::kRealConverter},
                   {"min-values", p.min},
                   {"max-values", p.max},
                   {"def-values", p.def},
                   {"is-storable", "true"}});
}

inline const char* const kParamNames[] = {
    "plugin.modMain.freq-low",
    "plugin.modMain.freq-high",
    "plugin.modMain.mode",
    "plugin.modMain.level",
    "plugin.modMain.io-params.group-names",
};

// An instance and an editor tree: "ui" with "interface-client" and the
// bridges "freq-low-bridge", "freq-high-bridge", "mode-bridge" and
// "level-bridge".
class CRangeFixture : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        uiparamtest::registerWithSharedRoot(
            {uiparamtest::classEntry<CEventCounter>("test:event-counter"),
             uiparamtest::classEntry<CMessageRecorder>("test:message-recorder")},
            [](CObject* shared) { uiparamtest::buildDefinitions(shared, addParams, "Front,Rear"); });
        CLinkFixture::SetUp();
        uiparamtest::buildInstance(plugin, "QLRG", kParamNames);
        ui = openEditorTree(&editorRoot);
        client = uiparamtest::openClient(ui);
        for (const char* p : {"freq-low", "freq-high", "mode", "level"})
            makeChild(
                ui, "ui:param-bridge", (std::string(p) + "-bridge").c_str(),
                {{"param", (std::string("plugin.modMain.") + p).c_str()}, {"interface-client", "ui.interface-client"}});
        counter = static_cast<CEventCounter*>(makeChild(ui, "test:event-counter", "counter"));
        loop.advance(0.05);
    }

    // A UI parameter child of `owner` on a bridge of "ui".
    static CUIParam* bridged(CObject* owner, const char* name, const char* bridge, const char* element = "0") {
        return static_cast<CUIParam*>(makeChild(
            owner, "ui:ui-param", name, {{"bridge", (std::string("ui.") + bridge).c_str()}, {"element", element}}));
    }
    // Writes a plain value through a UI parameter of the bridge.
    static void setPlain(CUIParam* p, double value, int32_t offset = 0) {
        CUIParamValues v;
        v[0] = value;
        p->setValues(offset, -1, v);
    }
    // Counts the object's events `event` from here on.
    void count(CObject* sender, const char* event) { counter->listenObject(sender->getFullName(), event, "count"); }
    // The error text of making a child.
    static std::string makeError(CObject* owner, const char* tag, const char* name, Attrs attrs) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        return qeltest::takeAll(owner->createChild(&c, tag, name, false, &map));
    }
    // The client hears the audio side's rate.
    std::string sendSampleRate(double rate) {
        linktest::Bytes b;
        b.str("update-sample-rate").i32(++rateCount).f64(rate);
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        return qeltest::takeMessage(runParamMessage(client, client->getMessageReader(),
                                                    reinterpret_cast<const uint8_t*>(b.s.data()),
                                                    static_cast<int32_t>(b.s.size()), 0));
    }

    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CEventCounter* counter = nullptr;
    int32_t rateCount = 100;
};

}  // namespace rangetest
