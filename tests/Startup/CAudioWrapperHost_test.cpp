// The plug-in wrapper's host side on the embedded description: the host
// state, offline oversampling, tempo, track name, latency flag, editor size,
// host edit brackets, program notifications and the start/stop switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "SharedInstance.h"

namespace {

using namespace qel;
using qeltest::takeAll;
using sharedtest::CProjectAttr;
using sharedtest::sharedRoot;

// Drives a plug-in wrapper through the calls a host makes and checks what arrives in the
// parameters, the binding and the saved state. The fixture builds a fresh wrapper at 48 kHz,
// either only initialised or already live; a test then calls it and reads the parameter storage
// under its lock, the calls recorded by the binding, or the sources gathered by a change listener.
// Project attributes and settings items are shared by all wrappers, so tests put them in place
// before building one. As locals they are also destroyed after it, in reverse order of
// declaration.
constexpr double kHostRate = 48000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A binding that records what the wrapper hands it.
class CRecWrapper : public sharedtest::CBareWrapper {
public:
    // Sources are kept as bare addresses and only compared for identity; null is a legal entry, as
    // a rename without a source shows.
    std::vector<const void*> programSources;
    // Host indices in the order of the calls, so a test can check both which parameter was
    // bracketed and how often.
    std::vector<int32_t> begins, ends;
    int32_t windowChanges = 0;
    // Doubles as the flush counter of the start/stop test, which runs no blocks of its own.
    int32_t subBlocks = 0;

    using CAudioWrapper::onLatencyChanged;

