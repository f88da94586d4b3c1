// The component state through host streams: round trips, bad streams that
// change nothing, and failed host writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/VST/VstTestInstance.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/Resident.h"

namespace {

using namespace qel;
using namespace qel::vst;
using qel::host::CHostMemoryStream;
using qel::vsttest::VstInstanceTest;

using VstState = VstInstanceTest;

std::vector<uint8_t> stateOf(IComponent* c) {
    auto* s = new CHostMemoryStream();
    EXPECT_EQ(c->getState(s), kResultOk);
    std::vector<uint8_t> bytes = s->data;
    s->release();
    return bytes;
}

tresult load(IComponent* c, const std::vector<uint8_t>& bytes,
             CHostMemoryStream::Fault fault = CHostMemoryStream::Fault::None) {
    auto* s = new CHostMemoryStream();
    s->data = bytes;
    s->readFault = fault;
    const tresult r = c->setState(s);
    s->release();
    return r;
}

// A value other than the current one, for the first parameter.
double otherValue(CAudioWrapperVST3* w) { return w->getParamNormalized(0) > 0.5 ? 0.2 : 0.8; }

TEST_F(VstState, RoundTripAndNewInstance) {
    open();
    const std::vector<uint8_t> initial = stateOf(w);
    ASSERT_FALSE(initial.empty());
    const double initialExt = w->getExtParamList()->getItem(0)->getNormalized();
    ASSERT_EQ(w->setParamNormalized(0, otherValue(w)), kResultTrue);
    const std::vector<uint8_t> changed = stateOf(w);
    EXPECT_NE(changed, initial);

    // Into the same instance after going back, and into a new one.
    ASSERT_EQ(load(w, initial), kResultOk);
    EXPECT_EQ(stateOf(w), initial);
    ASSERT_EQ(load(w, changed), kResultOk);
    EXPECT_EQ(stateOf(w), changed);
    const double ext = w->getExtParamList()->getItem(0)->getNormalized();
    EXPECT_NE(ext, initialExt);

    auto* other = CAudioWrapperVST3::create();
    ASSERT_EQ(other->initialize(host), kResultOk);
    EXPECT_EQ(stateOf(other), initial);
    ASSERT_EQ(load(other, changed), kResultOk);
    EXPECT_EQ(stateOf(other), changed);
    EXPECT_EQ(other->getExtParamList()->getItem(0)->getNormalized(), ext);
    other->terminate();
    other->release();
}

TEST_F(VstState, BadStreamsFailAndChangeNothing) {
    open();
    const double v = otherValue(w);
    ASSERT_EQ(w->setParamNormalized(0, v), kResultTrue);
    const std::vector<uint8_t> good = stateOf(w);
    ASSERT_GT(good.size(), 8u);
    std::vector<uint8_t> random(300);
    uint32_t x = 12345;
    for (uint8_t& b : random) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    CByteBuffer bank;
    ASSERT_EQ(sharedtest::takeAll(w->acquirePresetData(bank, true, false)), "");
    const std::vector<uint8_t> bankBytes(bank.data(), bank.data() + bank.size());
    std::vector<uint8_t> badCrc = good;
    badCrc[good.size() / 2] ^= 0x40;

    // Back to the first value, so that a load that went through would show.
    ASSERT_EQ(w->setParamNormalized(0, 1.0 - v), kResultTrue);
    const std::vector<uint8_t> before = stateOf(w);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        CHostMemoryStream::Fault fault;
    } cases[] = {
        {"empty", {}, CHostMemoryStream::Fault::None},
        {"random", random, CHostMemoryStream::Fault::None},
        {"half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
         CHostMemoryStream::Fault::None},
        {"bank block", bankBytes, CHostMemoryStream::Fault::None},
        {"damaged", badCrc, CHostMemoryStream::Fault::None},
        {"failing read", good, CHostMemoryStream::Fault::HostError},
        {"short reads", good, CHostMemoryStream::Fault::Short},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(w, c.bytes, c.fault), kResultFalse) << c.name;
        EXPECT_EQ(stateOf(w), before) << c.name;
        EXPECT_EQ(w->getParamNormalized(0), 1.0 - v) << c.name;
    }
    EXPECT_EQ(w->setState(nullptr), kInvalidArgument);
}

// The record inside a state block.
std::vector<uint8_t> recordOf(const std::vector<uint8_t>& state) {
    CMemoryReader in(state.data(), int32_t(state.size()));
    CByteBuffer record;
    EXPECT_EQ(sharedtest::takeAll(in.readCompressedData(record, makeTag("aprs"))), "");
    return std::vector<uint8_t>(record.data(), record.data() + record.size());
}

