// Colours, CIELAB conversion, colour ramps and their stream form.
#include "Other/CColor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Core/StreamTestUtil.h"
#include "support/ErrorText.h"

using qel::CColor;
using qel::CColorRamp;
using qel_test::Bytes;
using qel_test::CRecordingOutput;

namespace {

// Channel values must lie in 0..255, because rampBytes narrows them to single bytes.
struct Rgb {
    int r, g, b;
};

// Entry i occupies four bytes from offset i * 4: red, green, blue and an alpha that must be 255,
// so entry 128 starts at byte 512. The ASSERT leaves only this helper when the block is null; the
// calling test carries on, so a test that reads entries itself needs its own guard.
void expectEntry(const CColorRamp& ramp, int index, Rgb want) {
    ASSERT_NE(ramp.entries, nullptr);
    const uint8_t* e = ramp.entries + index * 4;
    EXPECT_EQ(e[0], want.r) << "entry " << index;
    EXPECT_EQ(e[1], want.g) << "entry " << index;
    EXPECT_EQ(e[2], want.b) << "entry " << index;
    EXPECT_EQ(e[3], 255) << "entry " << index;
}

// The stream form of a ramp: opacity, then the red, green and blue planes.
Bytes rampBytes(double opacity, const std::vector<Rgb>& entries) {
    // Eight bytes of opacity and three planes of 256 bytes make 776 bytes in all. The double is
    // copied as it lies in memory, so the expected bytes follow the byte order of the machine
    // running the test.
    Bytes out(8 + 768);
    std::memcpy(out.data(), &opacity, 8);
    // Entry i lands at offsets 8 + i, 264 + i and 520 + i. The loop reads 256 elements whatever
    // the vector holds, so callers must pass at least that many.
    for (int i = 0; i < 256; ++i) {
        out[8 + i] = static_cast<uint8_t>(entries[i].r);
        out[8 + 256 + i] = static_cast<uint8_t>(entries[i].g);
        out[8 + 512 + i] = static_cast<uint8_t>(entries[i].b);
    }
    return out;
}

std::vector<Rgb> patternEntries() {
    std::vector<Rgb> v(256);
    // Each channel runs through the table in its own way, so swapped planes or shifted indices
    // show up. Entry 100, for example, is {100, 155, 188}, as 700 & 255 is 188.
    for (int i = 0; i < 256; ++i) v[i] = {i, 255 - i, (i * 7) & 255};
    return v;
}

}  // namespace