    // The cast is unchecked: it relies on this callback being handed registry records and no other
    // kind of update record.
    void onProgramChanged(const CUpdateRecord* record) override {
        programSources.push_back(static_cast<const CAudioParamRegistryNotifyRecord*>(record)->source);
    }
    void beginEdit(int32_t index) override { begins.push_back(index); }
    void endEdit(int32_t index) override { ends.push_back(index); }

protected:
    int32_t onWindowSizeChanged() override {
        ++windowChanges;
        return 0;
    }
    // Counts first, then runs the real sub-block; without the base call the flush would not move
    // the clock that the start/stop test reads.
    void beginSubBlock(bool first, int32_t length) override {
        ++subBlocks;
        CAudioWrapper::beginSubBlock(first, length);
    }
};

// Counts the collector's notifications of one record and keeps their sources.
class CChangeCounter : public CUpdateListener {
public:
    // Listens to a single parameter of the collector, so changes of other parameters do not
    // disturb the count.
    CChangeCounter(CAudioParamCollector* collector, CAudioParam* param) { listen(collector, param); }
    // Tests declare the counter after the wrapper, so this runs while the wrapper and its
    // collector still exist.
    ~CChangeCounter() override { listen(nullptr, nullptr); }
    // One entry per notification: the size gives the number of changes and the last entry tells
    // who made the latest one. The cast assumes records of parameter changes.
    void update(const CUpdateRecord* record) override {
        sources.push_back(static_cast<const CAudioParamNotifyRecord*>(record)->source);
    }
    std::vector<void*> sources;
};

// A settings item for the scope; afterwards it reads its default text again.
class CSetting {
public:
    // The store takes the text at once, but key and default text are kept as pointers and read
    // again in the destructor, so both must outlive this object; string literals do.
    CSetting(CAppData* store, const char* key, const char* text, const char* defaultText)
        : m_store(store), m_key(key), m_default(defaultText) {
        appDataWriteString(m_store, CString(key), CString(text), nullptr);
    }
    // Writes the given default, not the text found at construction. A default that differs from
    // what other tests expect would leak into them.
    ~CSetting() { appDataWriteString(m_store, CString(m_key), CString(m_default), nullptr); }
    // A copy would put the default back when the first of the two dies, while the other scope
    // still counts on its setting.
    CSetting(const CSetting&) = delete;
    CSetting& operator=(const CSetting&) = delete;

private:
    CAppData* m_store;
    const char* m_key;
    const char* m_default;
};

// Fails the n-th write (1-based) and every one after it.
class CFailingStream : public COutputStream {
public:
    explicit CFailingStream(int32_t failAt) : m_failAt(failAt) {}
    // Counts before comparing, so a limit of 1 fails the very first write. The data is dropped;
    // with the largest int32_t as limit the stream simply counts the writes.
    CErrorTrace* write(const void*, int32_t) override {
        ++writes;
        return writes >= m_failAt ? QEL_ERROR("Disk full.") : nullptr;
    }
    int32_t writes = 0;

private:
    int32_t m_failAt;
};

// Reads the main-side value, the first component of the element, under the parameter's lock. For
// the window size, element 0 is the width and element 1 the height.
double valueOf(CAudioParam* p, int32_t group = 0, int32_t element = 0) {
    CAudioParamLock lock(p, nullptr);
    return p->getStorage().getValue(group, element, 0);
}

// Sets both sides in one update, so the wrapper never sees a new width paired with an old height.
void setUnits(CAudioParam* p, double width, double height) {
    CAudioParamLock lock(p, nullptr);
    const CAudioParamStorage& s = p->getStorage();
    const double values[2] = {width, height};
    CAudioParamUpdate u;
    u.count = 2;
    // The shape is copied from the storage, so the update describes its two elements exactly as
    // the parameter lays them out.
    u.elementSize = s.getElementSize();
    u.dataType = s.getDataType();
    u.singleGroup = s.isSingleGroup();
    u.singleElement = s.isSingleElement();
    u.values = values;
    // The lock taken above is passed along, because the caller already holds the parameter at this
    // point.
    p->setValues(u, &lock, CAudioParamChangeContext());
}

class WrapperHost : public sharedtest::SharedSuite {
protected:
    // Leaves finishInit() to the test, for checks of what happens before and after the wrapper
    // goes live.
    static std::unique_ptr<CRecWrapper> built() { return sharedtest::initWrapper<CRecWrapper>(kHostRate); }
    static std::unique_ptr<CRecWrapper> live() { return sharedtest::liveWrapper<CRecWrapper>(kHostRate); }
    // Takes the name without its "plugin.modMain." prefix; the collector knows parameters by the
    // full name.
    static CAudioParam* param(CAudioWrapper& w, const char* name) {
        return w.getParamCollector()->findParam(CString("plugin.modMain.").concat(name));
    }
    static std::vector<uint8_t> save(CAudioWrapper& w) {
        CWriteSeqBuffer out;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns the bytes.
        EXPECT_EQ(takeAll(w.saveState(out)), "");
        std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
        out.copyTo(bytes.data());
        return bytes;
    }
    // Hands the error text back instead of checking it, so the same helper serves loads that must
    // succeed and loads that must fail.
    static std::string load(CAudioWrapper& w, const std::vector<uint8_t>& bytes) {
        CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
        return takeAll(w.loadState(in));
    }
};

// A parameter changed after a save returns to its saved value on load; the
// state is exactly one compressed 'aprs' block holding the preset record.
TEST_F(WrapperHost, StateRoundTripRestoresTheSavedValue) {
    // Each saved value has to differ from the one a new wrapper starts with, otherwise the round
    // trip would prove nothing.
    const struct {
        const char* name;
        int32_t group;
        double saved;
    } cases[] = {
        {"modTESK.hide-meters-stats", 0, 1.0},
        {"modTESK.spec-underlay-group", 0, 3.0},
        {"modTESK.true-peak", 0, 0.0},
        {"modTESK.spectrum-params.window", 0, 2.0},
        {"bypass-enable", 0, 1.0},
    };
    for (const auto& c : cases) {
        auto w = live();
        CAudioParam* p = param(*w, c.name);
        const double before = valueOf(p, c.group);
        // Guards the table: if a default ever becomes equal to the saved value, the case stops
        // here instead of passing for the wrong reason.
        ASSERT_NE(before, c.saved) << c.name;
        p->setValue(c.group, nullptr, nullptr, c.saved);
        // The parameter must take the value unaltered; a clamped or rounded one would make the
        // later comparison meaningless.
        ASSERT_EQ(valueOf(p, c.group), c.saved) << c.name;
        const std::vector<uint8_t> bytes = save(*w);

        // One block and nothing after it.
        CMemoryReader reader(bytes.data(), static_cast<int32_t>(bytes.size()));
        CByteBuffer block;
        ASSERT_EQ(takeAll(reader.readCompressedData(block, makeTag("aprs"))), "") << c.name;
        int64_t pos = -1;
        ASSERT_EQ(takeAll(reader.getPosition(pos)), "");
        // After reading the block the position equals the stream's length, so no bytes trail
        // behind it.
        EXPECT_EQ(pos, static_cast<int64_t>(bytes.size())) << c.name;
        CMemoryReader presetReader(block.data(), block.size());
        CAudioPreset preset;
        ASSERT_EQ(takeAll(preset.load(presetReader)), "") << c.name;
        // Preset entries are found by the name without the prefix, unlike parameters in the
        // collector.
        EXPECT_NE(preset.findEntry(CString(c.name)), nullptr) << c.name;

        // Back to the starting value, so that only the load can bring the saved one in again.
        p->setValue(c.group, nullptr, nullptr, before);
        ASSERT_EQ(valueOf(p, c.group), before) << c.name;
        EXPECT_EQ(load(*w, bytes), "") << c.name;
        EXPECT_EQ(valueOf(p, c.group), c.saved) << c.name;
    }
}

// An EQ curve's control points (two values each, as many as a match writes)
// travel with the state: a shorter list set after the save gives way to the
// saved one, and the other groups keep their one default point.
TEST_F(WrapperHost, StateRoundTripRestoresEqCurvePoints) {
    auto w = live();
    CAudioParam* p = param(*w, "modTESK.eq-params.curve3");
    // Replaces a group's points from element 0 on. The values come in pairs, so 2000 numbers make
    // 1000 elements.
    auto setPoints = [&](int32_t group, const std::vector<double>& values) {
        CAudioParamLock lock(p, nullptr);
        CAudioParamUpdate u = CAudioParamUpdate::elementsOf(p->getStorage(), group, 0, values.data(),
                                                            int32_t(values.size() / 2), nullptr);
        // Lets the list change its length with the update: here from 1 point to 1000, and later
        // down to 2.
        u.resize = true;
        p->setValues(u, &lock, CAudioParamChangeContext());
    };
    // Copies the values while the lock is held, since the pointer refers to the parameter's own
    // storage. A group without values gives an empty list.
    auto points = [&](int32_t group) {
        CAudioParamLock lock(p, nullptr);
        const CAudioParamStorage& s = p->getStorage();
        const double* v = s.getGroupValues(group);
        return v ? std::vector<double>(v, v + s.getElementCount(group) * s.getElementSize()) : std::vector<double>();
    };
    ASSERT_EQ(points(0), (std::vector<double>{1000.0, 1.0}));
    std::vector<double> saved;
    // The first value of a pair climbs in equal ratios from 20 at k = 0 to 20000 at k = 999. The
    // second cycles with period 13 through 10^(-6/20), about 0.501, up to 10^(6/20), about 1.995,
    // so neighbouring points differ and a shifted or reordered list would show.
    for (int32_t k = 0; k < 1000; ++k) {
        saved.push_back(20.0 * std::pow(1000.0, k / 999.0));
        saved.push_back(std::pow(10.0, (k % 13 - 6) / 20.0));
    }
    setPoints(1, saved);
    // Compared exactly, without a tolerance: storage and saved state have to keep the doubles bit
    // for bit.
    ASSERT_EQ(points(1), saved);
    const std::vector<uint8_t> bytes = save(*w);
    // Two points instead of 1000, so the load must lengthen the list again and not merely
    // overwrite values.
    setPoints(1, {500.0, 2.0, 800.0, 0.5});
    ASSERT_EQ(points(1).size(), 4u);
    EXPECT_EQ(load(*w, bytes), "");
    EXPECT_EQ(points(1), saved);
    // Group 0 was never set, so neither the resizing of group 1 nor the load may touch it.
    EXPECT_EQ(points(0), (std::vector<double>{1000.0, 1.0}));
}

// A stream that is not one readable 'aprs' block of this product fails the
// load, and the values, the undo history and the program name stay.
TEST_F(WrapperHost, UnreadableStateFailsAndChangesNothing) {
    auto w = live();
    CAudioParam* p = param(*w, "modTESK.spec-underlay-group");
    // The good state holds 5.0 while the wrapper goes on with 2.0; a bad stream that was applied
    // even in part would show as a changed value.
    p->setValue(0, nullptr, nullptr, 5.0);
    const std::vector<uint8_t> good = save(*w);
    p->setValue(0, nullptr, nullptr, 2.0);

    CMemoryReader goodReader(good.data(), static_cast<int32_t>(good.size()));
    CByteBuffer raw;
    ASSERT_EQ(takeAll(goodReader.readCompressedData(raw, makeTag("aprs"))), "");
    // Packs the data as a proper block under any tag, so that the tag or the content is the only
    // thing wrong with it.
    auto blockOf = [](const CByteBuffer& data, uint32_t tag) {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(out.writeCompressedData(data, tag)), "");
        std::vector<uint8_t> bytes(static_cast<size_t>(out.getSize()));
        out.copyTo(bytes.data());
        return bytes;
    };
    // The same preset record with nothing changed but its name, so a refusal can only come from
    // the name.
    CAudioPreset foreign;
    {
        CMemoryReader r(raw.data(), raw.size());
        ASSERT_EQ(takeAll(foreign.load(r)), "");
        foreign.name = CString("zzzz:Foreign");
    }
    CWriteSeqBuffer foreignRecord;
    ASSERT_EQ(takeAll(foreign.save(foreignRecord)), "");
    CByteBuffer foreignBytes;
    foreignRecord.moveTo(foreignBytes);

