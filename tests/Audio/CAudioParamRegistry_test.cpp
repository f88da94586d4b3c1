// Parameter registries: binding, capturing and applying presets, program
// names and the registry notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "RegistryTestUtil.h"
#include "support/ErrorText.h"
#include "support/Sanitizers.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;
using qeltest::utf8;
using namespace registrytest;

namespace {

constexpr CAudioParamRegistry::PresetSource kSlots = CAudioParamRegistry::kProgramSlots;
constexpr CAudioParamRegistry::PresetSource kFactory = CAudioParamRegistry::kFactoryBank;

// An embedded preset-list item: the count word, then the bank record.
std::vector<uint8_t> listResource(int32_t count, const CAudioPresetBank* bank, bool cut = false) {
    CWriteSeqBuffer raw;
    EXPECT_EQ(takeAll(raw.writeInt32(count)), "");
    if (bank) {
        EXPECT_EQ(takeAll(bank->save(raw)), "");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(raw.getSize()));
    if (!bytes.empty()) raw.copyTo(bytes.data());
    // The plain record is cut before it is compressed, so the outer block stays intact and the
    // failure has to come from reading the bank.
    if (cut) bytes.resize(bytes.size() - 3);
    CByteBuffer content;
    content.resize(int32_t(bytes.size()));
    if (!bytes.empty()) memcpy(content.data(), bytes.data(), bytes.size());
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(out.writeCompressedData(content, kPresetListTag)), "");
    return withSize(out);
}

// The lists of the enumerated registries. The meter list keeps its entries
// under another module's paths: only the keys select parameters.
void registerTestLists() {
    // The resource table keeps bare pointers into these vectors, so they must live as long as the
    // table and must not be changed after it is registered.
    static std::vector<uint8_t> meter, bandList, empty, broken;
    // The lambda initialises a function static, so the lists are built and registered once,
    // however many fixtures call this function.
    static const bool done = [] {
        CAudioPresetBank m;
        const char* names[] = {"p87x2:Zero", "p87x2:One", "p87x2:Two"};
        for (int i = 0; i < 3; ++i) {
            CAudioPreset* p = new CAudioPreset();
            p->name = names[i];
            // Preset 0 sets the gain to 2, preset 1 to 3 and preset 2 to 4; the enumeration tests
            // count on gain = 2 + index.
            setNumberEntry(*p, "gain", "audio.modMain.modOther.meter-params.gain", 2 + i);
            m.presets.add(p);
        }
        meter = listResource(1, &m);
        CAudioPresetBank b;
        const double widths[] = {0.5, 4};
        const char* bandNames[] = {"QLBD:Narrow", "QLBD:Wide"};
        for (int i = 0; i < 2; ++i) {
            CAudioPreset* p = new CAudioPreset();
            p->name = bandNames[i];
            setNumberEntry(*p, "width", "audio.modMain.band-params.width", widths[i]);
            b.presets.add(p);
        }
        // The count word says 2 although one bank record follows; the element enumeration test
        // relies on that first bank being used.
        bandList = listResource(2, &b);
        // With a count of 0 there is no list, even though a bank record follows the word.
        empty = listResource(0, &b);
        broken = listResource(1, &b, true);
        // The first part of each key tells local from global items: the store name "rt-meter-list"
        // leads to a local one, and "/rt-band-list" with its slash to a global one. The pair of
        // nulls ends the table.
        static const CResourceTableEntry table[] = {{meter.data(), "AppDataLocal_rt-meter-list"},
                                                    {bandList.data(), "AppDataGlobal_rt-band-list"},
                                                    {empty.data(), "AppDataLocal_rt-empty-list"},
                                                    {broken.data(), "AppDataLocal_rt-broken-list"},
                                                    {nullptr, nullptr}};
        resourceRegisterTable(table);
        return true;
    }();
    (void)done;
}

