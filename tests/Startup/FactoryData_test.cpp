// The embedded factory bank, preset lists and settings defaults, read and
// applied by an instance built from the shared description: the nine factory
// programs and their values, the host state of each, the exact bytes of the
// first program's routing entries, the output-metering list behind
// "outmeter-type", the routing and spectrum lists and the colour name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetList.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "SharedInstance.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;
using sharedtest::CSharedInstance;

namespace {

constexpr double kFactoryRate = 48000.0;
constexpr CAudioParamRegistry::PresetSource kSlots = CAudioParamRegistry::kProgramSlots;
constexpr CAudioParamRegistry::PresetSource kFactory = CAudioParamRegistry::kFactoryBank;

double gainOf(double db) { return std::pow(10.0, db / 20.0); }

std::vector<uint8_t> bytesOf(const CWriteSeqBuffer& out) {
    std::vector<uint8_t> b(static_cast<size_t>(out.getSize()));
    if (!b.empty()) out.copyTo(b.data());
    return b;
}

std::vector<uint8_t> bytesOf(const CByteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// A little-endian record written by hand.
struct Bytes {
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& str(const std::string& s) {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(bits >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> b;
};

// The stored group count of an entry: path string, then version, element
// size, data type and the group count.
int32_t storedGroups(const CByteBuffer& entry) {
    CMemoryReader reader(entry.data(), entry.size());
    uint32_t pathSize = 0;
    if (takeAll(reader.read(&pathSize, 4)) != "" || takeAll(reader.skip(int32_t(pathSize) + 12)) != "") return -1;
    uint32_t groups = 0;
    return takeAll(reader.read(&groups, 4)) == "" ? int32_t(groups) : -1;
}

std::vector<std::string> namesOf(const CAudioPresetBank& bank) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < bank.presets.count(); ++i) names.push_back(utf8(bank.presets[i]->name));
    return names;
}

// Every test builds its instances on the main thread of a link fixture.
class FactoryData : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        // The classes and the shared root before the link fixture's tree.
        ASSERT_NE(sharedtest::sharedRoot(), nullptr);
        ASSERT_EQ(sharedtest::loadErrors(), "");
        CLinkFixture::SetUp();
    }
    void TearDown() override {
        for (auto& i : instances) i->destroy();
        instances.clear();
        CLinkFixture::TearDown();
    }

    // Null when the instance could not be built.
    CSharedInstance* fresh() {
        instances.push_back(std::make_unique<CSharedInstance>());
        instances.back()->build(kFactoryRate, 2);
        return HasFatalFailure() ? nullptr : instances.back().get();
    }

    // The host state as the wrapper writes it: the current program's record
    // in one compressed 'aprs' block.
    static std::vector<uint8_t> saveState(CSharedInstance& inst) {
        CWriteSeqBuffer record;
        EXPECT_EQ(takeAll(inst.master->acquirePreset(kSlots, -1, -1, record)), "");
        CByteBuffer block;
        record.moveTo(block);
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(out.writeCompressedData(block, kPresetTag)), "");
        return bytesOf(out);
    }
    // ... and reads it back into the current program, persistent values
    // included.
    static std::string loadState(CSharedInstance& inst, const std::vector<uint8_t>& state) {
        CMemoryReader in(state.data(), int32_t(state.size()));
        CByteBuffer block;
        if (CErrorTrace* e = in.readCompressedData(block, kPresetTag)) return takeAll(e);
        CMemoryReader reader(block.data(), block.size());
        return takeAll(inst.master->activatePreset(reader, true, -1));
    }

    // A factory preset record of the master.
    static void factoryPreset(CSharedInstance& inst, int32_t index, CAudioPreset& preset) {
        CWriteSeqBuffer out;
        ASSERT_EQ(takeAll(inst.master->acquirePreset(kFactory, index, -1, out)), "");
        const std::vector<uint8_t> b = bytesOf(out);
        CMemoryReader reader(b.data(), int32_t(b.size()));
        ASSERT_EQ(takeAll(preset.load(reader)), "");
    }

    // Applies a preset record through a registry (group -1: all).
    static std::string activate(CAudioParamRegistry* registry, const CAudioPreset& preset, int32_t group) {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(preset.save(out)), "");
        const std::vector<uint8_t> b = bytesOf(out);
        CMemoryReader reader(b.data(), int32_t(b.size()));
        return takeAll(registry->activatePreset(reader, false, group));
    }

    static double value(CSharedInstance& inst, const char* key, int32_t group = 0, int32_t element = 0) {
        return inst.param(key)->getStorage().getValue(group, element, 0);
    }
    static std::vector<double> values(CSharedInstance& inst, const char* key, int32_t group = 0) {
        const CAudioParamStorage& s = inst.param(key)->getStorage();
        std::vector<double> v;
        for (int32_t e = 0; e < s.getElementCount(group); ++e) v.push_back(s.getValue(group, e, 0));
        return v;
    }
    static std::string text(CSharedInstance& inst, const char* key, int32_t group = 0, int32_t element = 0) {
        return utf8(inst.param(key)->getString(group, element));
    }
    static std::vector<std::string> texts(CSharedInstance& inst, const char* key, size_t count) {
        std::vector<std::string> t;
        for (size_t e = 0; e < count; ++e) t.push_back(text(inst, key, 0, int32_t(e)));
        return t;
    }

    std::vector<std::unique_ptr<CSharedInstance>> instances;
};