    // The first n bytes of the good state; n must not exceed its size.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    // XOR with a non-zero mask always changes the byte, so the copy differs from the good state in
    // exactly one place.
    auto flip = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x5A;
        return b;
    };
    // The cuts and flips follow the block's head: tag at 0, size at 4, checksum at 8, body from
    // 12. For a state of 100 bytes "half body" keeps 12 + 88 / 2 = 56 of them, and flip(9) hits
    // the second byte of the checksum.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"bank tag", blockOf(raw, makeTag("abnk"))},
        {"tag only", cut(4)},
        {"no checksum", cut(8)},
        {"head only", cut(12)},
        {"half body", cut(12 + (good.size() - 12) / 2)},
        {"last byte missing", cut(good.size() - 1)},
        {"size corrupt", flip(4)},
        {"checksum corrupt", flip(9)},
        {"body corrupt", flip(good.size() - 3)},
        {"foreign preset", blockOf(foreignBytes, makeTag("aprs"))},
    };
    CAudioInterfaceBase* undo = w->getInterfaceBase();
    // Taken once before the loop: no failed load may add an undo step, and neither may all of them
    // together.
    const int32_t steps = undo->getEntryCount();
    const CString name = w->getParamRegistry()->getCurrentProgramName();
    for (const auto& c : cases) {
        EXPECT_NE(load(*w, c.bytes), "") << c.name;
        EXPECT_EQ(valueOf(p), 2.0) << c.name;
        EXPECT_EQ(undo->getEntryCount(), steps) << c.name;
        // Compared as text; comparing the c8() pointers directly would compare addresses.
        EXPECT_EQ(std::string(w->getParamRegistry()->getCurrentProgramName().c8()), std::string(name.c8())) << c.name;
    }
    // The untouched bytes still load after all the failures, so the errors came from the damage,
    // and the failed loads left the wrapper able to load.
    EXPECT_EQ(load(*w, good), "");
    EXPECT_EQ(valueOf(p), 5.0);
}