// A state block of a record: name, then `extra` entries of keys no parameter
// has (each with an empty value), then the entries of `known` (a record).
std::vector<uint8_t> stateWith(const std::string& name, int32_t extra, const std::vector<uint8_t>& known = {}) {
    CMemoryReader in(known.data(), int32_t(known.size()));
    CString knownName;
    int32_t knownCount = 0;
    if (!known.empty()) {
        EXPECT_EQ(sharedtest::takeAll(in.readString(knownName)), "");
        EXPECT_EQ(sharedtest::takeAll(in.readInt32(knownCount)), "");
    }
    CWriteSeqBuffer record;
    EXPECT_EQ(sharedtest::takeAll(record.writeString(CString(name.c_str()))), "");
    EXPECT_EQ(sharedtest::takeAll(record.writeInt32(extra + knownCount)), "");
    char key[32];
    for (int32_t i = 0; i < extra; ++i) {
        std::snprintf(key, sizeof key, "unknown-%07d", int(i));
        EXPECT_EQ(sharedtest::takeAll(record.writeString(CString(key))), "");
        EXPECT_EQ(sharedtest::takeAll(record.writeInt32(0)), "");
    }
    CByteBuffer bytes(record.getSize());
    record.copyTo(bytes.data());
    std::vector<uint8_t> raw(bytes.data(), bytes.data() + bytes.size());
    int64_t at = 0;
    EXPECT_EQ(sharedtest::takeAll(in.getPosition(at)), "");
    if (!known.empty()) raw.insert(raw.end(), known.begin() + at, known.end());
    CByteBuffer all(int32_t(raw.size()));
    if (!raw.empty()) std::memcpy(all.data(), raw.data(), raw.size());
    CWriteSeqBuffer block;
    EXPECT_EQ(sharedtest::takeAll(block.writeCompressedData(all, makeTag("aprs"))), "");
    std::vector<uint8_t> out(size_t(block.getSize()));
    block.copyTo(out.data());
    return out;
}

