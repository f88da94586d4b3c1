// Spectrum records: level codes and their packing, the serialised forms
// (current, older and other versions), the checks of loaded records and the
// conversions from and to analysis records.
#include "UI/CSpectrumData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using qeltest::takeMessage;
using qeltest::utf8;

namespace {

using ByteVec = std::vector<uint8_t>;

// Little-endian record bytes, field by field.
class Writer {
public:
    // Returns the writer, as the other calls do, so that a record can be chained in field order.
    // The number's bytes go in as they lie in memory, which gives the little-endian form on a
    // little-endian host.
    Writer& u32(uint32_t v) { return raw(&v, 4); }
    Writer& f64(double v) { return raw(&v, 8); }
    // A four-byte length, then the characters without their terminating zero: "L+R" takes 4 + 3 =
    // 7 bytes.
    Writer& str(const char* s) {
        u32(static_cast<uint32_t>(std::strlen(s)));
        return raw(s, std::strlen(s));
    }
    Writer& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    Writer& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    ByteVec bytes;
};

// A version-1 record: the fields up to the bin count.
Writer head(double rate, uint32_t block, const char* name, uint32_t bins, double time = 1.5) {
    Writer w;
    // The order is the format: version, rate, block size, analysis type, time, the two strings,
    // bin count. A name starting with a backtick makes load() expect the extended form, whose
    // window and level range the caller appends after the codes.
    w.u32(1).f64(rate).u32(block).u32(2).f64(time).str(name).str("L+R").u32(bins);
    return w;
}

// Loads the bytes; the message of a failure and the bytes read.
std::string load(CSpectrumData& d, const ByteVec& b, int64_t* consumed = nullptr) {
    // The reader starts at byte 0, so the position taken after the load is also the number of
    // bytes the record used. An empty message means success.
    CMemoryReader in(b.data(), static_cast<int32_t>(b.size()));
    const std::string m = takeMessage(d.load(in));
    if (consumed) {
        EXPECT_EQ(takeMessage(in.getPosition(*consumed)), "");
    }
    return m;
}

ByteVec save(const CSpectrumData& d) {
    CByteBuffer buffer;
    EXPECT_EQ(takeMessage(CDataSet::saveBuffer(d, buffer)), "");
    // Copies the bytes out, since the buffer ends with this function.
    return ByteVec(buffer.data(), buffer.data() + buffer.size());
}

void makeRecord(CAudioVizDataSpectrum& r, const std::vector<double>& values) {
    // Rate, block size and time differ from the defaults a record of another version loads with
    // (44100, 2048, 0.5), so a field lost on the way shows up in the round trip.
    r.sampleRate = 48000.0;
    r.blockSize = 4096;
    r.spectrumType = 3;
    r.typeTime = 2.5;
    r.window = 2;
    EXPECT_TRUE(r.values.setCount(static_cast<int32_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) r.values[static_cast<int32_t>(i)] = values[i];
}

}  // namespace

// --- codes

TEST(SpectrumDataTest, LevelsAndMagnitudesMapToTwelveBitCodes) {
    CSpectrumData d;
    d.updateScale();
    // 4095 steps over the 320 dB from -300 to 20 give 12.796875 codes per dB. A magnitude of 1.0
    // is 0 dB, 300 dB above the floor: 300 x 12.796875 = 3839.06, code 3839.
    EXPECT_DOUBLE_EQ(d.codeScale, 12.796875);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double magnitude;
        int32_t code;
    } magnitudes[] = {{1.0, 3839}, {10.0, 4095}, {1000.0, 4095}, {0.0, 0},
                      {-1.0, 0},   {1e-16, 0},   {nan, 0},       {inf, 4095}};
    // Magnitudes without a usable logarithm (zero, negative, NaN) get code 0, as does 1e-16, which
    // at -320 dB lies below the floor. Anything above 20 dB, infinity included, is held at 4095.
    for (const Case& c : magnitudes) EXPECT_EQ(d.magnitudeToCode(c.magnitude), c.code) << c.magnitude;
    struct LevelCase {
        double db;
        int32_t code;
    } levels[] = {{-300.0, 0}, {-400.0, 0}, {20.0, 4095}, {0.0, 3839}, {nan, 0}, {-inf, 0}, {inf, 4095}, {1e300, 4095}};
    for (const LevelCase& c : levels) EXPECT_EQ(d.levelToCode(c.db), c.code) << c.db;
    EXPECT_NEAR(d.codeToMagnitude(0), 1e-15, 1e-27);
    // One code step is 320 / 4095 = 0.078 dB, or about 0.9 % in magnitude, hence the tolerance of
    // one percent.
    EXPECT_NEAR(d.codeToMagnitude(3839), 1.0, 0.01);
    EXPECT_DOUBLE_EQ(d.codeToMagnitude(4095), 10.0);
}