// The current preset or all programs in memory, with or without 16 zero
// bytes in front, read back into the program; a block read with the other
// header choice, or cut short, fails and changes nothing.
TEST_F(WrapperHost, PresetDataInMemoryRoundTrip) {
    // Bank or single preset, each with and without the leading bytes, which shift the block by 16.
    const struct {
        bool bank;
        bool header;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        auto w = live();
        CAudioParam* p = param(*w, "modTESK.spec-underlay-group");
        p->setValue(0, nullptr, nullptr, 6.0);
        CByteBuffer data;
        ASSERT_EQ(takeAll(w->acquirePresetData(data, c.bank, c.header)), "") << c.bank << c.header;
        const int32_t at = c.header ? 16 : 0;
        // Makes sure the four tag bytes exist before they are copied out below.
        ASSERT_GT(data.size(), at + 4);
        for (int32_t i = 0; i < at; ++i) EXPECT_EQ(data.data()[i], 0) << i;
        uint32_t tag = 0;
        // Copied rather than read through a cast pointer, which could break alignment and aliasing
        // rules.
        std::memcpy(&tag, data.data() + at, 4);
        EXPECT_EQ(tag, c.bank ? makeTag("abnk") : makeTag("aprs"));
        CMemoryReader whole(data.data() + at, data.size() - at);
        CByteBuffer record;
        ASSERT_EQ(takeAll(whole.readCompressedData(record, tag)), "");
        int64_t end = 0;
        ASSERT_EQ(takeAll(whole.getPosition(end)), "");
        EXPECT_EQ(end, data.size() - at);

        // Moves away from the saved 6.0, so a bad block that took effect would be noticed.
        p->setValue(0, nullptr, nullptr, 1.0);
        // In order: the opposite header choice, a cut inside the 12-byte block head (10 bytes of
        // it remain), the last body byte missing, and a valid pointer with size 0.
        const struct {
            const void* bytes;
            int32_t size;
            bool header;
        } bad[] = {{data.data(), data.size(), !c.header},
                   {data.data(), at + 10, c.header},
                   {data.data(), data.size() - 1, c.header},
                   {data.data(), 0, c.header}};
        for (const auto& b : bad) {
            EXPECT_NE(takeAll(w->activatePresetData(b.bytes, b.size, b.header)), "") << b.size << b.header;
            EXPECT_EQ(valueOf(p), 1.0) << b.size << b.header;
        }
        EXPECT_EQ(takeAll(w->activatePresetData(data.data(), data.size(), c.header)), "") << c.bank << c.header;
        EXPECT_EQ(valueOf(p), 6.0) << c.bank << c.header;
    }
}

// Every write of the state can fail; the failure is reported.
TEST_F(WrapperHost, FailedStateWriteIsReported) {
    auto w = live();
    // A first pass that never fails finds out how many writes a save makes; the loop then breaks
    // each of them in turn.
    CFailingStream counter(std::numeric_limits<int32_t>::max());
    ASSERT_EQ(takeAll(w->saveState(counter)), "");
    // Keeps the loop from passing with hardly anything to try, should the save stop writing
    // through this stream.
    ASSERT_GE(counter.writes, 4);
    for (int32_t k = 1; k <= counter.writes; ++k) {
        CFailingStream out(k);
        const std::string text = takeAll(w->saveState(out));
        // Searched for rather than compared whole, because the trace may carry more text around
        // the stream's own message.
        EXPECT_NE(text.find("Disk full."), std::string::npos) << "write " << k << " of " << counter.writes;
    }
}