// Aborts the test binary when the scope is not left within the limit: a
// deadlock fails the test instead of hanging it.
class Watchdog {
public:
    // The thread looks at the flag every 10 ms, so seconds * 100 rounds make up the limit and a
    // scope that ends in time waits for about one more step. It starts in the body, when m_done is
    // already initialised.
    Watchdog(const char* what, int seconds) : m_what(what) {
        m_thread = std::thread([this, seconds] {
            for (int i = 0; i < seconds * 100 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!m_done) {
                fprintf(stderr, "deadlock: %s\n", m_what);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        // The flag has to be set before the join. The other way round, the join would wait until
        // the limit and the thread would then abort the process.
        m_done = true;
        m_thread.join();
    }

private:
    // The pointer is kept and not the text, so the string must live as long as the watchdog; the
    // tests pass literals.
    const char* m_what;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct NotifyCounter : CUpdateListener {
    void update(const CUpdateRecord* r) override {
        ++count;
        // The cast holds only for records sent by a registry, so this listener must not be
        // attached to anything else.
        source = static_cast<const CAudioParamRegistryNotifyRecord*>(r)->source;
    }
    int count = 0;
    void* source = nullptr;
};

// An instance with the collector, an undo history, the master registry and
// the spectrum registry over the branch of RegistryTest.xml.
struct RegistryFixture : ::testing::Test {
    // With a romFile the master starts with the programs of that bank, without one it has a single
    // slot. withEnums adds the two registries whose values are chosen from preset lists.
    explicit RegistryFixture(const char* romFile = nullptr, bool withEnums = false) {
        registrytest::sharedRoot();
        registerTestRom();
        // The lists must be registered before the registries are created, because an enumerated
        // registry reads its list while it is being created.
        registerTestLists();
        // makeRegistry reads this member for the master, so it has to be set before the first
        // call.
        rom = romFile;
        root = new CObject();
        root->initRoot(nullptr);
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        // The collector is given the environment by name, which is why the environment is created
        // first.
        attrs.setText("env", "env");
        EXPECT_EQ(takeAll(root->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        EXPECT_EQ(takeAll(root->createChild(&undo, "test:param-undo", "interface-base", false)), "");
        undo->setTarget(collector);
        EXPECT_EQ(takeMessage(makeRegistry(&master, "param-registry", "f9c2", "plugin.modMain",
                                           "plugin.modMain.preset-name", "Master preset", true)),
                  "");
        EXPECT_EQ(
            takeMessage(makeRegistry(&spectrum, "param-registry-spectrum", "QLSP", "plugin.modMain.spectrum-params",
                                     "plugin.modMain.spectrum-params.mode-name", "Spectrum mode preset", false)),
            "");
        if (withEnums) {
            EXPECT_EQ(takeMessage(makeEnumRegistry(&meter, "param-registry-meter", "p87x2", "meter-params",
                                                   "rt-meter-list", false)),
                      "");
            EXPECT_EQ(takeMessage(makeEnumRegistry(&bands, "param-registry-bands", "QLBD", "band-params",
                                                   "/rt-band-list", true)),
                      "");
        }
        // bindAll is what ties the parameters to their registries, so all registries of the
        // fixture exist before it runs. The drain afterwards passes on what the binding queued,
        // and the tests start from there.
        for (const char* n : kParamNames) collector->findParam(n);
        collector->bindAll();
        drain();
    }
    // The tree owns the environment, the collector, the undo history and the registries, so the
    // pointers below are not freed one by one.
    ~RegistryFixture() override { root->destroy(); }

    CErrorTrace* makeRegistry(CAudioParamRegistry** out, const char* name, const char* id, const char* hierarchy,
                              const char* presetNameParam, const char* naming, bool isMaster,
                              const char* remap = "plugin=audio") {
        CAttrMap a;
        a.setText("id", id);
        a.setText("hierarchy", hierarchy);
        a.setText("preset-name-param", presetNameParam);
        a.setText("preset-naming", naming);
        a.setText("group-names-param", "plugin.modMain.io-params.group-names");
        // Parameter names in these tests begin with "plugin", while the paths inside preset
        // entries begin with "audio"; this replacement connects the two.
        a.setText("def-name-remap", remap);
        // Both paths lead to objects that the constructor has created under the same root, so the
        // collector and the undo history must exist before any registry.
        a.setText("param-undo", "^interface-base");
        a.setText("param-collector", "^param-collector");
        a.setText("is-element-enum", "false");
        if (isMaster) a.setText("is-master", "true");
        // Only the master can be given a factory bank, and only in fixtures that name a file.
        if (isMaster && rom) a.setText("file", rom);
        return root->createChild(out, "audio:param-registry", name, false, &a);
    }

    CErrorTrace* makeEnumRegistry(CAudioParamRegistry** out, const char* name, const char* id, const char* branch,
                                  const char* storeName, bool perElement) {
        CAttrMap a;
        a.setText("id", id);
        a.setText("hierarchy", (std::string("plugin.modMain.") + branch).c_str());
        a.setText("preset-name-param", (std::string("plugin.modMain.") + branch + ".name").c_str());
        a.setText("def-name-remap", "plugin=audio");
        a.setText("param-undo", "^interface-base");
        a.setText("param-collector", "^param-collector");
        a.setText("is-enumerated", "true");
        // With perElement, element n of the enumeration chooses the preset for element n of the
        // branch. Otherwise one value chooses the preset for the whole group.
        a.setText("is-element-enum", perElement ? "true" : "false");
        a.setText("store-name", storeName);
        return root->createChild(out, "audio:param-registry", name, false, &a);
    }

    // Starting a sub-block carries the waiting changes over to the audio side. Tests that read
    // getAudioStorage call this first, since a change is not visible there before.
    void drain() { collector->beginSubBlock(); }
    // Names in the tests are relative to "plugin.modMain". An unknown name does not give null but
    // a new record without a binding, so a mistyped name shows up later, when its storage is used.
    CAudioParam* param(const std::string& relative) {
        return collector->findParam(CString(("plugin.modMain." + relative).c_str()));
    }
    void set(const std::string& relative, int32_t group, double v) {
        param(relative)->setValue(group, this, nullptr, v);
    }
    double get(const std::string& relative, int32_t group = 0, int32_t element = 0) {
        return param(relative)->getStorage().getValue(group, element, 0);
    }
    int32_t count(const std::string& relative, int32_t group = 0) {
        return param(relative)->getStorage().getElementCount(group);
    }
    std::string text(const std::string& relative) { return utf8(param(relative)->getString(0, 0)); }

    static std::vector<uint8_t> bytesOf(const CAudioPreset& p) {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(p.save(out)), "");
        std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
        if (!b.empty()) out.copyTo(b.data());
        return b;
    }
    // Index -1 asks for the current state and group -1 for all groups; with a group number the
    // preset holds the values of that group.
    std::vector<uint8_t> acquire(CAudioParamRegistry* r, int32_t group = -1) {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(r->acquirePreset(kSlots, -1, group, out)), "");
        std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
        if (!b.empty()) out.copyTo(b.data());
        return b;
    }
    // Returns the error text, empty on success. With persistent set the bytes are applied as host
    // state, which also writes the persistent parameters; without it they count as a preset chosen
    // in the interface.
    static std::string activate(CAudioParamRegistry* r, const std::vector<uint8_t>& bytes, bool persistent,
                                int32_t group = -1) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        return takeMessage(r->activatePreset(reader, persistent, group));
    }
    // The keys come in the order in which the preset yields its entries, and the expected lists in
    // the tests are therefore sorted by name.
    static std::vector<std::string> keys(const CAudioPreset& p) {
        std::vector<std::string> k;
        for (auto& n : p.entries()) k.push_back(utf8(n.key));
        return k;
    }
    // Needs at least one entry in the history, because the index would otherwise be -1.
    std::string lastUndo() {
        CStringArray names;
        undo->getHistoryNames(names);
        return utf8(names[names.count() - 1]);
    }

    const char* rom = nullptr;
    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamUndo* undo = nullptr;
    CAudioParamRegistry* master = nullptr;
    CAudioParamRegistry* spectrum = nullptr;
    // This pointer and the next stay null unless the fixture was built with withEnums.
    CAudioParamRegistry* meter = nullptr;
    CAudioParamRegistry* bands = nullptr;
};

TEST_F(RegistryFixture, BindsOnlyNamesBelowItsHierarchy) {
    // A name is bound when it begins with the hierarchy, continues with a dot and has at least one
    // character after it. "spectrum-paramsX" shares the letters but not the dot, and a capital P
    // at the start is already another name.
    const struct {
        const char* name;
        bool bound;
    } cases[] = {
        {"plugin.modMain.spectrum-params.slope", true},  {"plugin.modMain.spectrum-params.", false},
        {"plugin.modMain.spectrum-params", false},       {"plugin.modMain.spectrum-paramsX.slope", false},
        {"Plugin.modMain.spectrum-params.slope", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spectrum->bindParam(collector->findParam(c.name), c.name), c.bound);
    }
}

TEST_F(RegistryFixture, CapturesStorableAndPersistentParametersByRelativeKey) {
    CAudioPreset p;
    master->captureValues(p, -1);
    EXPECT_EQ(utf8(p.name), "f9c2:Default");
    // "meter" has no flag, "shared-look" is global on a registry that does
    // not store globals.
    EXPECT_EQ(keys(p),
              (std::vector<std::string>{"band-params.width", "band-type", "bypass-enable", "gain", "instance-name",
                                        "meter-params.gain", "meter-params.name", "meter-type", "pair", "preset-name",
                                        "spectrum-params.mode-name", "spectrum-params.slope"}));
    // The same preset object is filled a second time, so the two keys expected below also show
    // that a capture drops the earlier entries.
    spectrum->captureValues(p, -1);
    // A plain registry has no program to take the name from. It uses the value of its name
    // parameter, here the default "Custom", with its own id in front.
    EXPECT_EQ(utf8(p.name), "QLSP:Custom");
    EXPECT_EQ(keys(p), (std::vector<std::string>{"mode-name", "slope"}));
}

TEST_F(RegistryFixture, ActivatedPresetRestoresValuesAsOneUndoEntry) {
    set("spectrum-params.slope", 0, 7);
    const std::vector<uint8_t> saved = acquire(spectrum);
    set("spectrum-params.slope", 0, 2);
    const int32_t entries = undo->getEntryCount();
    EXPECT_EQ(activate(spectrum, saved, false), "");
    EXPECT_EQ(get("spectrum-params.slope"), 7);
    // The activation writes the slope and the preset name, yet it may add one entry only, or the
    // user would need several steps to take it back.
    EXPECT_EQ(undo->getEntryCount(), entries + 1);
    EXPECT_EQ(lastUndo(), "Spectrum mode preset activate");
    // The change reached the audio side as well.
    drain();
    EXPECT_EQ(param("spectrum-params.slope")->getAudioStorage().getValue(0, 0, 0), 7);
}

TEST_F(RegistryFixture, IncompatiblePresetChangesNothing) {
    set("gain", 0, 6);
    CAudioPreset p;
    master->captureValues(p, -1);
    set("gain", 0, 3);
    const int32_t entries = undo->getEntryCount();
    // The id has to match exactly and end at the colon. Another id, no id, a longer id and the
    // same letters in capitals are all refused.
    for (const char* name : {"QLSP:High Res", "High Res", "f9c2x:High Res", "F9C2:High Res"}) {
        SCOPED_TRACE(name);
        p.name = name;
        EXPECT_EQ(activate(master, bytesOf(p), true), "Incompatible preset.");
        EXPECT_EQ(get("gain"), 3);
        EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Default");
    }
    EXPECT_EQ(undo->getEntryCount(), entries);
    p.name = "f9c2:High Res";
    // The name is now right for the master but is given to the spectrum registry, whose id is
    // "QLSP".
    EXPECT_EQ(activate(spectrum, bytesOf(p), true), "Incompatible preset.");
}

TEST_F(RegistryFixture, PersistentParametersChangeOnlyFromHostState) {
    set("bypass-enable", 0, 1);
    set("gain", 0, 6);
    const std::vector<uint8_t> state = acquire(master);
    set("bypass-enable", 0, 0);
    set("gain", 0, 1);
    // The same bytes are applied twice. As an interface preset they bring back the gain and leave
    // the bypass at 0; as host state they set the bypass to 1 as well.
    EXPECT_EQ(activate(master, state, false), "");
    EXPECT_EQ(get("gain"), 6);
    EXPECT_EQ(get("bypass-enable"), 0);
    EXPECT_EQ(activate(master, state, true), "");
    EXPECT_EQ(get("bypass-enable"), 1);
}

TEST_F(RegistryFixture, FullApplyResetsUnnamedParametersToBaseRows) {
    set("gain", 0, 6);
    CAudioPreset all;
    master->captureValues(all, -1);
    CAudioPreset onlyGain;
    onlyGain.name = "f9c2:Only gain";
    // The entry is borrowed from a real capture, so the new preset holds valid bytes without
    // building them by hand. The pointer leads into "all", which therefore must not be filled
    // again while it is in use.
    const CByteBuffer* g = all.findEntry("gain");
    ASSERT_NE(g, nullptr);
    onlyGain.setEntry("gain", g->data(), g->size());
    // Unknown keys and keys with path syntax are skipped without creating
    // parameters or bindings.
    for (const char* key : {"nosuch", "^gain", "/gain", "shared::audio.modMain.gain"})
        onlyGain.setEntry(key, g->data(), g->size());
    // Taken after the preset is built and before it is applied, so a binding made for one of the
    // unknown keys would raise the number checked at the end.
    const int32_t bound = master->boundCount();

    set("gain", 0, 2);
    set("pair", 0, 9);
    set("pair", 1, 8);
    set("spectrum-params.slope", 0, 1);
    EXPECT_EQ(activate(master, bytesOf(onlyGain), false), "");
    EXPECT_EQ(get("gain"), 6);
    // Group 0 takes the base rows; the other groups are emptied.
    ASSERT_EQ(count("pair", 0), 2);
    EXPECT_EQ(get("pair", 0, 0), 2);
    EXPECT_EQ(get("pair", 0, 1), 3);
    EXPECT_EQ(count("pair", 1), 0);
    // The preset does not name the slope, so the slope leaves 1 for its base value 4.5 instead of
    // keeping what was set.
    EXPECT_EQ(get("spectrum-params.slope"), 4.5);
    // The name parameter shows the preset's name without the id, while the program name keeps it.
    EXPECT_EQ(text("preset-name"), "Only gain");
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Only gain");
    EXPECT_EQ(master->boundCount(), bound);
}

TEST_F(RegistryFixture, GroupActivationWritesOneGroupAndNamesIt) {
    set("spectrum-params.slope", 0, 7);
    // A preset captured from one group is not tied to that group: it is read from group 0 here and
    // written to group 1 below.
    const std::vector<uint8_t> saved = acquire(spectrum, 0);
    set("spectrum-params.slope", 0, 2);
    EXPECT_EQ(activate(spectrum, saved, false, 1), "");
    EXPECT_EQ(get("spectrum-params.slope", 0), 2);
    EXPECT_EQ(get("spectrum-params.slope", 1), 7);
    // An activation for one group puts the name of that group behind the undo text; group 1 is
    // "Beta".
    EXPECT_EQ(lastUndo(), "Spectrum mode preset activate (Beta)");
}

TEST_F(RegistryFixture, UnreadablePresetFailsAndChangesNothing) {
    set("gain", 0, 6);
    std::vector<uint8_t> state = acquire(master);
    set("gain", 0, 3);
    // Half of the record is gone, so it has to fail while it is being read, before the gain entry
    // is applied.
    state.resize(state.size() / 2);
    EXPECT_NE(activate(master, state, true), "");
    EXPECT_EQ(get("gain"), 3);
}

// The bytes of a preset entry: the path, the words, a string and more words.
std::vector<uint8_t> entryOf(const char* path, std::initializer_list<uint32_t> words, const char* text = nullptr,
                             std::initializer_list<uint32_t> tail = {}) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(out.writeString(path)), "");
    for (uint32_t w : words) EXPECT_EQ(takeAll(out.writeUInt32(w)), "");
    if (text) {
        EXPECT_EQ(takeAll(out.writeString(text)), "");
    }
    for (uint32_t w : tail) EXPECT_EQ(takeAll(out.writeUInt32(w)), "");
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    out.copyTo(b.data());
    return b;
}

// Entries that cannot be read, each keyed after "gain" (which the preset
// would change first) and applied with or without persistent parameters.
TEST_F(RegistryFixture, PresetWithOneBadEntryIsRefusedWithNothingChanged) {
    struct Case {
        const char* what;
        const char* key;
        std::vector<uint8_t> entry;
        std::string error;
    };
    // The words of a record begin with version, element size and data type: {2, 1, 0, ...} fails
    // on the version, and {1, 2, 0, 0} on the element size 2 where the parameter has 1. An empty
    // error text here means that any failure will do.
    const Case cases[] = {
        {"version 2 record", "pair", entryOf("audio.modMain.pair", {2, 1, 0, 1, 1, 0, 0}),
         "Unsupported data set version 2."},
        {"record of another format", "pair", entryOf("audio.modMain.pair", {1, 2, 0, 0}),
         "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
        {"cut record", "pair", {1, 2, 3}, ""},
        {"item named twice", "spectrum-params.mode-name",
         entryOf("audio.modMain.spectrum-params.mode-name", {1, 1, 1, 1, 1, 1, 1}, "x", {2, 1, 1}),
         "Data item id 1 is referenced twice."},
    };
    for (const Case& c : cases) {
        // With host state the bypass is captured as 1 and then set to 0, so a preset applied in
        // part would show in a persistent parameter too.
        for (bool hostState : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hostState ? ", host state" : ", interface"));
            set("gain", 0, 6);
            set("bypass-enable", 0, hostState ? 1 : 0);
            CAudioPreset p;
            master->captureValues(p, -1);
            p.name = "f9c2:Bad";
            // Replaces the good entry captured for this key. The other entries stay valid, among
            // them gain with the value 6.
            p.setEntry(c.key, c.entry.data(), int32_t(c.entry.size()));
            set("gain", 0, 2);
            set("bypass-enable", 0, 0);
            set("pair", 0, 9);
            // Brings the audio side to a gain of 2 before the attempt, so the 2 read from it at
            // the end means that the refused preset sent nothing.
            drain();
            const int32_t entries = undo->getEntryCount();

            const std::string error = activate(master, bytesOf(p), hostState);
            if (c.error.empty()) {
                EXPECT_NE(error, "");
            } else {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_EQ(get("gain"), 2);
            EXPECT_EQ(get("bypass-enable"), 0);
            EXPECT_EQ(get("pair"), 9);
            EXPECT_EQ(text("spectrum-params.mode-name"), "Custom");
            EXPECT_EQ(undo->getEntryCount(), entries);
            EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Default");
            EXPECT_EQ(text("preset-name"), "Default");
            // Nothing went to the audio side either.
            drain();
            EXPECT_EQ(param("gain")->getAudioStorage().getValue(0, 0, 0), 2);
        }
    }
}

TEST_F(RegistryFixture, ProgramNamesFollowRenamesAndTheNameParameter) {
    NotifyCounter listener;
    listener.listen(master, nullptr);
    // A name typed into the parameter goes to the current program, which puts the id in front, and
    // listeners of the registry hear of it once.
    param("preset-name")->setString(0, 0, "Live", this, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Live");
    EXPECT_EQ(listener.count, 1);

    const int32_t entries = undo->getEntryCount();
    // The opposite direction: renaming the slot writes the name parameter, adds one undo entry and
    // passes the given source on to the listeners.
    master->renameProgram(0, "Mix", master);
    EXPECT_EQ(utf8(master->getProgramName(0)), "f9c2:Mix");
    EXPECT_EQ(text("preset-name"), "Mix");
    EXPECT_EQ(undo->getEntryCount(), entries + 1);
    EXPECT_EQ(lastUndo(), "Program name change");
    EXPECT_EQ(listener.count, 2);
    EXPECT_EQ(listener.source, master);

    // Without a factory bank there is one slot: other indexes do nothing.
    listener.count = 0;
    master->renameProgram(1, "X", master);
    // Index 0 is valid but already current, so it has as little effect as the two outside the
    // range.
    for (int32_t index : {-1, 0, 1}) master->setCurrentProgram(index, master);
    EXPECT_EQ(listener.count, 0);
    EXPECT_EQ(master->getCurrentProgram(), 0);
    EXPECT_EQ(master->getProgramCount(), 1);
    // An index outside the slots gives an empty text and no failure.
    EXPECT_EQ(utf8(master->getProgramName(1)), "");
    // A plain registry keeps no program slots.
    spectrum->renameProgram(0, "X", spectrum);
    EXPECT_EQ(spectrum->getProgramCount(), 0);
    EXPECT_EQ(utf8(spectrum->getCurrentProgramName()), "");
    // The listener is a local object, so it has to be detached before it goes out of scope.
    listener.listen(nullptr, nullptr);
}

TEST_F(RegistryFixture, AcquireRejectsIndexesOutsideTheBank) {
    // Without a bank file there are no factory presets, so even index 0 is refused there, while
    // the slots hold one program. -1 is no shorthand for the current program in the factory bank.
    const struct {
        CAudioParamRegistry::PresetSource source;
        int32_t index;
        const char* message;
    } cases[] = {
        {kFactory, 0, "Invalid preset index 0 specified."},
        {kFactory, -1, "Invalid preset index -1 specified."},
        {kSlots, 1, "Invalid preset index 1 specified."},
        {kSlots, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        CWriteSeqBuffer out;
        EXPECT_EQ(takeMessage(master->acquirePreset(c.source, c.index, -1, out)), c.message);
    }
}

TEST_F(RegistryFixture, InvalidRemapFailsInit) {
    // A pair needs exactly one equals sign and text before it. One faulty pair spoils the whole
    // string, although "plugin=audio" in front of it is well formed, and the message quotes the
    // string in full.
    for (const char* remap : {"plugin=audio x=y=z", "plugin", "=audio"}) {
        SCOPED_TRACE(remap);
        CAudioParamRegistry* r = nullptr;
        const std::string m = takeMessage(
            makeRegistry(&r, "bad", "QLIO", "plugin.modMain.io-params", "", "Routing preset", false, remap));
        EXPECT_EQ(m, "Invalid remapping string '" + std::string(remap) + "' defined.");
    }
}

// The master with the three programs of "TestROM.cbf".
struct ProgramFixture : RegistryFixture {
    ProgramFixture() : RegistryFixture("TestROM.cbf") {}
    // current is an output: the index of the current slot, or -1 for the factory bank, which has
    // no current program.
    std::vector<std::string> names(CAudioParamRegistry::PresetSource source, int32_t& current) {
        CStringArray n;
        master->getPresetNames(source, n, current);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n.count(); ++i) out.push_back(utf8(n[i]));
        return out;
    }
};

TEST_F(ProgramFixture, SlotsStartAsTheFactoryBankAndTheFirstIsApplied) {
    EXPECT_EQ(master->getProgramCount(), 3);
    // Neither result expected below is 7, so both checks show that the call has written the
    // variable.
    int32_t current = 7;
    const std::vector<std::string> all{"f9c2:A", "f9c2:B", "f9c2:C"};
    EXPECT_EQ(names(kFactory, current), all);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(names(kSlots, current), all);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(utf8(master->getSlotBank()->name), "Session Bank");
    // Programs A, B and C set the gain to 1, 2 and 3, so a gain of 1 means that the first one was
    // applied during creation.
    EXPECT_EQ(get("gain"), 1);

    CWriteSeqBuffer out;
    EXPECT_EQ(takeMessage(master->acquirePreset(kFactory, 3, -1, out)), "Invalid preset index 3 specified.");
    // The buffer is the one passed to the refused call. The preset is then loaded from its
    // beginning, so the refusal must not have written anything.
    EXPECT_EQ(takeMessage(master->acquirePreset(kFactory, 1, -1, out)), "");
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    out.copyTo(b.data());
    CMemoryReader reader(b.data(), int32_t(b.size()));
    CAudioPreset p;
    EXPECT_EQ(takeAll(p.load(reader)), "");
    EXPECT_EQ(utf8(p.name), "f9c2:B");
}

TEST_F(ProgramFixture, EachProgramKeepsItsEditsAndItsUndoHistory) {
    NotifyCounter listener;
    listener.listen(master, nullptr);
    master->renameProgram(0, "Edited", master);
    set("gain", 0, 7);
    // The rename is the only entry; set writes the gain without recording it.
    ASSERT_EQ(undo->getEntryCount(), 1);
    listener.count = 0;

    // Leaving a program has to store its live values and put its undo history aside before the new
    // slot is applied. The return to program 0 further down finds both again.
    master->setCurrentProgram(1, master);
    EXPECT_EQ(master->getCurrentProgram(), 1);
    EXPECT_EQ(get("gain"), 2);
    EXPECT_EQ(text("preset-name"), "B");
    // The entry of program 0 must not show here, because undoing it would rename a program that is
    // no longer current.
    EXPECT_EQ(undo->getEntryCount(), 0);
    EXPECT_GE(listener.count, 1);
    EXPECT_EQ(listener.source, master);
    // The same index again does nothing.
    listener.count = 0;
    master->setCurrentProgram(1, master);
    EXPECT_EQ(listener.count, 0);

    master->setCurrentProgram(0, master);
    // The 7 was never saved explicitly; it was captured into slot 0 by the change to program 1.
    EXPECT_EQ(get("gain"), 7);
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Edited");
    EXPECT_EQ(text("preset-name"), "Edited");
    ASSERT_EQ(undo->getEntryCount(), 1);
    EXPECT_EQ(lastUndo(), "Program name change");
    // Program 1 kept no history of its own.
    master->setCurrentProgram(1, master);
    EXPECT_EQ(undo->getEntryCount(), 0);
    listener.listen(nullptr, nullptr);
}

TEST_F(ProgramFixture, AcquiringTheCurrentProgramCapturesItFirst) {
    set("gain", 0, 9);
    CAudioPreset p;
    // The slot still holds the gain 1 from the file, so writing it as stored would lose the edit.
    // The live values are captured first and the entry gives 9.
    const std::vector<uint8_t> b = acquire(master);
    CMemoryReader reader(b.data(), int32_t(b.size()));
    EXPECT_EQ(takeAll(p.load(reader)), "");
    EXPECT_EQ(utf8(p.name), "f9c2:A");
    ASSERT_NE(p.findEntry("gain"), nullptr);
    CAudioParamStorage s;
    // The storage needs its format before the entry is read, as an entry with another element size
    // or data type is refused.
    s.reset(1, CAudioParamStorage::kNumber, false, false);
    EXPECT_EQ(takeAll(CAudioPreset::readEntry(*p.findEntry("gain"), s, nullptr)), "");
    EXPECT_EQ(s.getValue(0, 0, 0), 9);
    // Another slot is written as stored.
    CWriteSeqBuffer out;
    EXPECT_EQ(takeMessage(master->acquirePreset(kSlots, 2, -1, out)), "");
    master->setCurrentProgram(1, master);
    master->setCurrentProgram(0, master);
    // The edit survives the way to program 1 and back, so acquiring another slot in between has
    // not disturbed the current one.
    EXPECT_EQ(get("gain"), 9);
}

// The bytes of a bank record of "gain" presets.
std::vector<uint8_t> bankBytes(std::initializer_list<std::pair<const char*, double>> presets) {
    CAudioPresetBank bank;
    bank.name = "Loaded";
    for (const auto& p : presets) bank.presets.add(gainPreset(p.first, p.second));
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(bank.save(out)), "");
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    out.copyTo(b.data());
    return b;
}

std::string activateBank(CAudioParamRegistry* r, const std::vector<uint8_t>& bytes) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return takeMessage(r->activateBank(reader, true));
}

