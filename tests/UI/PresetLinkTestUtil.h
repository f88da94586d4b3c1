// The audio side of the preset browsers' tests: an instance root whose
// base end records the registry messages, and "ui.interface-client" of an
// editor tree on a real link. Messages read back as lines of their name and
// fields ("activate-preset 1 -1 f9c2:Kick"); replies run on the client as its
// connector runs them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetList.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

namespace presetlink {

using namespace qel;
using linktest::Bytes;

struct PresetSpec {
    std::string name;
    bool midSide = false;  // a routing that pairs channels as mid/side
};

// A bank (made with poolNew) of presets with one entry each, and the
// routing entry of the mid/side ones.
inline CAudioPresetBank* makeBank(const std::string& name, const std::vector<PresetSpec>& presets) {
    CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
    bank->name = CString(name.c_str());
    for (const PresetSpec& p : presets) {
        CAudioPreset* preset = new CAudioPreset();
        preset->name = CString(p.name.c_str());
        const uint8_t bytes[3] = {4, 5, 6};
        preset->setEntry("plugin.modMain.level", bytes, 3);
        if (p.midSide) {
            CAudioParamStorage s;
            s.reset(1, CAudioParamStorage::kNumber, false, false);
            s.setGroupCount(1);
            EXPECT_TRUE(s.storeValue(0, 0, 0, 1.0));
            EXPECT_TRUE(s.storeValue(0, 1, 0, 1.0));
            CByteBuffer entry;
            EXPECT_EQ(qeltest::takeAll(CAudioPreset::writeEntry(entry, "plugin.modMain.io-params.ms-pairs", s, -1)),
                      "");
            preset->setEntry("ms-pairs", entry.data(), entry.size());
        }
        bank->presets.add(preset);
    }
    return bank;
}

// Writes the banks (taken over) as the store's preset list item `key`.
inline void storeBankList(const std::vector<CAudioPresetBank*>& banks, CAppData* store, const char* key) {
    CPresetBankList list;
    for (CAudioPresetBank* b : banks) list.add(b);
    CWriteSeqBuffer raw;
    EXPECT_EQ(qeltest::takeAll(list.save(raw)), "");
    CByteBuffer data;
    raw.moveTo(data);
    EXPECT_TRUE(store->write(key, data, nullptr, kPresetListTag));
}

// Removes the item: a block of another tag reads as none.
inline void clearItem(CAppData* store, const char* key) {
    CByteBuffer none;
    store->write(key, none, nullptr, makeTag("none"));
}

// Field kinds of each recorded message: i int32, s string, p preset record
// (shown by its name).
struct CMessageShape {
    const char* name;
    const char* fields;
};

inline const CMessageShape kShapes[] = {
    {"listen-registry", "si"},   {"unlisten-registry", "i"},        {"set-current-program", "ii"},
    {"rename-preset", "iis"},    {"activate-factory-preset", "ii"}, {"activate-preset", "iip"},
    {"request-preset", "iiiii"}, {"request-bank", "iii"},
};

// Refuses "activate-preset" while `refuseActivate` is set.
class CRegistryEnd : public linktest::CMessageRecorderEnd {
public:
    CErrorTrace* onActivate() {
        if (CErrorTrace* e = onMessage()) return e;
        return refuseActivate ? QEL_ERROR("activation refused") : nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        static const char* const names[] = {"listen-registry",         "unlisten-registry",   "set-current-program",
                                            "rename-preset",           "request-preset",      "request-bank",
                                            "activate-factory-preset", "request-undo-history"};
        registerNames(info, names);
        QEL_BIND_EVENT(info, CRegistryEnd, "activate-preset", onActivate);
    }
    bool refuseActivate = false;
};

// One recorded message as a line; registry messages only.
inline std::string decode(const std::string& bytes) {
    CMemoryReader in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    CString name;
    EXPECT_EQ(qeltest::takeAll(in.readString(name)), "");
    std::string line = qeltest::utf8(name);
    for (const CMessageShape& shape : kShapes) {
        if (line != shape.name) continue;
        for (const char* f = shape.fields; *f; ++f) {
            if (*f == 'i') {
                int32_t v = 0;
                EXPECT_EQ(qeltest::takeAll(in.readInt32(v)), "");
                line += " " + std::to_string(v);
            } else if (*f == 's') {
                CString s;
                EXPECT_EQ(qeltest::takeAll(in.readString(s)), "");
                line += " " + qeltest::utf8(s);
            } else {
                CAudioPreset p;
                EXPECT_EQ(qeltest::takeAll(p.load(in)), "");
                line += " " + qeltest::utf8(p.name);
            }
        }
    }
    return line;
}

// The instance side and the client of one editor tree.
class CPresetLink {
public:
    // Makes the instance root and, under the editor tree's `ui`, the client
    // connector and "interface-client".
    void open(CObject* editorRoot, CObject* ui) {
        static const bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:registry-end", createObjectOf<CRegistryEnd>, CRegistryEnd::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(qeltest::takeAll(registerClassTable(audioClassTable())), "");
            EXPECT_EQ(qeltest::takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        instance = linktest::newRoot();
        CObject* plugin = linktest::make(instance, "core:object", "plugin");
        auto* connector = static_cast<CParamInterfaceBaseConnectorUni*>(
            linktest::make(plugin, "other:param-interface-base-connector-uni", "interface-base-connector"));
        end = static_cast<CRegistryEnd*>(linktest::make(plugin, "test:registry-end", "base"));
        connector->setBaseObject(end);
        EXPECT_EQ(qeltest::takeAll(editorRoot->setAttrPointer("BaseConnectorRootPtr", instance, true)), "");
        const CAttrMap a = linktest::clientConnectorAttrs();
        linktest::make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a);
        CAttrMap clientAttrs;
        clientAttrs.setString("client-connector", "^interface-client-connector");
        client = static_cast<CAudioInterfaceClient*>(
            linktest::make(ui, "audio:interface-client", "interface-client", &clientAttrs));
        end->received.clear();
    }
    // Destroys the instance root; the editor tree goes first.
    void close() {
        if (instance) instance->destroy();
        instance = nullptr;
    }