// The factory bank as tabled: group 0's spectrum settings (block size and
// smoothing as state indexes, ranges in dB), the window size and the group
// names that the preset starts with.
struct FactoryRow {
    const char* name;
    int32_t spectrumGroups;
    double blockSize, overlap, avgtime, type, secenable, sectype, smoothing, rangeLowDb, rangeHighDb;
    std::vector<double> windowSize;
    std::vector<std::string> groupNames;
};

const FactoryRow kFactoryRows[] = {
    {"f9c2:Default", 8, 5, 0.5, 2, 0, 0, 3, 0, -72, -18, {850, 620}, {"STEREO"}},
    {"f9c2:Stereo Mastering", 2, 7, 0.75, 6, 0, 1, 3, 6, -66, -12, {850, 620}, {"Left", "Right"}},
    {"f9c2:Lo-Freq Inspection", 2, 9, 0.95, 2, 0, 0, 3, 0, -72, -18, {850, 620}, {"STEREO"}},
    {"f9c2:Slope -4.5 Estimator", 8, 7, 0.95, 2, 2, 0, 3, 4, -72, -18, {850, 620}, {"STEREO"}},
    {"f9c2:Stereo Smoothed", 8, 5, 0.5, 2, 0, 0, 3, 1, -78, -18, {845, 505}, {"Left", "Right"}},
    {"f9c2:Avg and Max", 8, 5, 0.5, 2, 0, 1, 3, 0, -78, -12, {845, 505}, {"STEREO"}},
    {"f9c2:AvgMax Stereo Slow", 8, 7, 0.9375, 4, 0, 1, 3, 4, -78, -18, {845, 505}, {"Left", "Right"}},
    {"f9c2:Mid-Side Stereo", 8, 5, 0.5, 2, 0, 0, 3, 1, -78, -18, {845, 505}, {"Mid", "Side"}},
    {"f9c2:Sigma Psycho-Dominants", 8, 7, 0.95, 0.810728, 0, 1, 4, 1, -78, -18, {845, 505}, {"STEREO"}},
};
constexpr int32_t kFactoryCount = int32_t(sizeof(kFactoryRows) / sizeof(kFactoryRows[0]));

// Every factory preset gives each group its own colour: element 0 of
// "spec-import-color" in that group.
const std::vector<double> kGroupColors = {0, 1, 2, 3, 4, 12, 14, 13};