TEST_F(ProgramFixture, BankFillsTheFirstSlotsAndReappliesTheCurrentOne) {
    master->renameProgram(0, "Edited", master);
    ASSERT_EQ(undo->getEntryCount(), 1);
    EXPECT_EQ(activateBank(master, bankBytes({{"f9c2:X", 5}, {"f9c2:Y", 6}})), "");
    int32_t current = 0;
    // Two presets meet three slots, so the third keeps its own program.
    EXPECT_EQ(names(kSlots, current), (std::vector<std::string>{"f9c2:X", "f9c2:Y", "f9c2:C"}));
    // Slot 0 is the current program, so its new content takes effect at once and not only at the
    // next program change.
    EXPECT_EQ(get("gain"), 5);
    EXPECT_EQ(text("preset-name"), "X");
    // The recorded rename belonged to the program that the bank has replaced, so its history is
    // dropped.
    EXPECT_EQ(undo->getEntryCount(), 0);
    // Presets beyond the slots are ignored, never tested.
    EXPECT_EQ(activateBank(master, bankBytes({{"f9c2:P", 1}, {"f9c2:Q", 2}, {"f9c2:R", 3}, {"QLSP:S", 4}})), "");
    EXPECT_EQ(names(kSlots, current), (std::vector<std::string>{"f9c2:P", "f9c2:Q", "f9c2:R"}));
}

