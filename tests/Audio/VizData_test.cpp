// Analysis records: framed sizes, the byte layout, round trips of every kind,
// inline and pooled arrays, scope grids, skipped kinds, copies, references,
// and the refusal of bodies whose counts or grids do not fit.
#include "Audio/CAudioVizData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using namespace qeltest;

namespace {

// Little-endian bytes written by hand.
struct VizBytes {
    std::vector<uint8_t> b;
    // The value's own bytes are copied as they lie in memory, so the result is little-endian where
    // the host is. T decides how many bytes go out, which is why most callers use i32 and f64 and
    // do not leave the width to the literal's type.
    template <class T>
    VizBytes& put(T v) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    VizBytes& i32(int32_t v) { return put(v); }
    VizBytes& f64(double v) { return put(v); }
    // Adds 24 bytes, 4 + 4 + 4 + 8 + 4, with no padding before the double. The body lengths below
    // count from this figure.
    VizBytes& common(int32_t channel, int32_t group, int32_t stack, double time, int32_t slot) {
        return i32(channel).i32(group).i32(stack).f64(time).i32(slot);
    }
    VizBytes& append(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// Returns the whole frame: kind in bytes 0 to 3, body length in bytes 4 to 7, then the body. An
// empty message means the write succeeded. The check is an EXPECT because a gtest ASSERT cannot be
// used in a function that returns a value.
std::vector<uint8_t> framed(const CAudioVizData& r) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeMessage(r.writeFramed(out)), "");
    std::vector<uint8_t> v(static_cast<size_t>(out.getSize()));
    out.copyTo(v.data());
    return v;
}

// Copies the bytes out because the offset need not be aligned. There is no bounds check, so the
// caller must know that at + 4 lies within the vector.
int32_t int32At(const std::vector<uint8_t>& v, size_t at) {
    int32_t x = 0;
    std::memcpy(&x, v.data() + at, 4);
    return x;
}

// Owns the loaded record, so it is also deleted when an ASSERT leaves the test early. One slot may
// serve several loads, since load deletes the record it replaces. Do not copy a Loaded: both
// copies would delete the same record.
struct Loaded {
    CAudioVizData* record = nullptr;
    ~Loaded() { delete record; }
};

std::string loadFrom(CMemoryReader& in, Loaded& slot) { return takeMessage(CAudioVizData::load(in, slot.record)); }

// Each field gets a different value, so two fields swapped on the way out or in would show.
void setCommon(CAudioVizData& r) {
    r.channel = 1;
    r.group = 5;
    r.stackIndex = 3;
    r.time = 12.5;
    r.exportSlot = 7;
}

// A meter whose deletion is counted.
struct CountedMeter : CAudioVizDataMeter {
    // The tests compare this with a count taken earlier and not with zero, so they don't depend on
    // what other tests left alive.
    static std::atomic<int> live;
    CountedMeter() { ++live; }
    ~CountedMeter() override { --live; }
};
std::atomic<int> CountedMeter::live{0};

}  // namespace

TEST(VizRecord, FramedMeterIs48BytesInTheDocumentedLayout) {
    CAudioVizDataMeter m;
    m.channel = -1;
    m.group = 2;
    m.stackIndex = 4;
    m.time = 1.25;
    m.exportSlot = -1;
    m.primaryValue = 0.5;
    m.secondaryValue = -0.75;

    // The length field holds 40, the 24 common bytes plus two doubles. It leaves out the 8 bytes
    // of kind and length, hence 48 in all.
    const std::vector<uint8_t> want = VizBytes().i32(0).i32(40).common(-1, 2, 4, 1.25, -1).f64(0.5).f64(-0.75).b;
    const std::vector<uint8_t> got = framed(m);
    ASSERT_EQ(got.size(), 48u);
    EXPECT_EQ(got, want);
}

TEST(VizRecord, SpectrumOfBlock2048HasBody8256) {
    CAudioVizDataSpectrum s;
    s.blockSize = 2048;
    ASSERT_TRUE(s.values.setCount(s.blockSize / 2 + 1));
    const std::vector<uint8_t> got = framed(s);
    EXPECT_EQ(int32At(got, 0), 3);
    // The fixed part of a spectrum body is 56 bytes: 24 common, 4 for the count and 28 after the
    // values. With 1025 values of 8 bytes that makes 56 + 8200 = 8256.
    EXPECT_EQ(int32At(got, 4), 8256);
    // The value count comes straight after the 8 header bytes and the 24 common ones.
    EXPECT_EQ(int32At(got, 8 + 24), 1025);
    EXPECT_EQ(got.size(), 8u + 8256u);
}