// The embedded bank "Bank" fills the factory bank and the program slots in
// order; the master keeps it as "Factory ROM".
TEST_F(FactoryData, MasterHoldsTheFactoryPresetsInOrder) {
    std::vector<std::string> tabled;
    for (const FactoryRow& r : kFactoryRows) tabled.push_back(r.name);

    CAudioPresetBank embedded;
    ASSERT_EQ(takeAll(embedded.loadResource(CString("FactoryROM.cbf"))), "");
    EXPECT_EQ(utf8(embedded.name), "Bank");
    EXPECT_EQ(namesOf(embedded), tabled);

    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    CStringArray names;
    int32_t current = 0;
    inst->master->getPresetNames(kFactory, names, current);
    std::vector<std::string> factory;
    for (int32_t i = 0; i < names.count(); ++i) factory.push_back(utf8(names[i]));
    EXPECT_EQ(factory, tabled);
    EXPECT_EQ(inst->master->getProgramCount(), kFactoryCount);
    for (int32_t i = 0; i < kFactoryCount; ++i) EXPECT_EQ(utf8(inst->master->getProgramName(i)), tabled[size_t(i)]);
    EXPECT_EQ(inst->master->getCurrentProgram(), 0);

    CWriteSeqBuffer out;
    ASSERT_EQ(takeAll(inst->master->acquireBank(kFactory, out)), "");
    const std::vector<uint8_t> b = bytesOf(out);
    CMemoryReader reader(b.data(), int32_t(b.size()));
    CAudioPresetBank kept;
    ASSERT_EQ(takeAll(kept.load(reader)), "");
    EXPECT_EQ(utf8(kept.name), "Factory ROM");
}

// Activated from the interface, a factory preset sets its storable values
// without an error line and names the program; persistent values (the window
// size) travel in the record but only a host state applies them.
TEST_F(FactoryData, EachFactoryPresetActivatesWithItsValues) {
    for (int32_t i = 0; i < kFactoryCount; ++i) {
        const FactoryRow& r = kFactoryRows[i];
        SCOPED_TRACE(r.name);
        CSharedInstance* inst = fresh();
        ASSERT_NE(inst, nullptr);
        const std::vector<double> initialWindow = values(*inst, "main-window-size");
        {
            qeltest::CLogCapture log;
            inst->master->activateROMPreset(i);
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        }
        EXPECT_EQ(utf8(inst->master->getCurrentProgramName()), r.name);
        EXPECT_EQ(text(*inst, "preset-name"), std::string(r.name).substr(5));

        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.block-size"), r.blockSize);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.overlap"), r.overlap, 1e-12);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.avgtime"), r.avgtime, 1e-12);
        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.type"), r.type);
        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.secenable"), r.secenable);
        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.sectype"), r.sectype);
        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.smoothing"), r.smoothing);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.range-low"), gainOf(r.rangeLowDb),
                    1e-12 * gainOf(r.rangeLowDb));
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.range-high"), gainOf(r.rangeHighDb),
                    1e-12 * gainOf(r.rangeHighDb));
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.slope"), 4.5, 1e-12);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.freq-low"), 20, 1e-9);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.freq-high"), 20000, 1e-9);
        EXPECT_EQ(value(*inst, "modTESK.outmeter-type"), 0);
        EXPECT_EQ(value(*inst, "modTESK.true-peak"), 1);
        EXPECT_EQ(texts(*inst, "io-params.group-names", r.groupNames.size()), r.groupNames);
        EXPECT_EQ(values(*inst, "main-window-size"), initialWindow);

        CAudioPreset preset;
        ASSERT_NO_FATAL_FAILURE(factoryPreset(*inst, i, preset));
        const CByteBuffer* blockSize = preset.findEntry(CString("modTESK.spectrum-params.block-size"));
        ASSERT_NE(blockSize, nullptr);
        EXPECT_EQ(storedGroups(*blockSize), r.spectrumGroups);
        const CByteBuffer* colors = preset.findEntry(CString("modTESK.spec-import-color"));
        ASSERT_NE(colors, nullptr);
        EXPECT_EQ(storedGroups(*colors), 8);
        std::vector<double> groupColors;
        for (int32_t g = 0; g < 8; ++g) groupColors.push_back(value(*inst, "modTESK.spec-import-color", g));
        EXPECT_EQ(groupColors, kGroupColors);
        {
            qeltest::CLogCapture log;
            CWriteSeqBuffer out;
            ASSERT_EQ(takeAll(preset.saveCompressed(out)), "");
            EXPECT_EQ(loadState(*inst, bytesOf(out)), "");
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        }
        EXPECT_EQ(values(*inst, "main-window-size"), r.windowSize);
    }
}