TEST_F(ProgramFixture, BankBeyondTheCurrentProgramOnlyNotifies) {
    master->setCurrentProgram(2, master);
    set("gain", 0, 8);
    NotifyCounter listener;
    listener.listen(master, nullptr);
    // The bank fills slot 0 only while program 2 is current. The live gain stays at 8, but a slot
    // name has changed, so the listeners still have to be told.
    EXPECT_EQ(activateBank(master, bankBytes({{"f9c2:X", 5}})), "");
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(listener.source, master);
    EXPECT_EQ(get("gain"), 8);
    EXPECT_EQ(utf8(master->getProgramName(0)), "f9c2:X");
    listener.listen(nullptr, nullptr);
}

TEST_F(ProgramFixture, IncompatibleBankChangesNoSlot) {
    // The first preset would fit. It must not be stored either, so all presets are tested before
    // the first slot is replaced.
    EXPECT_EQ(activateBank(master, bankBytes({{"f9c2:X", 5}, {"QLSP:Default", 6}})), "Incompatible bank.");
    int32_t current = 0;
    EXPECT_EQ(names(kSlots, current), (std::vector<std::string>{"f9c2:A", "f9c2:B", "f9c2:C"}));
    EXPECT_EQ(get("gain"), 1);
    // A plain registry has no slots to fill, so it refuses even a bank whose preset carries its
    // own id.
    EXPECT_EQ(activateBank(spectrum, bankBytes({{"QLSP:X", 5}})), "Incompatible bank.");
    std::vector<uint8_t> cut = bankBytes({{"f9c2:X", 5}});
    cut.resize(cut.size() - 3);
    EXPECT_NE(activateBank(master, cut), "");
    EXPECT_EQ(names(kSlots, current), (std::vector<std::string>{"f9c2:A", "f9c2:B", "f9c2:C"}));
}

