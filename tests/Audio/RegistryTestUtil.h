// The shared tree of the registry tests (converters and the parameter
// definitions of "audio.modMain"), its embedded factory bank and the helpers
// that build preset entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/PrivatePrefs.h"

extern const unsigned char tesk_desc_registry_test[];

namespace registrytest {

using namespace qel;
using qeltest::takeAll;

inline const CClassIdEntry kTestClasses[] = {
    {"test:param-undo", createObjectOf<CAudioParamUndo>, CObject::registerHandlers},
    {"", nullptr, nullptr},
};

inline void sharedRoot() {
    static CObject* root = [] {
        // Settings go to a private folder, never the user's.
        qeltest::usePrivatePrefsFolder("tesk-registry");
        EXPECT_EQ(takeAll(registerClassTable(coreClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(audioClassTable())), "");
        EXPECT_EQ(takeAll(registerClassTable(kTestClasses)), "");
        CObject* r = new CObject();
        r->initRoot(nullptr);
        CObject::setSharedRoot(r);
        audiotest::loadDescription(r, tesk_desc_registry_test);
        return r;
    }();
    (void)root;
}

// Sets a number entry of one group.
inline void setNumberEntry(CAudioPreset& p, const char* key, const char* path, double value) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kNumber, false, false);
    s.storeValue(0, 0, 0, value);
    CByteBuffer entry;
    EXPECT_EQ(takeAll(CAudioPreset::writeEntry(entry, path, s, -1)), "");
    p.setEntry(key, entry.data(), entry.size());
}

// Sets a text entry of one group.
inline void setTextEntry(CAudioPreset& p, const char* key, const char* path, const char* text) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, true, false);
    CAudioParamData items;
    const double id = items.addString(text);
    CAudioParamUpdate u;
    u.count = 1;
    u.resize = true;
    u.elementSize = 1;
    u.dataType = CAudioParamStorage::kString;
    u.singleGroup = true;
    u.values = &id;
    u.data = &items;
    EXPECT_TRUE(s.applyChange(u));
    CByteBuffer entry;
    EXPECT_EQ(takeAll(CAudioPreset::writeEntry(entry, path, s, -1)), "");
    p.setEntry(key, entry.data(), entry.size());
}

// A preset whose only entry sets "gain".
inline CAudioPreset* gainPreset(const char* name, double gain) {
    CAudioPreset* p = new CAudioPreset();
    p->name = name;
    setNumberEntry(*p, "gain", "audio.modMain.gain", gain);
    return p;
}

inline std::vector<uint8_t> withSize(const CWriteSeqBuffer& out) {
    const uint32_t n = uint32_t(out.getSize());
    std::vector<uint8_t> b(4 + n);
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(n >> (8 * i));
    out.copyTo(b.data() + 4);
    return b;
}

// The embedded test bank "TestROM.cbf": presets "f9c2:A", "f9c2:B" and
// "f9c2:C" whose only entry sets "gain" to 1, 2 and 3.
inline void registerTestRom() {
    static std::vector<uint8_t> blob = [] {
        CAudioPresetBank bank;
        bank.name = "Bank";
        const char* names[] = {"f9c2:A", "f9c2:B", "f9c2:C"};
        for (int i = 0; i < 3; ++i) bank.presets.add(gainPreset(names[i], i + 1));
        // Like factory presets, each names itself; the first also names the
        // instance.
        for (int i = 0; i < 3; ++i)
            setTextEntry(*bank.presets[i], "preset-name", "audio.modMain.preset-name", names[i] + 5);
        setTextEntry(*bank.presets[0], "instance-name", "audio.modMain.instance-name", "FromRom");
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(bank.saveCompressed(out)), "");
        return withSize(out);
    }();
    static const CResourceTableEntry table[] = {{blob.data(), "TestROM.cbf"}, {nullptr, nullptr}};
    static const bool done = (resourceRegisterTable(table), true);
    (void)done;
}

inline const char* const kParamNames[] = {
    "plugin.modMain.bypass-enable",
    "plugin.modMain.preset-name",
    "plugin.modMain.gain",
    "plugin.modMain.pair",
    "plugin.modMain.shared-look",
    "plugin.modMain.meter",
    "plugin.modMain.io-params.group-names",
    "plugin.modMain.spectrum-params.slope",
    "plugin.modMain.spectrum-params.mode-name",
    "plugin.modMain.instance-name",
    "plugin.modMain.meter-type",
    "plugin.modMain.meter-params.gain",
    "plugin.modMain.meter-params.name",
    "plugin.modMain.band-type",
    "plugin.modMain.band-params.width",
};

}  // namespace registrytest