// Offline: the oversampling level raised at low rates and lowered at high
// ones, held to 0..3 and negated when forced to automatic; online: the
// project's real-time mode less one.
TEST_F(WrapperHost, OversamplingModeFollowsRateLevelAndForce) {
    // The rows fit this rule: add 1 to the level below 72000 Hz, subtract 1 from 144000 Hz on,
    // then clamp to 0..3. So 71999 Hz at level 2 gives 3, 72000 gives 2 and 144000 gives 1; level
    // 3 at 44100 would be 4 and is held to 3. Forcing turns 2 into -2, while 0 stays 0. The
    // unreadable level "x" acts like level 1.
    const struct {
        double rate;
        const char* level;
        const char* force;
        int32_t offline;
    } cases[] = {
        {44100.0, "1", "0", 2},  {96000.0, "1", "0", 1},     {192000.0, "1", "0", 0}, {44100.0, "3", "0", 3},
        {192000.0, "0", "0", 0}, {72000.0, "2", "0", 2},     {144000.0, "2", "0", 1}, {71999.0, "2", "0", 3},
        {44100.0, "1", "1", -2}, {96000.0, "1", "true", -1}, {192000.0, "1", "1", 0}, {44100.0, "x", "0", 2},
    };
    const struct {
        const char* rtMode;
        int32_t online;
    } modes[] = {{"0", -1}, {"1", 0}, {"3", 2}};
    for (const auto& m : modes) {
        CProjectAttr rt("auto-oversampling-rtmode", m.rtMode);
        for (const auto& c : cases) {
            CSetting level(appDataGlobal(), "oversampling-level", c.level, "1");
            CSetting force(appDataGroup(), "force-auto-oversampling", c.force, "0");
            // Built anew for each row, after the attribute and both settings are in place.
            auto w = live();
            CAudioParam* mode = param(*w, "host-oversampling-mode");
            CAudioParam* offline = param(*w, "host-offline");
            EXPECT_EQ(w->getOversamplingMode(), m.online) << m.rtMode;
            EXPECT_EQ(valueOf(mode), m.online) << m.rtMode;
            // The rate is set while still online; the switch to offline that follows must work
            // with this rate and not with the 48 kHz of construction.
            w->setSampleRate(c.rate);
            w->setOfflineMode(true);
            EXPECT_TRUE(w->isOffline());
            EXPECT_EQ(w->getOversamplingMode(), c.offline) << c.rate << " " << c.level << " " << c.force;
            EXPECT_EQ(valueOf(mode), c.offline) << c.rate << " " << c.level << " " << c.force;
            EXPECT_EQ(valueOf(offline), 1.0);
            w->setOfflineMode(false);
            // Leaving offline mode must bring back the project's mode, whatever the rate, level or
            // force setting.
            EXPECT_EQ(w->getOversamplingMode(), m.online) << m.rtMode;
            EXPECT_EQ(valueOf(mode), m.online) << m.rtMode;
            EXPECT_EQ(valueOf(offline), 0.0);
        }
    }
}

// Only a new finite, positive tempo reaches the tempo parameter, and only
// when the project uses the host's tempo.
TEST_F(WrapperHost, HostTempoIsTakenOnceAndOnlyWhenValid) {
    // The second 120.0 after 90.5 is taken again: a tempo counts as new against the last one
    // accepted, not against all seen before. NaN needs its own check, as it compares unequal to
    // every value and would otherwise always look new.
    const struct {
        double bpm;
        bool taken;
    } steps[] = {
        {120.0, true}, {120.0, false}, {kNaN, false}, {kInf, false}, {-kInf, false},
        {0.0, false},  {-90.0, false}, {90.5, true},  {120.0, true}, {120.0, false},
    };
    for (const bool used : {true, false}) {
        CProjectAttr attr("use-host-bpm", used ? "true" : "false");
        auto w = live();
        CAudioParam* bpm = param(*w, "host-bpm");
        const double initial = valueOf(bpm);
        CChangeCounter counter(w->getParamCollector(), bpm);
        // Without the host's tempo getHostBpm() stays at 0.0. The -1.0 is replaced by the first
        // step before anything is compared with it.
        double last = used ? -1.0 : 0.0;
        size_t sets = 0;
        for (const auto& s : steps) {
            w->setHostTempo(s.bpm);
            if (used && s.taken) {
                last = s.bpm;
                ++sets;
            }
            EXPECT_EQ(w->getHostBpm(), last) << s.bpm << " used " << used;
            EXPECT_EQ(counter.sources.size(), sets) << s.bpm << " used " << used;
            // Until a tempo is accepted the parameter keeps its initial value, which is why the
            // expectation falls back to it.
            EXPECT_EQ(valueOf(bpm), sets ? last : initial) << s.bpm << " used " << used;
        }
    }
}

// A new track name is stored with the wrapper as its source; the same name
// again changes nothing.
TEST_F(WrapperHost, TrackNameIsStoredWhenItChanges) {
    auto w = live();
    CAudioParam* track = param(*w, "host-track-name");
    CChangeCounter counter(w->getParamCollector(), track);
    // An empty name is a name like any other: stored when it replaces "Bass", ignored when sent
    // again. The accented letter is two UTF-8 bytes and checks that non-ASCII text survives.
    const struct {
        const char* name;
        bool stored;
    } steps[] = {{"Drums", true}, {"Drums", false}, {"Bass \xc3\xa9", true}, {"", true}, {"", false}};
    size_t sets = 0;
    for (const auto& s : steps) {
        w->setTrackName(CString(s.name));
        if (s.stored) ++sets;
        EXPECT_EQ(std::string(track->getString(0, 0).c8()), std::string(CString(s.name).c8()));
        // Fatal on purpose, since the next lines read the last entry of this list.
        ASSERT_EQ(counter.sources.size(), sets) << s.name;
        if (sets) {
            // Converted to the base class before void*: with several bases the addresses of the
            // object and of its CAudioWrapper part can differ, and the source is recorded as the
            // latter.
            EXPECT_EQ(counter.sources.back(), static_cast<void*>(static_cast<CAudioWrapper*>(w.get())));
        }
    }
}