TEST_F(ProgramFixture, BankWithOneBadEntryChangesNoSlot) {
    // The bad entry is in a slot that would not be applied now.
    CAudioPresetBank bank;
    bank.name = "Loaded";
    bank.presets.add(gainPreset("f9c2:X", 5));
    bank.presets.add(gainPreset("f9c2:Y", 6));
    // The leading word is the record's version, 2, which the reader does not support.
    const std::vector<uint8_t> bad = entryOf("audio.modMain.pair", {2, 1, 0, 1, 1, 0, 0});
    bank.presets[1]->setEntry("pair", bad.data(), int32_t(bad.size()));
    CWriteSeqBuffer out;
    ASSERT_EQ(takeAll(bank.save(out)), "");
    std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
    out.copyTo(bytes.data());
    const int32_t entries = undo->getEntryCount();

    // Slot 1 would not be applied until its program is chosen. The bank is refused now, as the
    // error would otherwise turn up in the middle of a later program change.
    EXPECT_EQ(activateBank(master, bytes), "Unsupported data set version 2.");
    int32_t current = 0;
    EXPECT_EQ(names(kSlots, current), (std::vector<std::string>{"f9c2:A", "f9c2:B", "f9c2:C"}));
    EXPECT_EQ(get("gain"), 1);
    EXPECT_EQ(undo->getEntryCount(), entries);
    // Program 1 still applies the preset from the file, with a gain of 2 and not 6.
    master->setCurrentProgram(1, master);
    EXPECT_EQ(get("gain"), 2);
}

TEST_F(ProgramFixture, SavedBankCarriesPersistentValuesInEveryProgram) {
    set("bypass-enable", 0, 1);
    set("gain", 0, 4);
    CWriteSeqBuffer out;
    EXPECT_EQ(takeMessage(master->acquireBank(kSlots, out)), "");
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    out.copyTo(b.data());
    CMemoryReader reader(b.data(), int32_t(b.size()));
    CAudioPresetBank bank;
    EXPECT_EQ(takeAll(bank.load(reader)), "");
    EXPECT_EQ(utf8(bank.name), "Session Bank");
    ASSERT_EQ(bank.presets.count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CByteBuffer* e = bank.presets[i]->findEntry("bypass-enable");
        ASSERT_NE(e, nullptr);
        CAudioParamStorage s;
        // readEntry needs a storage with the parameter's format, here one number per element.
        s.reset(1, CAudioParamStorage::kNumber, false, false);
        EXPECT_EQ(takeAll(CAudioPreset::readEntry(*e, s, nullptr)), "");
        // The bypass was set while program 0 was current, yet all three presets carry it: a
        // persistent value belongs to the session and not to one program.
        EXPECT_EQ(s.getValue(0, 0, 0), 1);
        // Storable values stay with their own program.
        EXPECT_EQ(bank.presets[i]->findEntry("pair") != nullptr, i == 0);
    }
    // A bank is made of program slots, so a plain registry reports an error here and does not
    // write an empty bank.
    CWriteSeqBuffer other;
    EXPECT_EQ(takeMessage(spectrum->acquireBank(kSlots, other)),
              "Acquiring bank in a non-master registry is an error.");
}

TEST_F(ProgramFixture, FactoryPresetActivatesIntoTheCurrentProgram) {
    master->activateROMPreset(2);
    EXPECT_EQ(get("gain"), 3);
    // The factory preset brings its name into the current slot together with its gain of 3.
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:C");
    EXPECT_EQ(lastUndo(), "ROM preset activate");
    const int32_t entries = undo->getEntryCount();
    // Indexes outside the factory bank are ignored without a message, and they must not leave an
    // empty undo entry behind.
    for (int32_t index : {-1, 3}) master->activateROMPreset(index);
    EXPECT_EQ(undo->getEntryCount(), entries);
    EXPECT_EQ(get("gain"), 3);
}

TEST_F(RegistryFixture, KeptUndoHistoryChangesPlacesWithTheLiveOne) {
    master->renameProgram(0, "One", master);
    master->renameProgram(0, "Two", master);
    ASSERT_EQ(undo->getEntryCount(), 2);
    CAudioParamUndoHistory* kept = nullptr;
    // One pointer serves both as the place that receives the live history and as the source of the
    // next one. It is null here, so the live history starts empty and kept then holds the two
    // entries.
    undo->swapHistory(&kept, &kept);
    EXPECT_EQ(undo->getEntryCount(), 0);
    EXPECT_EQ(undo->getPosition(), 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->entries.count(), 2);
    // The second exchange brings the two entries back. The live history was empty, so kept becomes
    // null and the test has nothing to free.
    undo->swapHistory(&kept, &kept);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(undo->getEntryCount(), 2);
    // The position comes back with the entries and stands behind the second one, so both can still
    // be undone.
    EXPECT_EQ(undo->getPosition(), 2);
    EXPECT_EQ(lastUndo(), "Program name change");
}

std::vector<uint8_t> presetBytes(const CAudioPreset& p) { return RegistryFixture::bytesOf(p); }