// A fresh instance runs the first program, also in the records that only
// appear with the processes built on the first run (the analysis
// container's): the program's entries make them when it is applied.
TEST_F(FactoryData, FreshInstanceRunsTheFirstProgram) {
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    const FactoryRow& r = kFactoryRows[0];
    EXPECT_EQ(utf8(inst->master->getCurrentProgramName()), r.name);
    for (int32_t g = 0; g < r.spectrumGroups; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(value(*inst, "modTESK.spectrum-params.block-size", g), r.blockSize);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.avgtime", g), r.avgtime, 1e-12);
        EXPECT_NEAR(value(*inst, "modTESK.spectrum-params.range-low", g), gainOf(r.rangeLowDb),
                    1e-12 * gainOf(r.rangeLowDb));
    }
    EXPECT_EQ(values(*inst, "main-window-size"), r.windowSize);
    EXPECT_EQ(texts(*inst, "io-params.group-names", r.groupNames.size()), r.groupNames);
    // Each group's colour: element 0 of its group.
    std::vector<double> colors;
    for (int32_t g = 0; g < 8; ++g) colors.push_back(value(*inst, "modTESK.spec-import-color", g));
    EXPECT_EQ(colors, kGroupColors);
}

// What the host stores of an instance running a factory preset restores a
// fresh instance to the same state: saved again it gives the same bytes.
TEST_F(FactoryData, HostStateOfEachFactoryPresetRoundTripsByteForByte) {
    for (int32_t i = 0; i < kFactoryCount; ++i) {
        SCOPED_TRACE(kFactoryRows[i].name);
        CSharedInstance* first = fresh();
        CSharedInstance* second = fresh();
        ASSERT_TRUE(first && second);
        first->master->activateROMPreset(i);
        const std::vector<uint8_t> state = saveState(*first);
        EXPECT_EQ(loadState(*second, state), "");
        EXPECT_EQ(utf8(second->master->getCurrentProgramName()), kFactoryRows[i].name);
        EXPECT_EQ(saveState(*second), state);
    }
}

// A state stored before each group had a colour of its own holds one group
// of "spec-import-color": it loads as stored, the groups it lacks showing the
// base rows (colour 0) as they did then; "Reset to Default" gives every group
// its own colour again.
TEST_F(FactoryData, AnOlderStateKeepsItsGroupColours) {
    const char* const key = "modTESK.spec-import-color";
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    // The colour a group shows: element 0 of its group, else base row 0.
    auto shown = [&]() {
        const CAudioParamStorage& s = inst->param(key)->getStorage();
        std::vector<double> out;
        for (int32_t g = 0; g < 8; ++g)
            out.push_back(s.getElementCount(g) > 0 ? s.getValue(g, 0, 0) : s.getDefaults()[0]);
        return out;
    };
    CAudioPreset state;
    {
        CWriteSeqBuffer out;
        ASSERT_EQ(takeAll(inst->master->acquirePreset(kSlots, -1, -1, out)), "");
        const std::vector<uint8_t> b = bytesOf(out);
        CMemoryReader reader(b.data(), int32_t(b.size()));
        ASSERT_EQ(takeAll(state.load(reader)), "");
    }
    const CAudioParamInfo* info = inst->param(key)->getInfo();
    ASSERT_NE(info, nullptr);
    CAudioParamStorage older;
    ASSERT_EQ(takeAll(older.parseDefValues("5,1,2,3,4", *info)), "");
    CByteBuffer entry;
    ASSERT_EQ(takeAll(CAudioPreset::writeEntry(entry, info->name, older, -1)), "");
    state.setEntry(CString(key), entry.data(), entry.size());
    CWriteSeqBuffer out;
    ASSERT_EQ(takeAll(state.saveCompressed(out)), "");
    EXPECT_EQ(loadState(*inst, bytesOf(out)), "");
    EXPECT_EQ(values(*inst, key, 0), (std::vector<double>{5, 1, 2, 3, 4}));
    EXPECT_EQ(shown(), (std::vector<double>{5, 0, 0, 0, 0, 0, 0, 0}));

    inst->master->activateDefaultPreset();
    EXPECT_EQ(shown(), kGroupColors);
}