// A latency change raises the change parameter until the host reads the
// latency; reading it again changes nothing.
TEST_F(WrapperHost, LatencyChangeFlagFollowsTheHostsQuery) {
    auto w = live();
    CAudioParam* flag = param(*w, "host-latency-change");
    CChangeCounter counter(w->getParamCollector(), flag);
    // The sets column is cumulative. The first query publishes 0.0 even though nothing changed
    // before, and the second adds nothing. Two changes in a row notify twice although the value
    // stays 1.0, so a listener hears of each change; one query then clears both.
    const struct {
        bool changed;  // else queried
        bool reported;
        double value;
        size_t sets;
    } steps[] = {
        {false, true, 0.0, 1}, {false, true, 0.0, 1}, {true, false, 1.0, 2},
        {true, false, 1.0, 3}, {false, true, 0.0, 4}, {false, true, 0.0, 4},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        if (steps[i].changed)
            w->onLatencyChanged();
        else
            w->onLatencyQueried();
        EXPECT_EQ(w->isLatencyReported(), steps[i].reported) << i;
        EXPECT_EQ(valueOf(flag), steps[i].value) << i;
        EXPECT_EQ(counter.sources.size(), steps[i].sets) << i;
    }
}

// The editor size is the parameter's units times the ui scale, raised to the
// scaled minimum when the project sets both sides of it.
TEST_F(WrapperHost, EditorSizeIsScaledAndRaisedToTheMinimum) {
    // At scale 1.5, 400 x 300 units give 600 x 450 pixels and the minimum 500 x 200 gives 750 x
    // 300, so each side takes the larger: 750 x 450. If either minimum is 0, the other is ignored
    // too. Products are rounded: 401 * 1.75 = 701.75 becomes 702, and the half in 402 * 1.25 =
    // 502.5 goes up to 503.
    const struct {
        const char* scale;
        double units[2];
        const char* minW;
        const char* minH;
        int32_t want[2];
        bool hasMin;
    } cases[] = {
        {"1.5", {400, 300}, "500", "200", {750, 450}, true},  {"1.0", {400, 300}, "500", "200", {500, 300}, true},
        {"1.5", {400, 300}, "0", "200", {600, 450}, false},   {"1.5", {400, 300}, "500", "0", {600, 450}, false},
        {"1.75", {401, 301}, "100", "100", {702, 527}, true}, {"1.25", {402, 302}, "100", "100", {503, 378}, true},
        {"0.8", {401, 301}, "0", "0", {321, 241}, false},
    };
    for (const auto& c : cases) {
        CSetting scale(appDataGroup(), "ui-scale", c.scale, "1.0");
        CProjectAttr minW("min-window-width", c.minW);
        CProjectAttr minH("min-window-height", c.minH);
        auto w = live();
        // Building the wrapper and going live must not look like a resize to the binding.
        EXPECT_EQ(w->windowChanges, 0) << c.scale;
        setUnits(param(*w, "main-window-size"), c.units[0], c.units[1]);
        EXPECT_EQ(w->getWindowWidth(), c.want[0]) << c.scale << " " << c.minW << "x" << c.minH;
        EXPECT_EQ(w->getWindowHeight(), c.want[1]) << c.scale << " " << c.minW << "x" << c.minH;
        // Working the size out afresh from the stored units must give the same pixels as the
        // change did.
        w->initWindowSize();
        EXPECT_EQ(w->getWindowWidth(), c.want[0]) << c.scale;
        EXPECT_EQ(w->getWindowHeight(), c.want[1]) << c.scale;
        // An impossible size as a marker: when there is no minimum, both outputs must be left as
        // they were.
        int32_t mw = -7, mh = -7;
        EXPECT_EQ(w->getMinWindowSize(mw, mh), c.hasMin) << c.minW << "x" << c.minH;
        if (!c.hasMin) {
            EXPECT_EQ(mw, -7);
            EXPECT_EQ(mh, -7);
        }
    }
}

// Before the wrapper is live, a size change is kept but not passed on.
TEST_F(WrapperHost, EditorSizeChangeIsPassedOnOnlyWhenLive) {
    CSetting scale(appDataGroup(), "ui-scale", "1.0", "1.0");
    // One side at 0 switches the whole minimum off, so the sizes below are the plain scaled units.
    CProjectAttr minW("min-window-width", "0");
    auto w = built();
    const struct {
        double units[2];
        int32_t changes;
    } steps[] = {{{500, 400}, 0}, {{501, 401}, 0}};
    for (const auto& s : steps) {
        setUnits(param(*w, "main-window-size"), s.units[0], s.units[1]);
        EXPECT_EQ(w->getWindowWidth(), int32_t(s.units[0]));
        EXPECT_EQ(w->getWindowHeight(), int32_t(s.units[1]));
        EXPECT_EQ(w->windowChanges, s.changes);
    }
    // Going live does not make up for the changes held back earlier; only the next one is passed
    // on.
    w->finishInit();
    EXPECT_EQ(w->windowChanges, 0);
    setUnits(param(*w, "main-window-size"), 640, 480);
    EXPECT_EQ(w->getWindowWidth(), 640);
    EXPECT_EQ(w->windowChanges, 1);
}