// States a host may hand over that are far beyond any real one are refused
// quickly and in little memory: a block that inflates beyond the bound, a
// record of more entries than a preset holds, a record of another registry
// (refused at its name). Unknown entries of a fitting record are skipped
// while its known values apply.
TEST_F(VstState, OversizedAndForeignStatesAreRefusedCheaply) {
    open();
    const std::vector<uint8_t> initial = stateOf(w);
    const std::vector<uint8_t> record = recordOf(initial);
    CMemoryReader names(record.data(), int32_t(record.size()));
    CString ownName;
    ASSERT_EQ(sharedtest::takeAll(names.readString(ownName)), "");
    const std::string own = qeltest::utf8(ownName);

    ASSERT_EQ(w->setParamNormalized(0, otherValue(w)), kResultTrue);
    const std::vector<uint8_t> before = stateOf(w);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 1.2 M entries inflate to about 24 MB, beyond the 16 MiB bound.
    const Case cases[] = {
        {"beyond the bound", stateWith(own, 1200000)},
        {"too many entries", stateWith(own, 5000)},
        {"another registry", stateWith("ffff:Other", 4000, record)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t resident = qeltest::residentBytes();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(load(w, c.bytes), kResultFalse);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
        EXPECT_LT(qeltest::residentBytes() - resident, int64_t(50) << 20);
        EXPECT_EQ(stateOf(w), before);
    }

    // Within the bounds the unknown entries are skipped and the rest applies.
    ASSERT_EQ(load(w, stateWith(own, 4000, record)), kResultOk);
    EXPECT_EQ(stateOf(w), initial);
}

// The preset record inside a state block.
void readPreset(const std::vector<uint8_t>& state, CAudioPreset& p) {
    CMemoryReader in(state.data(), int32_t(state.size()));
    EXPECT_EQ(sharedtest::takeAll(p.loadCompressed(in)), "");
}

// The key of the one entry that is `suffix` or ends with "." and `suffix`, or
// "".
std::string keyEndingWith(const CAudioPreset& p, const std::string& suffix) {
    std::string found;
    for (const auto& node : p.entries()) {
        const std::string key = qeltest::utf8(node.key);
        const std::string dotted = "." + suffix;
        if (key == suffix ||
            (key.size() > dotted.size() && key.compare(key.size() - dotted.size(), dotted.size(), dotted) == 0)) {
            EXPECT_EQ(found, "") << "two entries end with " << suffix;
            found = key;
        }
    }
    return found;
}

// Group 0 of an entry, as stored.
std::vector<double> storedValues(const CAudioPreset& p, const std::string& key, int32_t elementSize, bool singleGroup) {
    const CByteBuffer* entry = p.findEntry(CString(key.c_str()));
    if (!entry) return {};
    CAudioParamStorage s;
    s.reset(elementSize, CAudioParamStorage::kNumber, singleGroup, false);
    EXPECT_EQ(sharedtest::takeAll(CAudioPreset::readEntry(*entry, s, nullptr)), "");
    const double* v = s.getGroupValues(0);
    return v ? std::vector<double>(v, v + s.getElementCount(0) * elementSize) : std::vector<double>();
}

// Numbers a host state may carry that no editor writes: NaN, fractions,
// denormals and infinities. Enumerated values come out whole and in range,
// NaN curve values as 0 within their range.
TEST_F(VstState, ValuesFromAStateAreBoundedAndRounded) {
    open();
    CAudioPreset preset;
    readPreset(stateOf(w), preset);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double minGain = std::pow(10.0, -48.0 / 20);
    const struct {
        const char* suffix;
        int32_t elementSize;
        bool singleGroup;
        std::vector<double> in, out;
    } cases[] = {
        // 0 .. 16
        {"io-params.in-routing", 1, true, {nan, 2.5, 1e-310, -inf, 3.4, 99, -2.5, 2}, {0, 3, 0, 0, 3, 16, 0, 2}},
        // 0 .. 7
        {"io-params.grouping", 1, true, {nan, 2.5, 1e-310, -inf, 6.5, inf, -0.4, 1.49}, {0, 3, 0, 0, 7, 7, 0, 1}},
        // frequency 20 .. 21000 Hz, gain -48 .. 48 dB as a linear factor; not rounded
        {"eq-params.curve",
         2,
         false,
         {1000, 1, nan, 6.25, 500, nan, 1e9, -inf},
         {1000, 1, 20, 6.25, 500, minGain, 21000, minGain}},
    };
    std::vector<std::string> keys;
    for (const auto& c : cases) {
        const std::string key = keyEndingWith(preset, c.suffix);
        ASSERT_NE(key, "") << c.suffix;
        keys.push_back(key);
        CAudioParamStorage s;
        s.reset(c.elementSize, CAudioParamStorage::kNumber, c.singleGroup, false);
        for (size_t i = 0; i < c.in.size(); ++i)
            ASSERT_TRUE(s.storeValue(0, int32_t(i) / c.elementSize, int32_t(i) % c.elementSize, c.in[i]));
        CByteBuffer entry;
        ASSERT_EQ(sharedtest::takeAll(CAudioPreset::writeEntry(entry, CString(key.c_str()), s, -1)), "");
        preset.setEntry(CString(key.c_str()), entry.data(), entry.size());
    }
    CWriteSeqBuffer block;
    ASSERT_EQ(sharedtest::takeAll(preset.saveCompressed(block)), "");
    std::vector<uint8_t> bytes(size_t(block.getSize()));
    block.copyTo(bytes.data());

    ASSERT_EQ(load(w, bytes), kResultOk);
    CAudioPreset after;
    readPreset(stateOf(w), after);
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        const std::vector<double> got = storedValues(after, keys[k], cases[k].elementSize, cases[k].singleGroup);
        ASSERT_EQ(got.size(), cases[k].out.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], cases[k].out[i], 1e-12 * std::fabs(cases[k].out[i])) << i;
    }
}

// A host stream that refuses the bytes makes getState fail.
TEST_F(VstState, FailedWriteAnswersFalse) {
    open();
    const struct {
        const char* name;
        CHostMemoryStream::Fault fault;
        tresult result;
    } cases[] = {
        {"host error", CHostMemoryStream::Fault::HostError, kResultFalse},
        {"short write", CHostMemoryStream::Fault::Short, kResultFalse},
        {"sound", CHostMemoryStream::Fault::None, kResultOk},
    };
    for (const auto& c : cases) {
        auto* s = new CHostMemoryStream();
        s->writeFault = c.fault;
        s->shortLimit = 3;
        EXPECT_EQ(w->getState(s), c.result) << c.name;
        s->release();
    }
    EXPECT_EQ(w->getState(nullptr), kInvalidArgument);
}

}  // namespace