// The first program's routing entries are the given bytes: two channel names
// in one group, eight group numbers in one group.
TEST_F(FactoryData, DefaultPresetRoutingEntriesHaveTheirExactBytes) {
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    CAudioPreset preset;
    ASSERT_NO_FATAL_FAILURE(factoryPreset(*inst, 0, preset));

    Bytes names;
    names.str("audio.modMain.io-params.in-channel-names").u32(1).u32(1).u32(1).u32(1);
    names.u32(2).u32(1).u32(1).str("L").u32(2).u32(1).str("R");
    names.u32(2).u32(1).u32(2);
    Bytes grouping;
    grouping.str("audio.modMain.io-params.grouping").u32(1).u32(1).u32(0).u32(1).u32(8);
    for (double g : {0, 0, 1, 1, 2, 2, 3, 3}) grouping.f64(g);

    const struct {
        const char* key;
        const std::vector<uint8_t>& bytes;
    } cases[] = {
        {"io-params.in-channel-names", names.b},
        {"io-params.grouping", grouping.b},
    };
    for (const auto& c : cases) {
        const CByteBuffer* entry = preset.findEntry(CString(c.key));
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(bytesOf(*entry), c.bytes) << c.key;
    }
}

// The output-metering list, in "outmeter-type" order: gains in dB (stored
// linear), scale values and times as stored.
struct MeterRow {
    const char* name;
    double gainDb, peakGainDb, min, max, zyellow, zred, rmstime, reltime, timeenable;
    const char* stepping;
    double ebu128enable;
};