// Host pixels are stored as rounded units; the editor size is then those
// units scaled again, and the binding hears of each change once.
TEST_F(WrapperHost, HostResizeStoresRoundedUnits) {
    // At scale 1.5, 601 pixels are 400.67 units, stored as 401, which scale back to 601.5 and so
    // 602 pixels. At 1.75, 1000 pixels become 571 units and then 999 pixels. The resulting size
    // can thus be a pixel off the host's request in either direction.
    const struct {
        const char* scale;
        int32_t pixels[2];
        double units[2];
        int32_t size[2];
    } cases[] = {
        {"1.5", {601, 451}, {401, 301}, {602, 452}},
        {"1.0", {601, 451}, {601, 451}, {601, 451}},
        {"1.75", {1000, 999}, {571, 571}, {999, 999}},
        {"1.5", {1200, 900}, {800, 600}, {1200, 900}},
    };
    CProjectAttr minW("min-window-width", "0");
    for (const auto& c : cases) {
        CSetting scale(appDataGroup(), "ui-scale", c.scale, "1.0");
        auto w = live();
        CAudioParam* size = param(*w, "main-window-size");
        CChangeCounter counter(w->getParamCollector(), size);
        w->setWindowSize(c.pixels[0], c.pixels[1]);
        EXPECT_EQ(valueOf(size, 0, 0), c.units[0]) << c.scale << " " << c.pixels[0];
        EXPECT_EQ(valueOf(size, 0, 1), c.units[1]) << c.scale << " " << c.pixels[1];
        EXPECT_EQ(w->getWindowWidth(), c.size[0]) << c.scale << " " << c.pixels[0];
        EXPECT_EQ(w->getWindowHeight(), c.size[1]) << c.scale << " " << c.pixels[1];
        EXPECT_EQ(w->windowChanges, 1) << c.scale << " " << c.pixels[0];
        // Width and height arrive in a single notification, not one for each side.
        ASSERT_EQ(counter.sources.size(), 1u);
        EXPECT_EQ(counter.sources[0], static_cast<void*>(static_cast<CAudioWrapper*>(w.get())));
        // The same size again: nothing new for the binding.
        w->setWindowSize(c.pixels[0], c.pixels[1]);
        // The request is judged by the units it leads to: 601 pixels again give 401 units, so
        // nothing is reported although the editor is 602 wide.
        EXPECT_EQ(w->windowChanges, 1) << c.scale << " " << c.pixels[0];
    }
    {
        // With resizing turned off in the project, a host size is ignored altogether: neither the
        // units nor the binding notice it.
        CProjectAttr resizing("use-window-resizing", "false");
        auto w = live();
        CAudioParam* size = param(*w, "main-window-size");
        const double before[2] = {valueOf(size, 0, 0), valueOf(size, 0, 1)};
        w->setWindowSize(1234, 777);
        EXPECT_EQ(valueOf(size, 0, 0), before[0]);
        EXPECT_EQ(valueOf(size, 0, 1), before[1]);
        EXPECT_EQ(w->windowChanges, 0);
    }
}

// A ui scale that is not a finite number counts as 1.0; others are held to
// the scales offered, 0.8 to 1.75.
TEST_F(WrapperHost, UiScaleIsHeldToTheScalesOffered) {
    // "1e999" exceeds the range of a double and counts as infinite, hence 1.0, whereas "1e308" is
    // still finite and is held to 1.75. Zero and negative numbers are finite as well and end at
    // 0.8.
    const struct {
        const char* text;
        double scale;
    } cases[] = {{"0", 0.8},    {"-1.5", 0.8},  {"1e-4", 0.8}, {"nan", 1.0},   {"inf", 1.0},
                 {"-inf", 1.0}, {"1e999", 1.0}, {"abc", 1.0},  {"", 1.0},      {"1.25", 1.25},
                 {"2", 1.75},   {"64", 1.75},   {"1e9", 1.75}, {"1000", 1.75}, {"1e308", 1.75}};
    CProjectAttr minW("min-window-width", "0");
    for (const auto& c : cases) {
        CSetting scale(appDataGroup(), "ui-scale", c.text, "1.0");
        auto w = live();
        EXPECT_EQ(w->getUIScale(), c.scale) << "'" << c.text << "'";
        EXPECT_EQ(w->getUIScaleInUse(), c.scale) << "'" << c.text << "'";
        setUnits(param(*w, "main-window-size"), 400, 300);
        // Cutting off the fraction is enough here: 400 and 300 times each expected scale are whole
        // numbers, such as 300 * 1.75 = 525.
        EXPECT_EQ(w->getWindowWidth(), int32_t(400 * c.scale)) << "'" << c.text << "'";
        EXPECT_EQ(w->getWindowHeight(), int32_t(300 * c.scale)) << "'" << c.text << "'";
    }
}