TEST(SpectrumDataTest, CodesPackTwoInThreeBytes) {
    // Twelve bits per code, rounded up to whole bytes: 1025 x 1.5 = 1537.5 becomes 1538.
    EXPECT_EQ(CSpectrumData::packedSize(1025), 1538);
    EXPECT_EQ(CSpectrumData::packedSize(1024), 1536);
    EXPECT_EQ(CSpectrumData::packedSize(1), 2);
    CSpectrumData d;
    d.resizeCodes(3);
    d.setCode(0, 0xABC);
    d.setCode(1, 0x123);
    d.setCode(2, 0xFED);
    // The low eight bits of an even code come first. The middle byte is shared: its low half holds
    // the top bits of the even code (A), its high half the low bits of the odd one (3), so setting
    // one code must keep the other's half. A last code without a partner takes two bytes, here ED
    // 0F.
    const uint8_t expected[] = {0xBC, 0x3A, 0x12, 0xED, 0x0F};
    ASSERT_EQ(d.packed.size(), 5);
    EXPECT_EQ(std::memcmp(d.packed.data(), expected, 5), 0);
    EXPECT_EQ(d.getCode(0), 0xABC);
    EXPECT_EQ(d.getCode(1), 0x123);
    EXPECT_EQ(d.getCode(2), 0xFED);
}

// --- serialised forms

TEST(SpectrumDataTest, ARecordRoundTripsInTheExtendedForm) {
    CSpectrumData d;
    CAudioVizDataSpectrum r;
    makeRecord(r, {0.0, 1.0, 10.0, 0.5, 2.0});
    // The final true marks the values as linear magnitudes; with false they are taken as decibels.
    d.fromVizData(r, CString("Drums"), CString("L+R"), true);
    const ByteVec b = save(d);
    // The name string carries the mark of the extended form.
    EXPECT_EQ(b[32], '`');
    // The name's characters start at byte 32, after 4 + 8 + 4 + 4 + 8 bytes of fields and the
    // 4-byte length. The mark takes the first of them.
    EXPECT_EQ(std::string(b.begin() + 33, b.begin() + 38), "Drums");

    CSpectrumData back;
    int64_t consumed = 0;
    ASSERT_EQ(load(back, b, &consumed), "");
    EXPECT_EQ(consumed, static_cast<int64_t>(b.size()));
    // load() strips the mark, so it never reaches the visible name.
    EXPECT_EQ(utf8(back.name), "Drums");
    EXPECT_EQ(utf8(back.channelNames), "L+R");
    EXPECT_EQ(back.sampleRate, 48000.0);
    EXPECT_EQ(back.blockSize, 4096u);
    EXPECT_EQ(back.analysisType, 3u);
    EXPECT_EQ(back.window, 2u);
    EXPECT_EQ(back.time, 2.5);
    EXPECT_EQ(back.levelFloor, -300.0);
    EXPECT_EQ(back.levelTop, 20.0);
    ASSERT_EQ(back.binCount, 5u);
    // Codes are compared rather than values, because coding rounds the levels while saving and
    // loading must not change a single bit.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(back.getCode(i), d.getCode(i)) << i;

    CAudioVizDataSpectrum out;
    // Odd starting values show that toVizData() resets both fields.
    out.channel = 4;
    out.exportSlot = 7;
    CString group, names;
    ASSERT_TRUE(back.toVizData(out, group, names));
    EXPECT_EQ(utf8(group), "Drums");
    EXPECT_EQ(out.channel, 0);
    EXPECT_EQ(out.exportSlot, -1);
    EXPECT_EQ(out.blockSize, 4096);
    ASSERT_EQ(out.values.count, 5);
    // Zero does not survive the coding: code 0 comes back as the floor, -300 dB or 1e-15.
    EXPECT_NEAR(out.values[0], 1e-15, 1e-27);
    EXPECT_NEAR(out.values[1], 1.0, 0.01);
    EXPECT_DOUBLE_EQ(out.values[2], 10.0);
    EXPECT_NEAR(out.values[3], 0.5, 0.005);
}