const MeterRow kMeterRows[] = {
    {"dBFS", 0, 0, -60, 6, -12, 0, 0.002, 0.75, 0, "", 0},
    {"dBFS+3", 3, -3, -60, 6, -12, 0, 0.002, 0.75, 0, "", 0},
    {"K-20", 23, -3, -32, 20, 0, 4, 0.6, 0.6, 1, "1/4", 0},
    {"K-14", 17, -3, -38, 14, 0, 4, 0.6, 0.6, 1, "1/4", 0},
    {"K-12", 15, -3, -40, 12, 0, 4, 0.6, 0.6, 1, "1/4", 0},
    {"K-20 C", 23, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", 0},
    {"K-14 C", 17, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", 0},
    {"K-12 C", 15, -3, -3, 3, 0, 4, 0.6, 0.6, 1, "0.1/0.5", 0},
    {"dBFS.30", 0, 0, -30, 3, -12, 0, 0.002, 0.75, 0, "", 0},
    {"dBFS.15", 0, 0, -15, 3, -12, 0, 0.002, 0.75, 0, "", 0},
    {"LUFS-ML", 3, -3, -59, -5, -12, 0, 0.4, 0.4, 1, "", 1},
    {"LUFS-SL", 3, -3, -59, -5, -12, 0, 3, 0.4, 1, "", 1},
    {"LU-ML", 26, -3, -36, 18, 0, 12, 0.4, 0.4, 1, "", 1},
    {"LU-SL", 26, -3, -36, 18, 0, 12, 3, 0.4, 1, "", 1},
};

// The list behind "outmeter-type" holds the fourteen presets whose display
// names are the type's state names.
TEST_F(FactoryData, OutputMeteringTypeNamesTheListPresets) {
    std::vector<std::string> display, listed;
    for (const MeterRow& r : kMeterRows) {
        display.push_back(r.name);
        listed.push_back(std::string("p87x2:") + r.name);
    }
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    CAudioParamRegistry* outmeter = inst->registry("param-registry-outmeter");
    ASSERT_NE(outmeter, nullptr);
    ASSERT_NE(outmeter->getEnumList(), nullptr);
    EXPECT_EQ(namesOf(*outmeter->getEnumList()), listed);

    const CAudioParamInfo* info = inst->param("modTESK.outmeter-type")->getInfo();
    ASSERT_NE(info, nullptr);
    std::vector<std::string> states;
    for (int32_t i = 0; i < info->stateNames.count(); ++i) states.push_back(utf8(info->stateNames[i]));
    EXPECT_EQ(states, display);
}

class OutputMetering : public FactoryData {
protected:
    static constexpr const char* kKeys[] = {
        "modTESK.outmeter-params.name",     "modTESK.outmeter-params.gain",
        "modTESK.outmeter-params.peakgain", "modTESK.outmeter-params.min",
        "modTESK.outmeter-params.max",      "modTESK.outmeter-params.zyellow",
        "modTESK.outmeter-params.zred",     "modTESK.outmeter-params.rmstime",
        "modTESK.outmeter-params.reltime",  "modTESK.outmeter-params.timeenable",
        "modTESK.outmeter-params.stepping", "modTESK.outmeter-params.ebu128enable",
    };

    static void expectGroup(CSharedInstance& inst, int32_t group, const MeterRow& r) {
        SCOPED_TRACE(std::string("group ") + std::to_string(group) + ", " + r.name);
        const double expected[] = {
            0,         gainOf(r.gainDb), gainOf(r.peakGainDb), r.min, r.max,         r.zyellow, r.zred,
            r.rmstime, r.reltime,        r.timeenable,         0,     r.ebu128enable};
        for (size_t k = 0; k < std::size(kKeys); ++k) {
            if (k == 0 || k == 10) continue;
            EXPECT_NEAR(value(inst, kKeys[k], group), expected[k], 1e-12 * (1 + std::fabs(expected[k]))) << kKeys[k];
        }
        EXPECT_EQ(text(inst, kKeys[0], group), r.name);
        EXPECT_EQ(text(inst, kKeys[10], group), r.stepping);
    }
    // Every value and text of the group's metering parameters.
    static std::vector<std::string> groupState(CSharedInstance& inst, int32_t group) {
        std::vector<std::string> state;
        for (const char* key : kKeys) {
            std::string line = key;
            for (double v : values(inst, key, group)) line += " " + std::to_string(v);
            line += " '" + text(inst, key, group) + "'";
            state.push_back(line);
        }
        return state;
    }
};

// Setting a group's type applies list preset k to that group's metering
// parameters, resets what the preset leaves out, and leaves the other groups
// as they were.
TEST_F(OutputMetering, TypeAppliesTheListPresetToItsGroup) {
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    constexpr int32_t kGroups = 4;
    const struct { int32_t group, type; } steps[] = {{1, 3}, {1, 13}, {1, 0}, {2, 11}, {0, 6}, {2, 5}};
    expectGroup(*inst, 0, kMeterRows[0]);
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string("type ") + std::to_string(s.type) + " in group " + std::to_string(s.group));
        std::vector<std::string> before[kGroups];
        for (int32_t g = 0; g < kGroups; ++g) before[g] = groupState(*inst, g);
        {
            qeltest::CLogCapture log;
            inst->param("modTESK.outmeter-type")->setValue(s.group, nullptr, nullptr, s.type);
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        }
        EXPECT_EQ(value(*inst, "modTESK.outmeter-type", s.group), s.type);
        expectGroup(*inst, s.group, kMeterRows[s.type]);
        for (int32_t g = 0; g < kGroups; ++g)
            if (g != s.group) {
                EXPECT_EQ(groupState(*inst, g), before[g]) << "group " << g;
            }
    }
}

// The routing, spectrum and colour lists: one list each, unnamed, with the
// tabled presets in order.
TEST_F(FactoryData, PresetListsHoldTheTabledPresets) {
    const struct {
        const char* storeName;
        std::vector<std::string> names;
    } lists[] = {
        {"/routing-presets-sys",
         {"QLIO:Stereo", "QLIO:2.1 Stereo", "QLIO:5.1 Surround (Multi)", "QLIO:5.1 Surround (Groups)",
          "QLIO:7.1 Surround (Multi)", "QLIO:7.1 Surround (Groups)", "QLIO:Dual Mono", "QLIO:Mid-Side Stereo",
          "QLIO:Mid-Side Linked", "QLIO:Mono To Stereo", "QLIO:Stereo Side-Chain", "QLIO:Mono Side-Chain",
          "QLIO:Force Mono", "QLIO:Stereo Swap", "QLIO:Stereo To Mono"}},
        {"/spectrum-presets",
         {"QLSP:Off", "QLSP:Default", "QLSP:Slower", "QLSP:High Res", "QLSP:96 kHz", "QLSP:Master", "QLSP:Average",
          "QLSP:Avg+Max"}},
        {"/uicolor-presets",
         {"QLUS:Gray", "QLUS:Gray Blue", "QLUS:Blue", "QLUS:Beige", "QLUS:Red", "QLUS:Green", "QLUS:Orange",
          "QLUS:Brown", "QLUS:White", "QLUS:Cyan", "QLUS:Black", "QLUS:Navy", "QLUS:Gray Soft", "QLUS:Beige Soft",
          "QLUS:Femme Pink"}},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.storeName);
        CByteBuffer item;
        presetListReadItem(appDataGlobal(), CString(l.storeName + 1), item);
        ASSERT_GE(item.size(), 4);
        uint32_t listCount = 0;
        std::memcpy(&listCount, item.data(), 4);
        EXPECT_EQ(listCount, 1u);
        CAutoPtr<CAudioPresetBank> list;
        ASSERT_EQ(takeAll(presetListReadFirst(appDataGlobal(), appDataLocal(), CString(l.storeName), list)), "");
        ASSERT_NE(list.get(), nullptr);
        EXPECT_EQ(utf8(list->name), "");
        EXPECT_EQ(namesOf(*list), l.names);
    }
}