TEST(VizRecord, EveryKindReadsBackWhatWasWritten) {
    CAudioVizDataMeter meter;
    setCommon(meter);
    meter.primaryValue = 0.125;
    meter.secondaryValue = 0.875;

    CAudioVizDataInfo info;
    setCommon(info);
    info.text = "Peak \xe9";  // Latin-1 text goes out as UTF-8
    info.value = -42;

    CAudioVizDataSpectrum spectrum;
    setCommon(spectrum);
    ASSERT_TRUE(spectrum.values.setCount(33));
    for (int32_t i = 0; i < 33; ++i) spectrum.values[i] = i * 0.5 - 3.0;
    spectrum.sampleRate = 48000.0;
    spectrum.blockSize = 64;
    spectrum.spectrumType = 4;
    spectrum.typeTime = 2.5;
    spectrum.window = 2;

    CAudioVizDataVScope scope;
    setCommon(scope);
    ASSERT_TRUE(scope.gridSizes.setCount(2));
    scope.gridSizes[0] = 3;
    scope.gridSizes[1] = 4;
    ASSERT_TRUE(scope.layoutGrids(true));
    // Each cell gets its own value with both the top and the bottom byte in use, so a shifted cell
    // or a lost byte shows up.
    for (int32_t i = 0; i < scope.cells.count; ++i) scope.cells[i] = 0x01000000u * i + 7;

    struct Case {
        const CAudioVizData* record;
        int32_t bodyLength;
    };
    // Info has 24 common bytes, a 4-byte text length, 7 bytes of text (the last letter takes two
    // in UTF-8) and a 4-byte value. The scope has 24 common bytes and two 4-byte counts, then 3 *
    // 3 + 4 * 4 = 25 cells and two grid sizes.
    const Case cases[] = {
        {&meter, 40}, {&info, 24 + 4 + 7 + 4}, {&spectrum, 56 + 8 * 33}, {&scope, 32 + 4 * 25 + 4 * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record->kind);
        const std::vector<uint8_t> bytes = framed(*c.record);
        EXPECT_EQ(int32At(bytes, 0), c.record->kind);
        EXPECT_EQ(int32At(bytes, 4), c.bodyLength);
        CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
        Loaded back;
        ASSERT_EQ(loadFrom(in, back), "");
        ASSERT_NE(back.record, nullptr);
        EXPECT_EQ(back.record->kind, c.record->kind);
        EXPECT_EQ(back.record->channel, 1);
        EXPECT_EQ(back.record->group, 5);
        EXPECT_EQ(back.record->stackIndex, 3);
        EXPECT_EQ(back.record->time, 12.5);
        EXPECT_EQ(back.record->exportSlot, 7);
        // A loaded record starts with one reference, the caller's.
        EXPECT_EQ(back.record->refCount, 1);
        // Same kind, same fields: the copy writes the same bytes.
        EXPECT_EQ(framed(*back.record), bytes);
    }

    const std::vector<uint8_t> infoBytes = framed(info);
    CMemoryReader infoIn(infoBytes.data(), static_cast<int32_t>(infoBytes.size()));
    Loaded backInfo;
    ASSERT_EQ(loadFrom(infoIn, backInfo), "");
    // Comparing bytes would miss a mistake that writing and reading share, so the fields are also
    // checked by value. The cast shows that the right class was made, which the kind number alone
    // does not.
    auto* i = dynamic_cast<CAudioVizDataInfo*>(backInfo.record);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(utf8(i->text), "Peak \xc3\xa9");
    EXPECT_EQ(i->value, -42);

    const std::vector<uint8_t> scopeBytes = framed(scope);
    CMemoryReader scopeIn(scopeBytes.data(), static_cast<int32_t>(scopeBytes.size()));
    Loaded backScope;
    ASSERT_EQ(loadFrom(scopeIn, backScope), "");
    auto* v = dynamic_cast<CAudioVizDataVScope*>(backScope.record);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->grids.count, 2);
    EXPECT_EQ(v->grids[0], v->cells.data);
    // Grid 0 is 3 by 3 and takes cells 0 to 8, so grid 1 starts at cell 9. The pointers must lead
    // into the loaded record's own cells.
    EXPECT_EQ(v->grids[1], v->cells.data + 9);
    EXPECT_EQ(v->grids[1][0], 0x01000000u * 9 + 7);
}