TEST(SpectrumDataTest, LevelsInDecibelsAreCodedDirectly) {
    CSpectrumData d;
    CAudioVizDataSpectrum r;
    makeRecord(r, {-300.0, 0.0, 20.0, std::nan("")});
    d.fromVizData(r, CString("1"), CString("C"), false);
    EXPECT_EQ(d.getCode(0), 0);
    EXPECT_EQ(d.getCode(1), 3839);
    EXPECT_EQ(d.getCode(2), 4095);
    EXPECT_EQ(d.getCode(3), 0);
}

TEST(SpectrumDataTest, AnotherVersionLoadsTheDefaultsAfterFourBytes) {
    Writer w;
    w.u32(2).f64(1.0).u32(7);
    CSpectrumData d;
    int64_t consumed = 0;
    ASSERT_EQ(load(d, w.bytes, &consumed), "");
    // Only the version is consumed; the twelve bytes after it stay unread.
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.blockSize, 2048u);
    EXPECT_EQ(d.time, 0.5);
    EXPECT_EQ(utf8(d.name), "Stereo");
    EXPECT_EQ(utf8(d.channelNames), "L+R");
    // 2048 / 2 + 1 bins, all at code 0.
    EXPECT_EQ(d.binCount, 1025u);
    EXPECT_EQ(d.packed.size(), 1538);
    EXPECT_EQ(d.levelFloor, -300.0);
    EXPECT_EQ(d.getCode(1024), 0);
}

TEST(SpectrumDataTest, TheOlderFormEndsAfterTheCodes) {
    Writer w = head(44100.0, 2048, "Main", 2);
    // Three full bytes are two codes of 4095.
    w.raw("\xFF\xFF\xFF", 3);
    CSpectrumData d;
    // A leftover value, to show that loading the older form sets the window to 0 instead of
    // keeping it.
    d.window = 2;
    int64_t consumed = 0;
    ASSERT_EQ(load(d, w.bytes, &consumed), "");
    EXPECT_EQ(consumed, static_cast<int64_t>(w.bytes.size()));
    EXPECT_EQ(utf8(d.name), "Main");
    EXPECT_EQ(d.window, 0u);
    EXPECT_EQ(d.levelFloor, -180.0);
    EXPECT_EQ(d.levelTop, 20.0);
    // The older range is 200 dB, from -180 to 20, so the scale has to be worked out again after
    // loading.
    EXPECT_DOUBLE_EQ(d.codeScale, 4095.0 / 200.0);
    // Code 4095 is the top in both forms; the floor differs.
    EXPECT_DOUBLE_EQ(d.codeToMagnitude(4095), 10.0);
    EXPECT_NEAR(d.codeToMagnitude(0), 1e-9, 1e-21);
}