// A list preset applied through its registry sets the tabled values: a
// routing preset for the whole routing, a spectrum preset for one group.
TEST_F(FactoryData, RoutingAndSpectrumPresetsApplyTheirValues) {
    struct Numbers {
        const char* key;
        int32_t group;
        std::vector<double> values;
    };
    struct Texts {
        const char* key;
        std::vector<std::string> texts;
    };
    const struct {
        const char* registry;
        const char* storeName;
        const char* preset;
        int32_t group;
        std::vector<Numbers> numbers;
        std::vector<Texts> texts;
    } cases[] = {
        {"param-registry-io",
         "/routing-presets-sys",
         "QLIO:5.1 Surround (Groups)",
         -1,
         {{"io-params.in-routing", 0, {1, 2, 3, 4, 5, 6, 0, 0}},
          {"io-params.out-routing", 0, {1, 2, 3, 4, 5, 6, 0, 0}},
          {"io-params.grouping", 0, {0, 0, 1, 2, 3, 3, 3, 3}},
          {"io-params.ms-pairs", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
          {"io-params.sidechain", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
          {"io-params.show-all-channels", 0, {1}}},
         {{"io-params.group-names", {"Front", "Cntr", "LFE", "Side"}},
          {"io-params.in-channel-names", {"L", "R", "C", "Lfe", "Ls", "Rs"}}}},
        {"param-registry-io",
         "/routing-presets-sys",
         "QLIO:Mid-Side Stereo",
         -1,
         {{"io-params.in-routing", 0, {1, 2, 0, 0, 0, 0, 0, 0}},
          {"io-params.grouping", 0, {0, 1, 1, 1, 1, 1, 1, 1}},
          {"io-params.ms-pairs", 0, {1, 1, 0, 0, 0, 0, 0, 0}}},
         {{"io-params.group-names", {"Mid", "Side"}}, {"io-params.in-channel-names", {"M", "S"}}}},
        // Group 2 takes the preset; the other groups keep their values.
        {"param-registry-spectrum",
         "/spectrum-presets",
         "QLSP:Master",
         2,
         {{"modTESK.spectrum-params.block-size", 2, {7}},
          {"modTESK.spectrum-params.overlap", 2, {0.75}},
          {"modTESK.spectrum-params.avgtime", 2, {6}},
          {"modTESK.spectrum-params.secenable", 2, {1}},
          {"modTESK.spectrum-params.smoothing", 2, {8}},
          {"modTESK.spectrum-params.range-low", 2, {gainOf(-69)}},
          {"modTESK.spectrum-params.range-high", 2, {gainOf(-12)}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        CSharedInstance* inst = fresh();
        ASSERT_NE(inst, nullptr);
        CAutoPtr<CAudioPresetBank> list;
        ASSERT_EQ(takeAll(presetListReadFirst(appDataGlobal(), appDataLocal(), CString(c.storeName), list)), "");
        ASSERT_NE(list.get(), nullptr);
        const CAudioPreset* preset = nullptr;
        for (int32_t i = 0; i < list->presets.count(); ++i)
            if (utf8(list->presets[i]->name) == c.preset) preset = list->presets[i];
        ASSERT_NE(preset, nullptr);
        CAudioParamRegistry* registry = inst->registry(c.registry);
        ASSERT_NE(registry, nullptr);
        // What the other groups hold before.
        std::vector<std::vector<double>> others;
        for (const Numbers& n : c.numbers)
            for (int32_t g = 0; c.group >= 0 && g < 8; ++g)
                if (g != c.group) others.push_back(values(*inst, n.key, g));
        {
            qeltest::CLogCapture log;
            EXPECT_EQ(activate(registry, *preset, c.group), "");
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        }
        size_t other = 0;
        for (const Numbers& n : c.numbers)
            for (int32_t g = 0; c.group >= 0 && g < 8; ++g)
                if (g != c.group) {
                    EXPECT_EQ(values(*inst, n.key, g), others[other]) << n.key << " group " << g;
                    ++other;
                }
        for (const Numbers& n : c.numbers) {
            const std::vector<double> got = values(*inst, n.key, n.group);
            ASSERT_EQ(got.size(), n.values.size()) << n.key;
            for (size_t e = 0; e < got.size(); ++e)
                EXPECT_NEAR(got[e], n.values[e], 1e-12 * (1 + std::fabs(n.values[e]))) << n.key << " " << e;
        }
        for (const Texts& t : c.texts) EXPECT_EQ(texts(*inst, t.key, t.texts.size()), t.texts) << t.key;
    }
}

// The colour scheme's name is "Gray" while the user has stored none, in the
// store and in the instance's shared parameter.
TEST_F(FactoryData, ColourNameDefaultsToGray) {
    EXPECT_EQ(utf8(appDataReadString(appDataLocal(), CString("uicolor-name"), CString("(none)"))), "Gray");
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(text(*inst, "uicolor-params.mode-name"), "Gray");
}

// A colour preset sets the palette value (180 colour records) and the
// scheme's name; the first is the stored default palette. Runs after the
// test of the defaults: the shared parameters store what the presets set.
TEST_F(FactoryData, ColourPresetsCarryWholePalettes) {
    CAutoPtr<CAudioPresetBank> list;
    ASSERT_EQ(takeAll(presetListReadFirst(appDataGlobal(), appDataLocal(), CString("/uicolor-presets"), list)), "");
    ASSERT_NE(list.get(), nullptr);
    ASSERT_EQ(list->presets.count(), 15);
    CByteBuffer stored;
    appDataLocal()->read(CString("uicolor-palette"), stored, makeTag("adat"), false);
    ASSERT_GT(stored.size(), 0);
    const std::vector<uint8_t> gray(stored.data(), stored.data() + stored.size());

    std::set<std::vector<uint8_t>> palettes;
    for (int32_t i = 0; i < list->presets.count(); ++i) {
        const CAudioPreset& preset = *list->presets[i];
        SCOPED_TRACE(utf8(preset.name));
        CSharedInstance* inst = fresh();
        ASSERT_NE(inst, nullptr);
        CAudioParamRegistry* registry = inst->registry("param-registry-uicolor");
        ASSERT_NE(registry, nullptr);
        EXPECT_EQ(activate(registry, preset, -1), "");
        const CAudioParamStorage& s = inst->param("uicolor-params.palette")->getStorage();
        const CByteBuffer& raw = s.getData().getRaw(static_cast<int32_t>(s.getValue(0, 0, 0)));
        const std::vector<uint8_t> bytes(raw.data(), raw.data() + raw.size());
        // Version 1, 181 records of 4 + name + 36 bytes, the terminator.
        ASSERT_EQ(bytes.size(), 9705u);
        EXPECT_EQ(bytes[0], 1);
        if (i == 0) {
            EXPECT_EQ(bytes, gray);
        }
        // The registry names the scheme after the preset.
        EXPECT_EQ(text(*inst, "uicolor-params.mode-name"), utf8(preset.name).substr(5));
        palettes.insert(bytes);
    }
    EXPECT_EQ(palettes.size(), 15u) << "every preset is a palette of its own";

    // Back to the default scheme for whatever runs next.
    CSharedInstance* inst = fresh();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(activate(inst->registry("param-registry-uicolor"), *list->presets[0], -1), "");
}

}  // namespace