    // The registry messages received since the last call.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const std::string& b : end->received) {
            const std::string line = decode(b);
            if (line != "request-undo-history") out.push_back(line);
        }
        end->received.clear();
        return out;
    }

    // Runs one reply on the client; its error text.
    std::string reply(const Bytes& bytes) {
        std::lock_guard<std::recursive_mutex> lock(client->getMessageMutex());
        return qeltest::takeMessage(runParamMessage(client, client->getMessageReader(),
                                                    reinterpret_cast<const uint8_t*>(bytes.s.data()),
                                                    static_cast<int32_t>(bytes.s.size()), 0));
    }
    // "update-registry" for listener `id`.
    std::string update(int32_t id, bool factory, const char* registryId, const std::vector<std::string>& names,
                       int32_t current) {
        Bytes b = Bytes().str("update-registry").i32(id).i32(factory ? 1 : 0).str(registryId).i32(current);
        b.i32(static_cast<int32_t>(names.size()));
        for (const std::string& n : names) b.str(n);
        return reply(b);
    }
    // "registry-data" carrying a preset or a bank record.
    template <class T>
    std::string data(int32_t id, int32_t requestId, const T& record) {
        CWriteSeqBuffer raw;
        EXPECT_EQ(qeltest::takeAll(record.save(raw)), "");
        CByteBuffer bytes;
        raw.moveTo(bytes);
        const bool isPreset = std::is_same<T, CAudioPreset>::value;
        return reply(
            Bytes()
                .str("registry-data")
                .i32(id)
                .i32(requestId)
                .i32(isPreset ? 1 : 0)
                .raw(std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size()))));
    }

    CObject* instance = nullptr;
    CRegistryEnd* end = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

}  // namespace presetlink