TEST(VizRecord, SpectrumKeepsEightValuesInlineAndNineInABlock) {
    // Both sides of the inline limit: 8 values still fit in the record, 9 need a block of their
    // own.
    for (int32_t count : {8, 9}) {
        SCOPED_TRACE(count);
        CAudioVizDataSpectrum s;
        ASSERT_TRUE(s.values.setCount(count));
        // Most of these fractions are rounded, yet the exact comparison below holds because the
        // doubles travel as raw bytes.
        for (int32_t i = 0; i < count; ++i) s.values[i] = 1.0 / (i + 1);
        const std::vector<uint8_t> bytes = framed(s);
        CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
        Loaded back;
        ASSERT_EQ(loadFrom(in, back), "");
        auto* b = dynamic_cast<CAudioVizDataSpectrum*>(back.record);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->values.isInline(), count <= CAudioVizDataSpectrum::kInlineValues);
        ASSERT_EQ(b->values.count, count);
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(b->values[i], 1.0 / (i + 1));
    }
}

TEST(VizRecord, ScopeGridsTwoAndThreeMake13CellsWithGridOneAtCellFour) {
    CAudioVizDataVScope s;
    ASSERT_TRUE(s.gridSizes.setCount(2));
    s.gridSizes[0] = 2;
    s.gridSizes[1] = 3;
    // With reset, the cell count becomes the sum of the squared sizes, 2 * 2 + 3 * 3 = 13, and the
    // cells are zeroed. Grid 1 follows the four cells of grid 0.
    ASSERT_TRUE(s.layoutGrids(true));
    EXPECT_EQ(s.cells.count, 13);
    EXPECT_TRUE(s.cells.isInline());  // 13 of 16 inline cells
    ASSERT_EQ(s.grids.count, 2);
    EXPECT_EQ(s.grids[0] - s.cells.data, 0);
    EXPECT_EQ(s.grids[1] - s.cells.data, 4);
    for (int32_t i = 0; i < 13; ++i) EXPECT_EQ(s.cells[i], 0u);

    // Without reset the sizes must match the cells held.
    s.gridSizes[1] = 4;
    // The sizes now ask for 4 + 16 = 20 cells while 13 are held. The refusal also clears the grid
    // pointers, so none is left from the earlier layout.
    EXPECT_FALSE(s.layoutGrids(false));
    EXPECT_EQ(s.grids[1], nullptr);
}

TEST(VizRecord, KindsItDoesNotCreateAreSkippedByTheirLength) {
    CAudioVizDataMeter next;
    next.primaryValue = 3.0;
    next.group = 6;
    const std::vector<uint8_t> meterBytes = framed(next);

    for (int32_t kind : {2, 5, -1}) {
        SCOPED_TRACE(kind);
        // A body of 24 common bytes and 13 more that no reader knows.
        VizBytes stream;
        stream.i32(kind).i32(37).common(9, 9, 9, 9.0, 9);
        for (int i = 0; i < 13; ++i) stream.put<uint8_t>(0xEE);
        stream.append(meterBytes);
        CMemoryReader in(stream.b.data(), static_cast<int32_t>(stream.b.size()));

        Loaded slot;
        slot.record = new CountedMeter();
        // Taken after the old record was made, so it counts that record, and one less means it was
        // deleted.
        const int before = CountedMeter::live;
        ASSERT_EQ(loadFrom(in, slot), "");
        // A skipped kind is a success with a null record, so callers must test the pointer as well
        // as the error.
        EXPECT_EQ(slot.record, nullptr);
        EXPECT_EQ(CountedMeter::live, before - 1);  // the old record was deleted
        int64_t pos = 0;
        ASSERT_EQ(takeMessage(in.getPosition(pos)), "");
        // The reader stands at the start of the next frame, which the second load below relies on.
        EXPECT_EQ(pos, 8 + 37);

        ASSERT_EQ(loadFrom(in, slot), "");
        auto* m = dynamic_cast<CAudioVizDataMeter*>(slot.record);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->primaryValue, 3.0);
        EXPECT_EQ(m->group, 6);
    }
}

TEST(VizRecord, UnreadBytesOfAKnownBodyAreSkippedToTheNextFrame) {
    CAudioVizDataMeter m;
    m.primaryValue = 2.0;
    VizBytes stream;
    // Length 48 is 8 more than a meter needs; the 99.0 is the surplus.
    stream.i32(0).i32(48).common(0, 0, 0, 0.0, -1).f64(1.0).f64(1.5).f64(99.0);
    stream.append(framed(m));
    CMemoryReader in(stream.b.data(), static_cast<int32_t>(stream.b.size()));
    Loaded slot;
    ASSERT_EQ(loadFrom(in, slot), "");
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(slot.record)->secondaryValue, 1.5);
    // This works only if the first load moved on to the end of the frame. Otherwise the bytes of
    // 99.0 would be taken for the next kind and length.
    ASSERT_EQ(loadFrom(in, slot), "");
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(slot.record)->primaryValue, 2.0);
}