TEST_F(ProgramFixture, FirstProgramBecomesTheDefaultValues) {
    // Without a stored default preset the instance name goes back to its
    // definition's default even though the first program names it.
    EXPECT_EQ(text("instance-name"), "Unnamed");
    set("gain", 0, 6);
    // A reset goes to the parameter's defaults. These come from program A by now, which is why the
    // result is 1.
    param("gain")->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
    EXPECT_EQ(get("gain"), 1);

    CAudioPreset d;
    // The name carries no registry id. That would be refused in an activation but does not matter
    // here, where only the values are used as defaults.
    d.name = "Anything";
    setNumberEntry(d, "gain", "audio.modMain.gain", 7);
    setNumberEntry(d, "bypass-enable", "audio.modMain.bypass-enable", 1);
    const std::vector<uint8_t> b = presetBytes(d);
    CMemoryReader reader(b.data(), int32_t(b.size()));
    master->setDefaultPreset(reader);
    // Setting defaults changes no current value.
    EXPECT_EQ(get("gain"), 1);
    set("pair", 0, 9);
    for (const char* name : {"gain", "pair", "bypass-enable"})
        param(name)->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
    EXPECT_EQ(get("gain"), 7);
    // The preset does not name "pair", so its reset leads to the base value 2.
    EXPECT_EQ(get("pair"), 2);
    // Persistent parameters take no defaults from a preset.
    EXPECT_EQ(get("bypass-enable"), 0);

    // An unreadable record is dropped.
    std::vector<uint8_t> cut = b;
    // Two bytes short, so loading fails. setDefaultPreset returns nothing, and the reset below
    // shows that the earlier default of 7 has stayed.
    cut.resize(cut.size() - 2);
    CMemoryReader broken(cut.data(), int32_t(cut.size()));
    master->setDefaultPreset(broken);
    param("gain")->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
    EXPECT_EQ(get("gain"), 7);
}

// The master of an instance started with a stored default preset.
struct StoredDefaultFixture : RegistryFixture {
    // storeDefault runs as an argument of the base constructor, so the preset is stored before the
    // master is created and looks for it.
    StoredDefaultFixture() : RegistryFixture(storeDefault()) {}
    // Overwrites the item with an empty buffer. Otherwise the masters of later tests would start
    // with this preset.
    ~StoredDefaultFixture() override { appDataLocal()->write("default-preset", CByteBuffer(), nullptr, kPresetTag); }
    static const char* storeDefault() {
        // The base constructor also calls this, but its body has not run yet when the item is
        // written.
        registrytest::sharedRoot();
        CAudioPreset p;
        p.name = "f9c2:Stored";
        setNumberEntry(p, "gain", "audio.modMain.gain", 8);
        setTextEntry(p, "preset-name", "audio.modMain.preset-name", "Stored");
        setTextEntry(p, "instance-name", "audio.modMain.instance-name", "Studio");
        const std::vector<uint8_t> b = presetBytes(p);
        CByteBuffer data;
        data.resize(int32_t(b.size()));
        memcpy(data.data(), b.data(), b.size());
        EXPECT_TRUE(appDataLocal()->write("default-preset", data, nullptr, kPresetTag));
        return "TestROM.cbf";
    }
};

TEST_F(StoredDefaultFixture, StoredDefaultPresetReplacesTheFirstProgram) {
    // Only the first slot is replaced; program 1 still comes from the bank file.
    EXPECT_EQ(utf8(master->getProgramName(0)), "f9c2:Stored");
    EXPECT_EQ(utf8(master->getProgramName(1)), "f9c2:B");
    EXPECT_EQ(get("gain"), 8);
    // A stored default preset does set the instance name, in contrast to the first program of the
    // file, which leaves it at "Unnamed".
    EXPECT_EQ(text("instance-name"), "Studio");
    set("gain", 0, 2);
    param("gain")->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
    // The stored preset also supplies the defaults, so the reset gives 8 and not the 1 of program
    // A.
    EXPECT_EQ(get("gain"), 8);
}

TEST_F(ProgramFixture, MasterResetRestoresStorableDefaultsAsOneUndoEntry) {
    set("bypass-enable", 0, 1);
    set("shared-look", 0, 9);
    set("gain", 0, 6);
    set("pair", 1, 7);
    master->renameProgram(0, "Mine", master);
    const int32_t entries = undo->getEntryCount();
    master->activateDefaultPreset();
    // The reset changes several parameters and groups but has to stay a single step for the user.
    EXPECT_EQ(undo->getEntryCount(), entries + 1);
    EXPECT_EQ(lastUndo(), "Master reset");
    EXPECT_EQ(get("gain"), 1);
    EXPECT_EQ(get("pair"), 2);
    // "pair" has defaults for group 0 only. Group 1, which was filled by the edit, becomes empty
    // and does not receive a copy of them.
    EXPECT_EQ(count("pair", 1), 0);
    // The first program's values are the defaults.
    EXPECT_EQ(text("preset-name"), "A");
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:A");
    // The bypass is persistent and "shared-look" is global, so neither belongs to what this
    // registry resets.
    EXPECT_EQ(get("bypass-enable"), 1);
    EXPECT_EQ(get("shared-look"), 9);
    // The whole reset reached the audio side.
    drain();
    EXPECT_EQ(param("gain")->getAudioStorage().getValue(0, 0, 0), 1);
    // And is undone in one step.
    undo->setHistoryPos(undo->getPosition() - 1, true);
    // The one step back restores the changed values, the content of the emptied group and the name
    // together.
    EXPECT_EQ(get("gain"), 6);
    EXPECT_EQ(get("pair", 1), 7);
    EXPECT_EQ(text("preset-name"), "Mine");
}

TEST_F(RegistryFixture, ShadowExchangeSwapsValuesAndUndoHistory) {
    // Before any update the exchange keeps the values.
    set("gain", 0, 3);
    // No shadow has been stored yet. Exchanging with an empty one must not wipe the live values.
    master->exchangeShadowPreset();
    EXPECT_EQ(get("gain"), 3);

    set("gain", 0, 4);
    master->renameProgram(0, "A", master);
    // Stores the live values, the program name and the undo history as state A; the edits after it
    // make up state B.
    master->updateShadowPreset();
    const int32_t historyA = undo->getEntryCount();
    set("gain", 0, 9);
    master->renameProgram(0, "B", master);
    const int32_t historyB = undo->getEntryCount();
    // The histories are told apart by their length alone, so the lengths must differ for the
    // checks below to mean anything.
    ASSERT_NE(historyA, historyB);

    // The exchange brings back A and keeps B in its place, so that a second call returns to B.
    master->exchangeShadowPreset();
    EXPECT_EQ(get("gain"), 4);
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:A");
    EXPECT_EQ(undo->getEntryCount(), historyA);
    master->exchangeShadowPreset();
    EXPECT_EQ(get("gain"), 9);
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:B");
    EXPECT_EQ(undo->getEntryCount(), historyB);
    // The history that came back still undoes.
    undo->setHistoryPos(0, true);
    // Position 0 takes back every rename in the history, down to the name before the first one.
    EXPECT_EQ(text("preset-name"), "Default");
}

TEST_F(RegistryFixture, HostStateRoundTripsThroughTheCompressedForm) {
    set("bypass-enable", 0, 1);
    set("gain", 0, 6);
    set("pair", 1, 8);
    param("instance-name")->setString(0, 0, "Bus 2", this, nullptr, CAudioParamChangeContext());
    master->renameProgram(0, "Saved", master);
    // What the host keeps: one compressed 'aprs' block.
    std::vector<uint8_t> plain = acquire(master);
    CMemoryReader reader(plain.data(), int32_t(plain.size()));
    CAudioPreset state;
    ASSERT_EQ(takeAll(state.load(reader)), "");
    CWriteSeqBuffer host;
    ASSERT_EQ(takeAll(state.saveCompressed(host)), "");

    set("bypass-enable", 0, 0);
    set("gain", 0, 2);
    set("pair", 1, 3);
    param("instance-name")->setString(0, 0, "Other", this, nullptr, CAudioParamChangeContext());
    master->renameProgram(0, "Changed", master);

    std::vector<uint8_t> block(static_cast<size_t>(host.getSize()));
    host.copyTo(block.data());
    CMemoryReader hostReader(block.data(), int32_t(block.size()));
    CAudioPreset restored;
    // The host's block goes back through the compressed reader into a separate preset, so nothing
    // of the original object can help the restore.
    ASSERT_EQ(takeAll(restored.loadCompressed(hostReader)), "");
    // Applied as host state, because the persistent bypass would otherwise stay at 0.
    EXPECT_EQ(activate(master, bytesOf(restored), true), "");
    EXPECT_EQ(get("bypass-enable"), 1);
    EXPECT_EQ(get("gain"), 6);
    EXPECT_EQ(get("pair", 1), 8);
    EXPECT_EQ(text("instance-name"), "Bus 2");
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:Saved");
    // A new capture has to give the same bytes, which also covers the parameters that are not
    // checked one by one.
    EXPECT_EQ(acquire(master), plain);
}