TEST(SpectrumDataTest, RecordsOutOfRangeFailNamingTheField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A null field means that the record must load. The time comes last with a default, so only
    // the cases about it need to give one.
    struct Case {
        double rate;
        uint32_t block;
        uint32_t bins;
        double floor;
        double top;
        const char* field;
        double time = 1.5;
    } cases[] = {
        {0.0, 2048, 3, -300.0, 20.0, "sample rate"},
        {-44100.0, 2048, 3, -300.0, 20.0, "sample rate"},
        {nan, 2048, 3, -300.0, 20.0, "sample rate"},
        {44100.0, 63, 3, -300.0, 20.0, "block size"},
        {44100.0, 65537, 3, -300.0, 20.0, "block size"},
        {44100.0, 2048, 32770, -300.0, 20.0, "bin count"},
        {44100.0, 2048, 0xFFFFFFFFu, -300.0, 20.0, "bin count"},
        {44100.0, 2048, 3, nan, 20.0, "level floor"},
        {44100.0, 2048, 3, -300.0, -300.0, "level top"},
        {44100.0, 2048, 3, -300.0, std::numeric_limits<double>::infinity(), "level top"},
        // Levels whose magnitudes would overflow.
        {44100.0, 2048, 3, -300.0, 2e80, "level top"},
        {44100.0, 2048, 3, -1001.0, 20.0, "level floor"},
        {44100.0, 2048, 3, -1e308, 1e308, "level floor"},
        {44100.0, 2048, 3, 999.0, 1000.5, "level top"},
        {1e308, 2048, 3, -300.0, 20.0, "sample rate"},
        {0.5, 2048, 3, -300.0, 20.0, "sample rate"},
        {1.01e7, 2048, 3, -300.0, 20.0, "sample rate"},
        {44100.0, 2048, 3, -300.0, 20.0, "time", 1e308},
        {44100.0, 2048, 3, -300.0, 20.0, "time", -0.5},
        {44100.0, 2048, 3, -300.0, 20.0, "time", nan},
        {44100.0, 2048, 3, -300.0, 20.0, "time", std::numeric_limits<double>::infinity()},
        // The bounds themselves load.
        {44100.0, 64, 3, -300.0, 20.0, nullptr},
        {44100.0, 65536, 3, -300.0, 20.0, nullptr},
        {CSpectrumData::kMinSampleRate, 2048, 3, -300.0, 20.0, nullptr, 0.0},
        {CSpectrumData::kMaxSampleRate, 2048, 3, -300.0, 20.0, nullptr, CSpectrumData::kMaxTime},
        {44100.0, 2048, 3, -CSpectrumData::kMaxLevel, CSpectrumData::kMaxLevel, nullptr},
    };
    for (const Case& c : cases) {
        Writer w = head(c.rate, c.block, "`Main", c.bins, c.time);
        // Three codes need five bytes, and 3 * 3 / 2 + 1 = 5 in integer arithmetic. Cases with a
        // larger bin count hold far fewer codes than they claim, so the expected message requires
        // the count to be rejected before the codes are read.
        w.zeros(3 * 3 / 2 + 1).u32(0).f64(c.floor).f64(c.top);
        CSpectrumData d;
        const std::string m = load(d, w.bytes);
        // When both levels are out of range, as with -1e308 and 1e308, the floor is the one named.
        if (c.field)
            EXPECT_EQ(m, std::string("Invalid ") + c.field + " in spectrum record.")
                << c.rate << " " << c.block << " " << c.time;
        else
            EXPECT_EQ(m, "") << c.block;
    }
}

TEST(SpectrumDataTest, TheLargestBinCountLoads) {
    Writer w = head(96000.0, 65536, "`Main", CSpectrumData::kMaxBinCount);
    w.zeros(static_cast<size_t>(CSpectrumData::packedSize(CSpectrumData::kMaxBinCount))).u32(0).f64(-300.0).f64(20.0);
    CSpectrumData d;
    EXPECT_EQ(load(d, w.bytes), "");
    EXPECT_EQ(d.binCount, CSpectrumData::kMaxBinCount);
    // The size limit for a record must leave room for the largest bin count along with its header
    // and level range.
    EXPECT_LE(w.bytes.size(), CSpectrumData::kMaxRecordBytes);
}

TEST(SpectrumDataTest, ATruncatedRecordFails) {
    CSpectrumData d;
    CAudioVizDataSpectrum r;
    makeRecord(r, {1.0, 1.0, 1.0});
    d.fromVizData(r, CString("Main"), CString("L+R"), true);
    const ByteVec full = save(d);
    // The cuts fall inside the version, just before the time, inside the level floor and one byte
    // before the end. The last two leave all codes intact: the extended form ends with 4 + 8 + 8 =
    // 20 bytes, and a marked record without all of them must not pass as the older form.
    for (size_t cut : {size_t(3), size_t(20), full.size() - 12, full.size() - 1}) {
        CSpectrumData back;
        EXPECT_NE(load(back, ByteVec(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut))), "") << cut;
    }
}