TEST(VizRecord, CloneIsADeepIndependentCopy) {
    CAudioVizDataSpectrum s;
    setCommon(s);
    // Differs from 1 so that the check below can tell a fresh count from a copied one.
    s.refCount = 3;
    ASSERT_TRUE(s.values.setCount(12));
    for (int32_t i = 0; i < 12; ++i) s.values[i] = i;
    s.blockSize = 22;
    s.window = 1;
    // The copies take blocks that are free already, as the main side keeps them.
    ASSERT_TRUE(memCacheReserve(CAudioVizData::kRecordBlock, 3));
    // Twelve values exceed the 8 inline ones, so the spectrum copy needs one block of 96 bytes.
    // The three records reserved above are for the three clones in this test; the scope's five
    // cells fit inline.
    ASSERT_TRUE(memPoolReserve(sizeof(double) * 12, 1));

    CAudioVizData* c = CAudioVizData::clone(s);
    ASSERT_NE(c, nullptr);
    auto* cs = dynamic_cast<CAudioVizDataSpectrum*>(c);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->refCount, 1);
    EXPECT_EQ(cs->next, nullptr);
    EXPECT_EQ(framed(*cs), framed(s));
    EXPECT_NE(cs->values.data, s.values.data);
    // Writing to the copy and reading the source shows that they share no storage.
    cs->values[5] = -1.0;
    EXPECT_EQ(s.values[5], 5.0);
    delete c;

    // A scope copy points its grids into its own cells.
    CAudioVizDataVScope v;
    ASSERT_TRUE(v.gridSizes.setCount(2));
    v.gridSizes[0] = 1;
    v.gridSizes[1] = 2;
    ASSERT_TRUE(v.layoutGrids(true));
    CAudioVizData* vc = CAudioVizData::clone(v);
    auto* vcs = dynamic_cast<CAudioVizDataVScope*>(vc);
    ASSERT_NE(vcs, nullptr);
    EXPECT_EQ(vcs->grids[1], vcs->cells.data + 1);
    delete vc;

    // The common-fields kind copies as such.
    CAudioVizData plain;
    setCommon(plain);
    CAudioVizData* pc = CAudioVizData::clone(plain);
    EXPECT_EQ(pc->kind, CAudioVizData::kCommon);
    EXPECT_EQ(framed(*pc), framed(plain));
    delete pc;
}

TEST(VizRecord, ReleaseDeletesAtTheLastReference) {
    const int before = CountedMeter::live;
    auto* r = new CountedMeter();
    r->addRef();
    ASSERT_EQ(r->refCount, 2);
    CAudioVizData::release(r);
    EXPECT_EQ(CountedMeter::live, before + 1);
    // The record may still be read here, because the first release only lowered the count from 2
    // to 1.
    EXPECT_EQ(r->refCount, 1);
    CAudioVizData::release(r);
    EXPECT_EQ(CountedMeter::live, before);
    // Null is accepted and does nothing.
    CAudioVizData::release(nullptr);
}