TEST_F(RegistryFixture, InterfaceEditTurnsThePlainRegistrysPresetNameToUser) {
    const CAudioParamChangeContext none;
    param("spectrum-params.mode-name")->setString(0, 0, "Fine", this, nullptr, none);
    param("spectrum-params.mode-name")->setString(1, 0, "user", this, nullptr, none);
    // Edits outside the branch, or of the name itself, change nothing.
    param("gain")->setUserProgramNames(nullptr, 0, nullptr);
    param("spectrum-params.mode-name")->setUserProgramNames(nullptr, 0, nullptr);
    EXPECT_EQ(utf8(param("spectrum-params.mode-name")->getString(0, 0)), "Fine");
    // An edit turns the preset name of its own group, so both groups are edited. The lower-case
    // "user" in group 1 is not accepted as "User" and is rewritten too.
    for (int32_t group : {0, 1}) param("spectrum-params.slope")->setUserProgramNames(nullptr, group, nullptr);
    EXPECT_EQ(utf8(param("spectrum-params.mode-name")->getString(0, 0)), "User");
    EXPECT_EQ(utf8(param("spectrum-params.mode-name")->getString(1, 0)), "User");
    // The master's own preset name is never turned to "User".
    EXPECT_EQ(text("preset-name"), "Default");

    // A registry that is gone is no longer asked.
    spectrum->destroy();
    spectrum = nullptr;
    param("spectrum-params.mode-name")->setString(0, 0, "Kept", this, nullptr, none);
    param("spectrum-params.slope")->setUserProgramNames(nullptr, 0, nullptr);
    EXPECT_EQ(utf8(param("spectrum-params.mode-name")->getString(0, 0)), "Kept");
}

// Interface edits on one thread while another renames the branch's preset and
// a listener of the name looks a record up, as a process watching a parameter
// does (the collector's mutex inside the name's notification). The edit locks
// the name record only after it has read its registries, which bindAll added
// under the collector's mutex: no cycle for the thread sanitizer to report.
TEST_F(RegistryFixture, InterfaceEditsAndNameListenersKeepOneLockOrder) {
    struct Lookup : CUpdateListener {
        void update(const CUpdateRecord*) override {
            if (collector->findParamRemapped("plugin.modMain.gain")) calls.fetch_add(1);
        }
        CAudioParamCollector* collector = nullptr;
        // Both threads can write the name and so run this listener at the same time, hence the
        // atomic counter.
        std::atomic<int> calls{0};
    } lookup;
    lookup.collector = collector;
    CAudioParam* name = param("spectrum-params.mode-name");
    CAudioParam* slope = param("spectrum-params.slope");
    lookup.listen(collector, name);
    constexpr int kRounds = 50;
    std::thread editor([&] {
        for (int i = 0; i < kRounds; ++i) slope->setUserProgramNames(nullptr, 0, nullptr);
    });
    const CAudioParamChangeContext none;
    for (int i = 0; i < kRounds; ++i) name->setString(0, 0, "Fine", this, nullptr, none);
    editor.join();
    // The 50 writes on this thread notify in any case and the editor's may add more, so only a
    // lower limit can be checked.
    EXPECT_GE(lookup.calls.load(), kRounds);
    // Which thread wrote last is open after the join. One more edit gives the name a known end.
    slope->setUserProgramNames(nullptr, 0, nullptr);
    EXPECT_EQ(text("spectrum-params.mode-name"), "User");
    lookup.listen(nullptr, nullptr);
}

struct EnumFixture : RegistryFixture {
    EnumFixture() : RegistryFixture(nullptr, true) {}
};

TEST_F(EnumFixture, EnumerationValueAppliesItsListPresetToThatGroup) {
    ASSERT_NE(meter->getEnumList(), nullptr);
    EXPECT_EQ(meter->getEnumList()->presets.count(), 3);
    // A value with no list preset sets the group back to its base rows,
    // which for a group other than 0 empties it.
    const struct {
        // The value is cut to a whole number and not rounded, so 1.7 selects preset 1 with the
        // gain 3. -0.5 selects nothing and is not taken as 0; 3 and 12 lie behind the last preset.
        // Each emptied group is followed by a valid value where possible, to show that it can be
        // filled again.
        double value;
        double gain;  // of group 1 afterwards; -1: emptied
    } cases[] = {
        {1, 3}, {2, 4}, {1.7, 3}, {0, 2}, {3, -1}, {2, 4}, {-0.5, -1}, {1, 3}, {12, -1},
    };
    set("meter-params.gain", 0, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        set("meter-type", 1, c.value);
        if (c.gain < 0) {
            EXPECT_EQ(count("meter-params.gain", 1), 0);
        } else {
            ASSERT_EQ(count("meter-params.gain", 1), 1);
            EXPECT_EQ(get("meter-params.gain", 1), c.gain);
        }
        // A change of the type in group 1 has to leave the gain of group 0 alone.
        EXPECT_EQ(get("meter-params.gain", 0), 6);
    }
    // The base rows came from the preset that the enumeration's default
    // selected when its definition was bound.
    set("meter-type", 0, 7);
    // 7 selects no preset, so group 0 goes from 6 to its base value 2, the gain of preset 0.
    EXPECT_EQ(get("meter-params.gain", 0), 2);
    // The list's changes travel with the triggering change to the audio side.
    set("meter-type", 1, 2);
    drain();
    EXPECT_EQ(param("meter-params.gain")->getAudioStorage().getValue(1, 0, 0), 4);
}

TEST_F(EnumFixture, ListChangesStayOutOfTheTriggeringUndoEntry) {
    CAudioParamUndoData record;
    CAudioParamChangeContext ctx;
    ctx.undoData = &record;
    CAudioParam* type = param("meter-type");
    const double v = 2;
    CAudioParamUpdate u;
    u.group = 0;
    u.count = 1;
    u.resize = true;
    u.elementSize = 1;
    u.values = &v;
    type->setValues(u, nullptr, ctx);
    // The list preset was applied during this call, so its change could have reached the record
    // checked next.
    EXPECT_EQ(get("meter-params.gain"), 4);
    std::vector<std::string> names;
    for (auto& n : record.params()) names.push_back(utf8(n.key));
    EXPECT_EQ(names, std::vector<std::string>{"plugin.modMain.meter-type"});
}

TEST_F(EnumFixture, ElementEnumerationAppliesOnePresetPerElement) {
    set("band-params.width", 0, 7);
    CAudioParam* type = param("band-type");
    // Element 0 selects preset 1 with the width 4 and element 1 selects preset 0 with 0.5. The
    // single width set before grows to two elements to match.
    const double v[] = {1, 0};
    CAudioParamUpdate u;
    u.group = 0;
    u.count = 2;
    u.resize = true;
    u.elementSize = 1;
    u.values = v;
    type->setValues(u, nullptr, CAudioParamChangeContext());
    ASSERT_EQ(count("band-params.width"), 2);
    EXPECT_EQ(get("band-params.width", 0, 0), 4);
    EXPECT_EQ(get("band-params.width", 0, 1), 0.5);
    // An element with no list preset goes back to the base row.
    const double one[] = {9};
    // Only element 1 is written, and without resize the enumeration keeps its length, so element 0
    // must keep the width 4.
    u.first = 1;
    u.count = 1;
    u.resize = false;
    u.values = one;
    type->setValues(u, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(get("band-params.width", 0, 0), 4);
    EXPECT_EQ(get("band-params.width", 0, 1), 1);
}

TEST_F(EnumFixture, ListItemsThatHoldNoListLeaveTheRegistryInert) {
    CAudioParamRegistry* r = nullptr;
    // A damaged list is an error and the registry is not created, in contrast to the three items
    // below, which just hold no list.
    EXPECT_NE(takeMessage(makeEnumRegistry(&r, "broken", "p87x2", "meter-params", "rt-broken-list", false)), "");
    for (const char* item : {"rt-empty-list", "rt-absent-list", ""}) {
        SCOPED_TRACE(item);
        r = nullptr;
        EXPECT_EQ(takeMessage(makeEnumRegistry(&r, "inert", "p87x2", "meter-params", item, false)), "");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getEnumList(), nullptr);
        set("meter-params.gain", 0, 6);
        const double v = 1;
        CAudioParamUpdate u;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.values = &v;
        // The handler is called directly with the value 1, which would give a gain of 3 from the
        // meter list. The 6 stays because there is no list to choose from.
        r->onEnumParamChange(u, CAudioParamChangeContext());
        EXPECT_EQ(get("meter-params.gain"), 6);
        // The next round creates a registry with the same name, so this one has to go first.
        r->destroy();
    }
}