TEST(CColorTest, SetHueFollowsTheSixSectors) {
    struct Case {
        double hue;
        double r, g, b;
    };
    // A sector is 1/6 wide, so 1/12 lies halfway from red to yellow and gives green 0.5. Hues
    // outside 0..1 are limited to the ends and do not wrap: wrapped, both -0.3 and 1.7 would
    // become 0.7, a blue, yet red is expected.
    const Case cases[] = {
        {0.0, 1, 0, 0},        {1.0 / 6, 1, 1, 0},     {0.5, 0, 1, 1},        {1.0, 1, 0, 0},
        {1.0 / 12, 1, 0.5, 0}, {0.25, 0.5, 1, 0},      {5.0 / 12, 0, 1, 0.5}, {7.0 / 12, 0, 0.5, 1},
        {0.75, 0.5, 0, 1},     {11.0 / 12, 1, 0, 0.5}, {-0.3, 1, 0, 0},       {1.7, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CColor color;
        color.setHue(c.hue);
        EXPECT_NEAR(color.red, c.r, 1e-9) << "hue " << c.hue;
        EXPECT_NEAR(color.green, c.g, 1e-9) << "hue " << c.hue;
        EXPECT_NEAR(color.blue, c.b, 1e-9) << "hue " << c.hue;
    }
}

TEST(CColorTest, ToLabMatchesHandComputedValues) {
    // bb is the expected b*, since b already names the blue input. The tolerance is set per row
    // because the chromatic and grey values are rounded, while black has to come out as zero
    // almost exactly.
    struct Case {
        double r, g, b;
        double l, a, bb;
        double tol;
    };
    const Case cases[] = {
        {255, 255, 255, 100.0, 0.0, 0.0, 0.02},
        {255, 0, 0, 53.24, 80.09, 67.20, 0.05},
        {128, 128, 128, 53.585, 0.0, 0.0, 0.02},
        {0, 0, 0, 0.0, 0.0, 0.0, 1e-9},
    };
    for (const Case& c : cases) {
        double l, a, b;
        CColor::toLab(c.r, c.g, c.b, l, a, b);
        EXPECT_NEAR(l, c.l, c.tol) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(a, c.a, c.tol) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(b, c.bb, c.tol) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(CColorTest, FromLabInvertsToLab) {
    const Rgb colours[] = {{255, 255, 255}, {255, 0, 0}, {128, 128, 128}, {200, 100, 50}, {3, 250, 90}};
    for (const Rgb& c : colours) {
        double l, a, b, r, g, bl;
        CColor::toLab(c.r, c.g, c.b, l, a, b);
        CColor::fromLab(l, a, b, r, g, bl);
        // Half a step on the 0..255 scale is the largest error that rounding to a whole channel
        // value can still absorb.
        EXPECT_NEAR(r, c.r, 0.5) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(g, c.g, 0.5) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(bl, c.b, 0.5) << c.r << "," << c.g << "," << c.b;
    }
    // Not clamped: a strongly saturated Lab colour leaves the 0..255 range.
    double r, g, b;
    CColor::fromLab(50.0, 0.0, -120.0, r, g, b);
    EXPECT_GT(b, 255.0);
    EXPECT_LT(g, 255.0);
}

TEST(CColorTest, BuildRampFromBlackToTheColour) {
    CColorRamp ramp;
    // A value other than 1.0 is set first, so the check below proves that buildRamp resets the
    // opacity.
    ramp.opacity = 0.25;
    CColor::buildRamp(ramp, 255, 0, 0);
    EXPECT_EQ(ramp.version, 1);
    EXPECT_EQ(ramp.opacity, 1.0);
    expectEntry(ramp, 0, {0, 0, 0});
    expectEntry(ramp, 128, {128, 0, 0});
    expectEntry(ramp, 255, {255, 0, 0});

    // Rebuilding reuses the pooled block and raises the version.
    const uint8_t* block = ramp.entries;
    CColor::buildRamp(ramp, 10, 100, 200);
    EXPECT_EQ(ramp.version, 2);
    EXPECT_EQ(ramp.entries, block);
    expectEntry(ramp, 0, {0, 0, 0});
    // Entry i is the colour scaled by i / 255. Entry 51 is exactly one fifth, so {10, 100, 200}
    // becomes {2, 20, 40}; entry 128 gives 5.02, 50.2 and 100.4, stored as 5, 50 and 100.
    expectEntry(ramp, 51, {2, 20, 40});
    expectEntry(ramp, 128, {5, 50, 100});
    expectEntry(ramp, 255, {10, 100, 200});
}

TEST(CColorTest, RampEntriesComeFromThePools) {
    CColorRamp ramp;
    EXPECT_EQ(ramp.entries, nullptr);
    CColor::buildRamp(ramp, 1, 2, 3);
    ASSERT_NE(ramp.entries, nullptr);
    // A class below kMemPoolCount marks a pooled block. The capacity may exceed the 1024 bytes
    // that 256 entries of four bytes need, hence the lower bound only.
    EXPECT_LT(qel::memBlockClass(ramp.entries), qel::kMemPoolCount);
    EXPECT_GE(qel::memBlockCapacity(ramp.entries), 1024u);
}

TEST(CColorTest, AdjustTableNeutralContrastEndsAtTheColour) {
    CColorRamp ramp;
    CColor::buildAdjustTable(ramp, 69, 69, 69, 0.5, 1.0, 0.0);
    EXPECT_EQ(ramp.version, 1);
    EXPECT_EQ(ramp.opacity, 1.0);
    expectEntry(ramp, 255, {69, 69, 69});
    // The table starts with a flat stretch: entries 1 to 8 equal entry 0, and entry 9 is the first
    // to differ. For this grey the value steps from 3 to 4 there.
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(std::memcmp(ramp.entries, ramp.entries + i * 4, 4), 0) << "entry " << i;
    }
    EXPECT_NE(std::memcmp(ramp.entries, ramp.entries + 9 * 4, 4), 0);
}

TEST(CColorTest, AdjustTableValues) {
    // Expected entries computed separately from the CIELAB formulas.
    struct Case {
        Rgb colour;
        double contrast, brightness;
        int index;
        Rgb want;
    };
    // Scaling happens in lightness and not in the channels: grey 69 at entry 128 gives 37, where
    // plain scaling by 128 / 255 would give about 35. The low end of a coloured table is not black
    // either, as {200, 100, 50} starts at {61, 0, 0}. For black with brightness 100, entry 255
    // reaches L* 100, which is white.
    const Case cases[] = {
        {{69, 69, 69}, 0.5, 0.0, 0, {3, 3, 3}},
        {{69, 69, 69}, 0.5, 0.0, 9, {4, 4, 4}},
        {{69, 69, 69}, 0.5, 0.0, 64, {22, 22, 22}},
        {{69, 69, 69}, 0.5, 0.0, 128, {37, 37, 37}},
        {{200, 100, 50}, 0.5, 0.0, 0, {61, 0, 0}},
        {{200, 100, 50}, 0.5, 0.0, 128, {120, 33, 0}},
        {{200, 100, 50}, 0.5, 0.0, 200, {165, 71, 22}},
        {{200, 100, 50}, 0.5, 0.0, 255, {200, 100, 50}},
        // Contrast 0: exponent 4.
        {{200, 100, 50}, 0.0, 0.0, 0, {60, 0, 0}},
        {{200, 100, 50}, 0.0, 0.0, 128, {64, 0, 0}},
        {{200, 100, 50}, 0.0, 0.0, 200, {102, 14, 0}},
        // Contrast 1: exponent 0, every entry is the colour.
        {{200, 100, 50}, 1.0, 0.0, 0, {200, 100, 50}},
        {{200, 100, 50}, 1.0, 0.0, 64, {200, 100, 50}},
        // Brightness adds to L*; results are clamped.
        {{0, 0, 0}, 0.5, 100.0, 0, {11, 11, 11}},
        {{0, 0, 0}, 0.5, 100.0, 128, {119, 119, 119}},
        {{0, 0, 0}, 0.5, 100.0, 255, {255, 255, 255}},
        {{200, 100, 50}, 0.5, 10.0, 128, {135, 46, 0}},
        {{200, 100, 50}, 0.5, 10.0, 255, {231, 126, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("contrast " + std::to_string(c.contrast) + " brightness " + std::to_string(c.brightness));
        // A new ramp for each case keeps entries and opacity of the previous case from satisfying
        // the checks.
        CColorRamp ramp;
        CColor::buildAdjustTable(ramp, c.colour.r, c.colour.g, c.colour.b, c.contrast, 0.75, c.brightness);
        EXPECT_EQ(ramp.opacity, 0.75);
        expectEntry(ramp, c.index, c.want);
    }
}

TEST(CColorTest, SaveWritesOpacityThenChannelPlanes) {
    CColorRamp ramp;
    CColor::buildRamp(ramp, 255, 128, 2);
    // This has to follow buildRamp, which would set the opacity back to 1.0.
    ramp.opacity = 0.625;
    CRecordingOutput out;
    ASSERT_EQ(qeltest::takeMessage(CColor::save(ramp, out)), "");
    std::vector<Rgb> entries(256);
    // The expected planes are taken from the ramp itself, so the whole-stream comparison proves
    // only the layout. The three literal checks after it pin the channel order through the last
    // entry, which is the full colour.
    for (int i = 0; i < 256; ++i) entries[i] = {ramp.entries[i * 4], ramp.entries[i * 4 + 1], ramp.entries[i * 4 + 2]};
    EXPECT_EQ(out.bytes, rampBytes(0.625, entries));
    EXPECT_EQ(out.bytes[8 + 255], 255);
    EXPECT_EQ(out.bytes[8 + 256 + 255], 128);
    EXPECT_EQ(out.bytes[8 + 512 + 255], 2);

    // Without entries the ramp is written as white.
    CColorRamp empty;
    CRecordingOutput outEmpty;
    ASSERT_EQ(qeltest::takeMessage(CColor::save(empty, outEmpty)), "");
    EXPECT_EQ(outEmpty.bytes, rampBytes(1.0, std::vector<Rgb>(256, Rgb{255, 255, 255})));
}

TEST(CColorTest, SaveLoadRoundTrip) {
    CColorRamp source;
    CColor::buildAdjustTable(source, 200, 100, 50, 0.3, 0.4, 5.0);
    CRecordingOutput out;
    ASSERT_EQ(qeltest::takeMessage(CColor::save(source, out)), "");

    CColorRamp loaded;
    // load must leave the version alone, unlike the build methods, which raise it. Code that
    // watches the version therefore gets no sign of a load from load itself.
    loaded.version = 7;
    qel::CMemoryReader in(out.bytes.data(), static_cast<int32_t>(out.bytes.size()));
    ASSERT_EQ(qeltest::takeMessage(CColor::load(loaded, in)), "");
    EXPECT_EQ(loaded.opacity, 0.4);
    EXPECT_EQ(loaded.version, 7);
    ASSERT_NE(loaded.entries, nullptr);
    // The comparison includes the alpha bytes, which the stream does not carry and load has to
    // supply.
    EXPECT_EQ(std::memcmp(loaded.entries, source.entries, CColorRamp::kEntryBytes), 0);
}

TEST(CColorTest, LoadFillsAlphaAndKeepsTheBlock) {
    const std::vector<Rgb> entries = patternEntries();
    const Bytes bytes = rampBytes(0.5, entries);
    CColorRamp ramp;
    // Building first gives load an existing block to reuse and puts the version at 1.
    CColor::buildRamp(ramp, 1, 1, 1);
    const uint8_t* block = ramp.entries;
    qel::CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(qeltest::takeMessage(CColor::load(ramp, in)), "");
    EXPECT_EQ(ramp.entries, block);
    EXPECT_EQ(ramp.version, 1);
    for (int i : {0, 1, 100, 255}) expectEntry(ramp, i, entries[i]);
}

TEST(CColorTest, TruncatedLoadKeepsOldEntries) {
    // Stream length, and whether the opacity was read before the failure.
    struct Case {
        size_t length;
        bool opacityRead;
    };
    // The lengths cut the stream before and inside the opacity, right after it, 44 bytes into the
    // green plane, and one byte short of the end. The opacity is stored as soon as it is read, so
    // a failed load can pair a new opacity with the old entries; the entries may change only once
    // all three planes have arrived.
    const Case cases[] = {{0, false}, {5, false}, {8, true}, {8 + 300, true}, {8 + 767, true}};
    const Bytes full = rampBytes(0.125, patternEntries());
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        CColorRamp ramp;
        CColor::buildRamp(ramp, 255, 0, 0);
        // This must be a copy, since load could write into the very block that ramp.entries points
        // to.
        Bytes before(ramp.entries, ramp.entries + CColorRamp::kEntryBytes);

        qel::CMemoryReader in(full.data(), static_cast<int32_t>(c.length));
        const std::string all = qeltest::takeAll(CColor::load(ramp, in));
        EXPECT_NE(all.find("Premature end"), std::string::npos) << all;
        EXPECT_NE(all.find("Sources/Other/CColor.cpp( "), std::string::npos) << all;
        EXPECT_EQ(ramp.opacity, c.opacityRead ? 0.125 : 1.0);
        EXPECT_EQ(Bytes(ramp.entries, ramp.entries + CColorRamp::kEntryBytes), before);
        EXPECT_EQ(ramp.version, 1);
    }

    // A ramp that had no entries still has none.
    CColorRamp empty;
    // Eight bytes hold just the opacity, so reading fails at the first plane and the ramp must not
    // be left with an unfilled block.
    qel::CMemoryReader in(full.data(), 8);
    EXPECT_NE(qeltest::takeMessage(CColor::load(empty, in)), "");
    EXPECT_EQ(empty.entries, nullptr);
    EXPECT_EQ(empty.opacity, 0.125);
}

TEST(CColorTest, SaveReportsWriteFailures) {
    CColorRamp ramp;
    CColor::buildRamp(ramp, 9, 9, 9);
    // The two rounds fail different writes, counted from 0, so save has to pass on the error of a
    // later write as well as that of the first.
    for (int failAt : {0, 1}) {
        SCOPED_TRACE("failing write " + std::to_string(failAt));
        CRecordingOutput out(failAt);
        const std::string all = qeltest::takeAll(CColor::save(ramp, out));
        EXPECT_NE(all.find("Target failed."), std::string::npos) << all;
        EXPECT_NE(all.find("Sources/Other/CColor.cpp( "), std::string::npos) << all;
    }
}