// Bodies that do not fit their frame, or scope grids that do not fit their
// cells, are refused and leave the caller's record in place.
TEST(VizRecord, MalformedBodiesAreRefused) {
    // The 28 bytes that follow the values: 8 + 4 + 4 + 8 + 4.
    const auto spectrumTail = [](VizBytes& b) { b.f64(44100.0).i32(64).i32(0).f64(1.0).i32(0); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // part of the message
    };
    std::vector<Case> cases;
    {
        // Count 1000 in a body that holds two values (the stream holds them all).
        VizBytes b;
        b.i32(3).i32(56 + 16).common(0, 0, 0, 0, -1).i32(1000);
        // All 1000 values are there, so running out of stream cannot be the cause of the refusal;
        // only the frame's length can.
        for (int i = 0; i < 1000; ++i) b.f64(0.0);
        spectrumTail(b);
        cases.push_back({"spectrum count beyond body", b.b, "does not fit"});
    }
    {
        // Count 3 where the frame's length allows 2; the stream holds a third.
        VizBytes b;
        b.i32(3).i32(56 + 16).common(0, 0, 0, 0, -1).i32(3).f64(1).f64(2).f64(3);
        spectrumTail(b);
        cases.push_back({"spectrum count one beyond length", b.b, "does not fit"});
    }
    {
        VizBytes b;
        // The sign needs a check of its own: 56 + 8 * -1 = 48 would pass a plain comparison with
        // the length of 56.
        b.i32(3).i32(56).common(0, 0, 0, 0, -1).i32(-1);
        spectrumTail(b);
        cases.push_back({"negative value count", b.b, "does not fit"});
    }
    {
        VizBytes b;
        b.i32(4).i32(32 + 4).common(0, 0, 0, 0, -1).i32(0x10000000).i32(0).i32(0);
        cases.push_back({"cell count beyond body", b.b, "does not fit"});
    }
    {
        VizBytes b;
        // Four bytes for each of 0x7fffffff sizes wraps to -4 in 32 bits, so a check that
        // multiplies in that width would let this count through.
        b.i32(4).i32(32).common(0, 0, 0, 0, -1).i32(0).i32(0x7fffffff);
        cases.push_back({"grid count beyond body", b.b, "does not fit"});
    }
    {
        VizBytes b;
        // Counts and length agree here, 32 + 52 + 8 bytes. Only the sizes are wrong: 2 * 2 + 2 * 2
        // = 8 cells against the 13 given.
        b.i32(4).i32(32 + 4 * 13 + 8).common(0, 0, 0, 0, -1).i32(13);
        for (int i = 0; i < 13; ++i) b.i32(i);
        b.i32(2).i32(2).i32(2);
        cases.push_back({"grid sizes short of the cells", b.b, "Grid sizes"});
    }
    {
        VizBytes b;
        // -1 squared is 1, which equals the cell count, so comparing the sums alone would not
        // catch the negative size.
        b.i32(4).i32(32 + 4 + 4).common(0, 0, 0, 0, -1).i32(1).i32(5).i32(1).i32(-1);
        cases.push_back({"negative grid size", b.b, "Grid sizes"});
    }
    {
        // 65536 squared wraps to 0 in 32 bits.
        VizBytes b;
        // The wrapped result would match the cell count of 0, so the sum must not be trusted in 32
        // bits.
        b.i32(4).i32(32 + 4).common(0, 0, 0, 0, -1).i32(0).i32(1).i32(65536);
        cases.push_back({"oversized grid size", b.b, "Grid sizes"});
    }
    {
        VizBytes b;
        b.i32(0).i32(-8).common(0, 0, 0, 0, -1).f64(0).f64(0);
        cases.push_back({"negative length", b.b, "Invalid record body length -8"});
    }
    {
        VizBytes b;
        // The length is checked for skipped kinds too, before it is used to move the reader.
        b.i32(5).i32(-1);
        cases.push_back({"negative length of a skipped kind", b.b, "Invalid record body length -1"});
    }
    {
        VizBytes b;
        // Length 32 leaves room for one double after the common fields. The second is in the
        // stream but lies outside the frame, and a body must not read past its own length.
        b.i32(0).i32(32).common(0, 0, 0, 0, -1).f64(1).f64(2);
        cases.push_back({"meter fields beyond length", b.b, "Record body too short"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        Loaded slot;
        auto* keep = new CAudioVizDataMeter();
        slot.record = keep;
        const std::string message = loadFrom(in, slot);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The very same object must still be there, not just an equal one. The slot then deletes
        // it at the end of each round.
        EXPECT_EQ(slot.record, keep);
    }
}

TEST(VizRecord, ShortStreamFailsWithTheReadersMessage) {
    CAudioVizDataMeter m;
    std::vector<uint8_t> bytes = framed(m);
    // The header still promises 40 body bytes, but only 39 follow.
    bytes.resize(bytes.size() - 1);
    CMemoryReader in(bytes.data(), static_cast<int32_t>(bytes.size()));
    Loaded slot;
    EXPECT_NE(loadFrom(in, slot).find("Premature end of memory resource"), std::string::npos);
    // The slot was empty before the load and stays so; no half-read record is handed out.
    EXPECT_EQ(slot.record, nullptr);

    // A skip can run out of data as well: the length says 10 and only 4 bytes follow.
    const std::vector<uint8_t> skipped = VizBytes().i32(2).i32(10).i32(0).b;
    CMemoryReader skipIn(skipped.data(), static_cast<int32_t>(skipped.size()));
    EXPECT_NE(loadFrom(skipIn, slot).find("Premature end of memory resource"), std::string::npos);
}