TEST_F(EnumFixture, EnumeratedBranchBelongsToItsRegistryAlone) {
    CAudioPreset p;
    master->captureValues(p, -1);
    // In the fixture without enumerated registries the master does capture "meter-params.gain" and
    // "meter-params.name". Here they belong to the meter registry, which stores them under their
    // shorter keys.
    for (const std::string& k : keys(p)) EXPECT_EQ(k.find("meter-params."), std::string::npos) << k;
    meter->captureValues(p, 0);
    EXPECT_EQ(keys(p), (std::vector<std::string>{"gain", "name"}));
}

// The interface activates meter presets while host automation changes the
// meter type on another thread; the enumerated registry's list applies and
// the preset activations must never wait on each other for good.
TEST_F(EnumFixture, PresetActivationAndAutomatedEnumerationDoNotDeadlock) {
    CAudioPreset p;
    meter->captureValues(p, 0);
    const std::vector<uint8_t> bytes = bytesOf(p);
    Watchdog watchdog("preset activation and enumeration changes", 60);
    const int rounds = qeltest::repetitions(2000, 200);
    std::thread host([&] {
        // Group 0 receives the values 0 and 2, which have presets. Group 1 receives 1 and 3, so
        // both applying a preset and falling back to the base rows run against the other thread.
        for (int i = 0; i < rounds; ++i) set("meter-type", i % 2, i % 4);
    });
    // Activates into the two groups that the host thread is changing, so both sides work on the
    // same parameters.
    for (int i = 0; i < rounds; ++i) EXPECT_EQ(activate(meter, bytes, false, i % 2), "");
    host.join();
}

// The host changes programs while the interface renames the current one:
// the program change holds the registry mutex and waits for the name
// parameter, the rename holds the name parameter and its notification.
TEST_F(ProgramFixture, ProgramChangesAndRenamesOnTwoThreadsDoNotDeadlock) {
    Watchdog watchdog("program changes and renames", 60);
    const int rounds = qeltest::repetitions(2000, 200);
    std::thread host([&] {
        // Program 0 is current at the start, so beginning with 1 makes every round a real change;
        // a repeated index would return without doing anything.
        for (int i = 0; i < rounds; ++i) master->setCurrentProgram((i + 1) % 3, root);
    });
    CAudioParam* name = param("preset-name");
    for (int i = 0; i < rounds; ++i)
        name->setString(0, 0, ("Take " + std::to_string(i)).c_str(), this, nullptr, CAudioParamChangeContext());
    host.join();
    // Once both are done the name shown and the current slot's name agree,
    // and every slot still carries the master's id.
    EXPECT_EQ(utf8(master->getCurrentProgramName()), "f9c2:" + text("preset-name"));
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(utf8(master->getProgramName(i)).rfind("f9c2:", 0), 0u) << i;
}

// A rename typed while another thread holds the registry mutex does not
// wait for it; that thread applies it when it lets the mutex go.
TEST_F(ProgramFixture, RenameWhileTheRegistryIsBusyIsAppliedByItsHolder) {
    // Holds the renaming thread inside the registry's notification.
    struct Blocker : CUpdateListener {
        void update(const CUpdateRecord*) override {
            // Only the first notification blocks. The exchange clears the flag in one step, so the
            // notification caused by the typed name passes and this thread cannot hold itself up.
            if (!armed.exchange(false)) return;
            entered = true;
            while (!released) std::this_thread::yield();
        }
        std::atomic<bool> armed{true}, entered{false}, released{false};
    } blocker;
    blocker.listen(master, nullptr);
    Watchdog watchdog("rename while the registry is busy", 60);
    // Renaming slot 2 notifies the listener, which keeps the host thread inside the registry until
    // released is set.
    std::thread host([&] { master->renameProgram(2, "Other", root); });
    while (!blocker.entered) std::this_thread::yield();
    // This call has to return while the host thread is still held. If it waited for the registry,
    // released would never be set and the watchdog would end the run.
    param("preset-name")->setString(0, 0, "Typed", this, nullptr, CAudioParamChangeContext());
    blocker.released = true;
    host.join();
    // The join comes first because the typed name is applied by the host thread on its way out of
    // the registry.
    EXPECT_EQ(utf8(master->getProgramName(0)), "f9c2:Typed");
    EXPECT_EQ(utf8(master->getProgramName(2)), "f9c2:Other");
    blocker.listen(nullptr, nullptr);
}

// The registry naming the program itself supersedes a rename typed before
// it that was not applied yet: the slot and the name parameter agree.
TEST_F(ProgramFixture, OwnProgramNameReplacesAnEarlierPendingRename) {
    // The batch holds notifications back, so the registry has not yet heard of "Typed" when it
    // renames the program itself.
    collector->beginBatch();
    param("preset-name")->setString(0, 0, "Typed", this, nullptr, CAudioParamChangeContext());
    master->renameProgram(0, "Mix", master);
    // The delayed notifications arrive now, after "Mix" was set, and must not bring the older name
    // back.
    collector->flushNotifications(1);
    EXPECT_EQ(utf8(master->getProgramName(0)), "f9c2:Mix");
    EXPECT_EQ(text("preset-name"), "Mix");
}

// Counts the routing updates the master asks for, with their contexts.
struct RoutingProvider : CAudioRoutingInfoProvider {
    void getRoutingInfo(const CAudioParamChangeContext& context) override {
        ++calls;
        // The pointers are kept only to be compared with null; what they lead to belongs to the
        // call and may be gone afterwards.
        lastUndo = context.undoData;
        lastCollect = context.collect;
    }
    int calls = 0;
    CAudioParamUndoData* lastUndo = nullptr;
    CAudioParamChangeList* lastCollect = nullptr;
};

TEST_F(ProgramFixture, RoutingIsDerivedAgainInsideEachApplyAndReset) {
    RoutingProvider routing;
    master->setRoutingInfoProvider(&routing);
    master->activateROMPreset(1);
    EXPECT_EQ(routing.calls, 1);
    // The provider receives the undo record and the change list of the running activation, so what
    // it derives becomes part of the same step.
    EXPECT_NE(routing.lastUndo, nullptr);
    EXPECT_NE(routing.lastCollect, nullptr);
    master->setCurrentProgram(2, master);
    // One more call for the program change: the count shows that the routing is not derived twice
    // in one apply.
    EXPECT_EQ(routing.calls, 2);
    master->activateDefaultPreset();
    EXPECT_EQ(routing.calls, 3);
    EXPECT_NE(routing.lastUndo, nullptr);
    // Setting defaults changes no value: no routing update.
    CAudioPreset d;
    d.name = "f9c2:D";
    setNumberEntry(d, "gain", "audio.modMain.gain", 5);
    const std::vector<uint8_t> b = presetBytes(d);
    CMemoryReader reader(b.data(), int32_t(b.size()));
    master->setDefaultPreset(reader);
    EXPECT_EQ(routing.calls, 3);
    // The provider is a local object, so the master has to let go of it before the test ends.
    master->setRoutingInfoProvider(nullptr);
}

}  // namespace