// Edit brackets reach the binding with the host index of the externalised
// parameter that exposes the element, and only once the wrapper is live.
TEST_F(WrapperHost, EditBracketsOnlyForExposedElementsOfALiveWrapper) {
    auto w = built();
    CAudioExtParamList* list = w->getExtParamList();
    // With a single item, a lookup that always answered index 0 would pass unnoticed.
    ASSERT_GE(list->getCount(), 2);
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* ext = list->getItem(i);
        w->beginParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
        w->endParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
    }
    EXPECT_TRUE(w->begins.empty());
    EXPECT_TRUE(w->ends.empty());

    w->finishInit();
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* ext = list->getItem(i);
        w->beginParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
        // The host index is the item's position in the list. Comparing the whole vector also shows
        // that there was just one call.
        EXPECT_EQ(w->begins, std::vector<int32_t>{i});
        EXPECT_TRUE(w->ends.empty());
        w->endParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
        EXPECT_EQ(w->ends, std::vector<int32_t>{i});
        // Other elements and groups of the same parameter expose nothing.
        const struct {
            int32_t group, element;
        } others[] = {{ext->getGroup() + 1, ext->getElementIndex()},
                      {ext->getGroup(), ext->getElementIndex() + 1},
                      {ext->getGroup() + 256, ext->getElementIndex()}};
        for (const auto& o : others) {
            w->beginParamEdit(ext->getParam(), o.group, o.element);
            w->endParamEdit(ext->getParam(), o.group, o.element);
        }
        EXPECT_EQ(w->begins.size(), 1u) << i;
        EXPECT_EQ(w->ends.size(), 1u) << i;
        // Emptied for each item, so that the next comparison again expects a list of one.
        w->begins.clear();
        w->ends.clear();
    }
    // None of these parameters is externalised, so the host has no index for them and their
    // brackets go nowhere.
    for (const char* name : {"instance-name", "modTESK.hide-meters-stats", "main-window-size"}) {
        w->beginParamEdit(param(*w, name), 0, 0);
        w->endParamEdit(param(*w, name), 0, 0);
    }
    // A null parameter must be accepted and match no item.
    w->beginParamEdit(nullptr, 0, 0);
    EXPECT_TRUE(w->begins.empty());
    EXPECT_TRUE(w->ends.empty());
}

// Registry changes reach the binding unless the wrapper made them.
TEST_F(WrapperHost, ProgramChangesFromOthersReachTheBinding) {
    auto w = live();
    EXPECT_TRUE(w->programSources.empty());
    CAudioParamRegistry* master = w->getParamRegistry();
    // The switch below goes to program 1, which needs at least two programs.
    ASSERT_GE(master->getProgramCount(), 2);
    // Stands for any party other than the wrapper; only its address matters.
    CObject* other = w->getPluginObject();
    const void* self = static_cast<CAudioWrapper*>(w.get());

    // A program switch by someone else: its notifications all pass.
    master->setCurrentProgram(1, other);
    ASSERT_FALSE(w->programSources.empty());
    EXPECT_EQ(w->programSources.back(), static_cast<const void*>(other));
    // One switch may send several notifications, and each of them must name the foreign source.
    for (const void* source : w->programSources) EXPECT_NE(source, self);
    w->programSources.clear();
    master->renameProgram(0, CString("Renamed"), nullptr);
    // A list with one null entry: the rename notifies exactly once, and a missing source does not
    // count as the wrapper's own.
    EXPECT_EQ(w->programSources, std::vector<const void*>{nullptr});
    w->programSources.clear();

    // Calls are cumulative: the two notes from the wrapper itself leave the count at 0 and 2, the
    // others raise it by one each.
    const struct {
        const void* source;
        size_t calls;
    } notes[] = {{self, 0}, {nullptr, 1}, {other, 2}, {self, 2}, {master, 3}};
    for (const auto& n : notes) {
        CAudioParamRegistryNotifyRecord record;
        record.subject = static_cast<CUpdateNotifier*>(master);
        record.source = const_cast<void*>(n.source);
        master->notify(&record);
        EXPECT_EQ(w->programSources.size(), n.calls);
    }
}

// Start and stop each act once: a second start or stop runs no flush.
TEST_F(WrapperHost, StartAndStopActOnlyOnAChange) {
    auto w = live();
    CAudioEnv* env = w->getAudioEnv();
    // Flushes are cumulative as well: a start and a stop each add one when they change the state,
    // and a repeat leaves the count unchanged.
    const struct {
        bool start;
        int32_t flushes;
        bool processing;
    } steps[] = {{true, 1, true}, {true, 1, true}, {false, 2, false}, {false, 2, false}, {true, 3, true}};
    // Drops whatever sub-blocks were counted while the wrapper was being built and made live.
    w->subBlocks = 0;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const double before = env->clock;
        const int32_t flushesBefore = w->subBlocks;
        if (steps[i].start)
            w->startProcessing();
        else
            w->stopProcessing();
        EXPECT_EQ(w->subBlocks, steps[i].flushes) << i;
        EXPECT_EQ(env->isProcessing, steps[i].processing) << i;
        // A flush moves the clock by a single sample, 1 / 48000 s or about 20.8 microseconds, and
        // a repeated call by nothing. The comparison allows for rounding, as the step is the
        // difference of two clock readings.
        EXPECT_DOUBLE_EQ(env->clock - before, w->subBlocks > flushesBefore ? 1.0 / kHostRate : 0.0) << i;
    }
}

}  // namespace
