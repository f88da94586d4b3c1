/*
 * Checks how a brush draws an antialiased disc for every sub-pixel position, how brushes are
 * cached by width, and how they are saved and loaded. The tests render a brush, cut single stamps
 * out of its image with a helper and compare them with fixed values or with symmetry and area. The
 * stream tests put a marker int before and after the saved brush, then load it through a copying
 * reader and through one that lets the brush use the buffer directly. Failed saves and loads must
 * also name the brush source in their error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/StreamTestUtil.h"
#include "Other/CBrush.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel_test;
using qeltest::takeAll;

namespace {

// The size x size stamp of sub-position (fx, fy), row by row.
std::vector<int> stamp(const CBrush& b, int fx, int fy) {
    // All stamps share one square image whose rows run across every cell. With size 4 and 4
    // sub-pixel bits a row is 4 << 4 = 64 bytes, so stamp (8, 0) starts at column 32 and its next
    // row lies 64 bytes further on.
    const int size = b.getSize();
    const int side = size << b.getSubpixelBits();
    std::vector<int> out;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) out.push_back(b.getStamps()[(fy * size + y) * side + fx * size + x]);
    return out;
}

// Returns the brush's stream form between two marker ints, so the brush itself begins at byte 4.
// Readers of these bytes must skip 4 first, and the second marker shows whether a load stopped
// exactly at the brush's end.
Bytes saved(const CBrush& b) {
    CWriteSeqBuffer w;
    EXPECT_EQ(w.writeInt32(0x7777), nullptr);  // the brush does not start the stream
    EXPECT_EQ(b.save(w), nullptr);
    EXPECT_EQ(w.writeInt32(0x5A5A), nullptr);  // nor end it
    Bytes bytes(static_cast<size_t>(w.getSize()));
    w.copyTo(bytes.data());
    return bytes;
}

// The newline in the pattern ties the match to a later line that starts with the source path, so
// the message on the first line cannot satisfy it.
bool namesBrushSource(CErrorTrace* e) { return takeAll(e).find("\nSources/Other/CBrush( ") != std::string::npos; }

void expectSameBrush(const CBrush& a, const CBrush& b) {
    EXPECT_EQ(a.getCenter(), b.getCenter());
    EXPECT_EQ(a.getWidth(), b.getWidth());
    EXPECT_EQ(a.getSize(), b.getSize());
    EXPECT_EQ(a.getSubpixelBits(), b.getSubpixelBits());
    // The byte counts must match before memcmp, which would otherwise run past the shorter image.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.getStampBytes(), b.getStampBytes());
    EXPECT_EQ(std::memcmp(a.getStamps(), b.getStamps(), static_cast<size_t>(a.getStampBytes())), 0);
}

}  // namespace

TEST(BrushRender, Geometry) {
    struct Case {
        double width;
        int size;
        double center;
    };
    // The size is ceil(width + 1), at most 16, and the centre is the radius minus 0.5, since pixel
    // centres lie on whole coordinates. Width 14.9 gives ceil(15.9) = 16 and 7.45 - 0.5 = 6.95.
    const Case cases[] = {
        {3.0, 4, 1.0},     // radius 1.5
        {20.0, 16, 7.0},   // radius capped at 7.5
        {15.5, 16, 7.0},   // ceil(16.5) = 17 > 16: capped
        {15.0, 16, 7.0},   // ceil(16) = 16: width / 2 = 7.5
        {14.9, 16, 6.95},  // not capped
        {1.0, 2, 0.0},    {0.0, 1, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CBrush b;
        b.render(4, c.width);
        // The requested width is kept even where the radius is capped: 20.0 stays 20.0 although
        // the disc is drawn with radius 7.5.
        EXPECT_EQ(b.getWidth(), c.width);
        EXPECT_EQ(b.getSize(), c.size);
        EXPECT_DOUBLE_EQ(b.getCenter(), c.center);
        EXPECT_EQ(b.getSubpixelBits(), 4);
        // Four sub-pixel bits give 16 positions per axis, so each side of the image holds 16
        // stamps.
        EXPECT_EQ(b.getStampBytes(), (c.size * 16) * (c.size * 16));
        EXPECT_FALSE(b.isInPlace());
    }
    // Rendering again on the same brush must resize the image, here from 64 * 64 = 4096 bytes to
    // 256 * 256 = 65536.
    CBrush b;
    b.render(4, 3.0);
    EXPECT_EQ(b.getStampBytes(), 64 * 64);
    b.render(4, 20.0);
    EXPECT_EQ(b.getStampBytes(), 65536);
}

TEST(BrushRender, StampAtOriginOfWidth3) {
    CBrush b;
    b.render(4, 3.0);
    // The disc is centred on pixel (1, 1), so the 3 x 3 block around it is symmetric. The zero
    // last row and column are the room the disc moves into at other sub-positions.
    const std::vector<int> expected = {139, 248, 139, 0, 248, 255, 248, 0, 139, 248, 139, 0, 0, 0, 0, 0};
    EXPECT_EQ(stamp(b, 0, 0), expected);
}

// The disc moves right with fx and down with fy: the half-pixel shift centres
// it on the stamp's middle column line, so columns mirror and rows keep the
// profile of the origin stamp.
TEST(BrushRender, SubPositionLayout) {
    CBrush b;
    b.render(4, 3.0);
    const std::vector<int> origin = stamp(b, 0, 0);
    // Step 8 of 16 is half a pixel, which puts the centre at x = 1.5, between columns 1 and 2.
    // Column 0 then mirrors column 3, and column 1 mirrors column 2.
    const std::vector<int> right = stamp(b, 8, 0);
    for (int y = 0; y < 4; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(right[y * 4 + 0], right[y * 4 + 3]);
        EXPECT_EQ(right[y * 4 + 1], right[y * 4 + 2]);
        EXPECT_EQ(right[y * 4 + 0] == 0, origin[y * 4 + 0] == 0);
    }
    EXPECT_GT(right[4 + 3], 0);   // the disc reaches the last column
    EXPECT_EQ(right[12 + 1], 0);  // not the last row
    // Rows are sampled, columns measured exactly: the transpose agrees within a few levels.
    const std::vector<int> down = stamp(b, 0, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(down[y * 4 + x], right[x * 4 + y], 3) << x << "," << y;
    // Every stamp of a disc that stays inside its cell holds about the disc's area.
    for (int fy = 0; fy < 16; ++fy)
        for (int fx = 0; fx < 16; ++fx) {
            const std::vector<int> s = stamp(b, fx, fy);
            int sum = 0;
            for (int v : s) sum += v;
            // Coverage 255 counts as one whole pixel. The origin stamp sums to 4 * 139 + 4 * 248 +
            // 255 = 1803, or 7.071 pixels, against pi * 1.5 * 1.5 = 7.069.
            EXPECT_NEAR(sum / 255.0, 3.14159265 * 2.25, 0.05) << fx << "," << fy;
        }
}

TEST(BrushRender, UnsupportedSubpixelBitsRenderNothing) {
    for (int bits : {31, -1, CBrush::kMaxSubpixelBits + 1}) {
        SCOPED_TRACE(bits);
        CBrush b;
        // A valid render comes first, so that stamps left over from it would show up after the
        // refused one. The refused call still stores the new bits and width, but leaves size and
        // image empty.
        b.render(4, 3.0);
        b.render(bits, 5.0);
        EXPECT_EQ(b.getSubpixelBits(), bits);
        EXPECT_EQ(b.getWidth(), 5.0);
        EXPECT_EQ(b.getSize(), 0);
        EXPECT_EQ(b.getStampBytes(), 0);
    }
    CBrush b;
    b.render(0, 3.0);  // one position per axis
    EXPECT_EQ(b.getStampBytes(), 16);
    EXPECT_EQ(stamp(b, 0, 0), (std::vector<int>{139, 248, 139, 0, 248, 255, 248, 0, 139, 248, 139, 0, 0, 0, 0, 0}));
}

TEST(BrushRender, CellWritesOnlyItsSquare) {
    const int stride = 7;
    std::vector<uint8_t> buf(stride * 6, 0xEE);
    // The target starts one row and one column into a 7 x 6 buffer filled with 0xEE, a value the
    // stamp does not contain. A write outside the 4 x 4 square, or a row step of 4 instead of the
    // stride, changes a byte the loop checks.
    CBrush::renderCell(4, buf.data() + stride + 1, stride, 3.0, 1.5, 1.5);
    const std::vector<int> expected = {139, 248, 139, 0, 248, 255, 248, 0, 139, 248, 139, 0, 0, 0, 0, 0};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool inside = y >= 1 && y <= 4 && x >= 1 && x <= 4;
            const int want = inside ? expected[(y - 1) * 4 + (x - 1)] : 0xEE;
            EXPECT_EQ(buf[y * stride + x], want) << x << "," << y;
        }
}

TEST(BrushCache, OneBrushPerExactWidth) {
    CBrush* a = CBrush::getCache(3.0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CBrush::getCache(3.0), a);
    // The key is the exact double, with no rounding to a nearby width, so a difference in the
    // seventh decimal makes a second brush.
    CBrush* b = CBrush::getCache(3.0000001);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->getWidth(), 3.0000001);
    EXPECT_EQ(a->getWidth(), 3.0);
    EXPECT_EQ(a->getSubpixelBits(), CBrush::kCacheSubpixelBits);
    EXPECT_EQ(a->getSize(), 4);
    EXPECT_EQ(stamp(*a, 0, 0), (std::vector<int>{139, 248, 139, 0, 248, 255, 248, 0, 139, 248, 139, 0, 0, 0, 0, 0}));
    // NaN has no place in an ordered map: it must not capture other widths.
    CBrush* n = CBrush::getCache(std::nan(""));
    EXPECT_NE(n, nullptr);
    EXPECT_EQ(CBrush::getCache(3.0), a);
    EXPECT_EQ(CBrush::getCache(3.0000001), b);
}

TEST(BrushCache, ConcurrentRequestsShareOneBrushPerWidth) {
    constexpr int kThreads = 8;
    constexpr int kWidths = 24;
    std::vector<double> widths;
    // All widths lie above 15, so each brush has the full stamp size of 16 and an image side of 16
    // * 16 = 256.
    for (int i = 0; i < kWidths; ++i) widths.push_back(40.0 + i * 0.37);
    // Sized before the threads start, so no vector reallocates while they run. Each thread writes
    // only its own row, which is why the test needs no lock around the results.
    std::vector<std::vector<CBrush*>> got(kThreads, std::vector<CBrush*>(kWidths));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &widths, &got] {
            for (int k = 0; k < kWidths; ++k) {
                // 7 and 24 share no factor, so each thread visits every width exactly once. Thread
                // 0 goes 0, 7, 14, 21, 4 and thread 1 goes 5, 12, 19, 2, 9, which makes them meet
                // on widths at different stages of creation.
                const int i = (k * 7 + t * 5) % kWidths;  // each thread in its own order
                got[t][i] = CBrush::getCache(widths[i]);
            }
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& th : threads) th.join();
    std::set<CBrush*> distinct;
    for (int i = 0; i < kWidths; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][i], got[0][i]) << i;
        EXPECT_EQ(got[0][i]->getWidth(), widths[i]);
        EXPECT_EQ(got[0][i]->getStampBytes(), 256 * 256);
        distinct.insert(got[0][i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kWidths));
}

TEST(BrushStream, SavedForm) {
    CBrush b;
    b.render(2, 3.0);
    const Bytes bytes = saved(b);
    // The terms are the leading marker, centre, width, size, bits, stamp count, the stamps and the
    // trailing marker. The image is (4 << 2) squared = 256 bytes and starts at offset 32.
    ASSERT_EQ(bytes.size(), 4u + 8 + 8 + 4 + 4 + 4 + 256 + 4);
    double center, width;
    int32_t size, bits;
    uint32_t count;
    std::memcpy(&center, &bytes[4], 8);
    // The fields are copied out because the doubles sit at offsets 4 and 12, which are not
    // multiples of 8.
    std::memcpy(&width, &bytes[12], 8);
    std::memcpy(&size, &bytes[20], 4);
    std::memcpy(&bits, &bytes[24], 4);
    std::memcpy(&count, &bytes[28], 4);
    EXPECT_EQ(center, 1.0);
    EXPECT_EQ(width, 3.0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(bits, 2);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(std::memcmp(&bytes[32], b.getStamps(), 256), 0);
}

TEST(BrushStream, RoundTrip) {
    // The widths cover an ordinary disc, one with a capped radius and the smallest stamp, a single
    // pixel per sub-position.
    for (double width : {3.0, 20.0, 0.0}) {
        SCOPED_TRACE(width);
        CBrush source;
        source.render(4, width);
        const Bytes bytes = saved(source);
        int32_t tail = 0;

        // Copied: the brush owns its stamps.
        CMemoryReader copied(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(copied.skip(4), nullptr);
        CBrush a;
        // The target already holds a different brush, so the load has to replace every field and
        // the old image.
        a.render(4, 7.0);
        ASSERT_EQ(a.load(copied), nullptr);
        EXPECT_FALSE(a.isInPlace());
        expectSameBrush(a, source);
        // Reading the trailing marker proves that the load consumed the brush's bytes and no more.
        ASSERT_EQ(copied.readInt32(tail), nullptr);
        EXPECT_EQ(tail, 0x5A5A);

        // In place: the stamps are the stream's own bytes.
        CMemoryReaderStatic direct(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(direct.skip(4), nullptr);
        CBrush c;
        c.render(4, 7.0);
        ASSERT_EQ(c.load(direct), nullptr);
        EXPECT_TRUE(c.isInPlace());
        // From here the brush points into the byte vector, which must outlive it and keep its
        // storage. The vector is declared first, so it is destroyed last.
        EXPECT_EQ(c.getStamps(), bytes.data() + 32);
        expectSameBrush(c, source);
        ASSERT_EQ(direct.readInt32(tail), nullptr);
        EXPECT_EQ(tail, 0x5A5A);

        // A brush loaded in place saves the same bytes, and a later render
        // takes its own stamps again.
        EXPECT_EQ(saved(c), bytes);
        c.render(4, width);
        EXPECT_FALSE(c.isInPlace());
        expectSameBrush(c, source);
    }
}

TEST(BrushStream, TruncatedStreamsFailAndKeepTheBrush) {
    CBrush source;
    source.render(1, 3.0);
    const Bytes full = saved(source);
    const size_t end = full.size() - 4;  // without the trailing int
    // The brush takes 92 bytes after the marker, 28 for the fields and 64 for the stamps, so the
    // cuts run from 4 to 95. Each field and the image is thus cut at every possible byte,
    // beginning with a stream that has nothing left after the skip.
    for (size_t cut = 4; cut < end; ++cut) {
        SCOPED_TRACE(cut);
        for (bool inPlace : {false, true}) {
            CBrush b;
            b.render(2, 1.0);
            const Bytes before = saved(b);
            CErrorTrace* e;
            if (inPlace) {
                CMemoryReaderStatic r(full.data(), static_cast<int32_t>(cut));
                ASSERT_EQ(r.skip(4), nullptr);
                e = b.load(r);
            } else {
                CMemoryReader r(full.data(), static_cast<int32_t>(cut));
                ASSERT_EQ(r.skip(4), nullptr);
                e = b.load(r);
            }
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(namesBrushSource(e));
            // A failed load must leave the old brush whole, so nothing may be stored in it until
            // all parts have been read. Comparing the saved form covers every field and the stamps
            // at once.
            EXPECT_EQ(saved(b), before);
        }
    }
}

TEST(BrushStream, InvalidShapesAreRefused) {
    struct Case {
        int32_t size, bits;
        uint32_t count;  // also the bytes that follow
    };
    // A valid count is (size << bits) squared, with size at most 16. Size 4 with 1 bit needs 64,
    // so 63 and 65 are refused; size 17 with 0 bits has the matching count 289 and fails on its
    // size alone.
    const Case cases[] = {
        {17, 0, 289},  // stamp too large
        {-1, 0, 0},    // negative side
        {4, 9, 0},     // too many sub-pixel bits
        {4, -1, 0},    // negative bits
        {4, 1, 63},    // count below the image
        {4, 1, 65},    // count above the image
        {0, 4, 1},     // an empty brush has no stamps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size * 1000 + c.bits);
        CWriteSeqBuffer w;
        ASSERT_EQ(w.writeDouble(1.0), nullptr);
        ASSERT_EQ(w.writeDouble(3.0), nullptr);
        ASSERT_EQ(w.writeInt32(c.size), nullptr);
        ASSERT_EQ(w.writeInt32(c.bits), nullptr);
        ASSERT_EQ(w.writeUInt32(c.count), nullptr);
        // As many bytes follow as the count announces, so the refusal comes from the shape and not
        // from a stream that ends early.
        const Bytes zeros(c.count, 0);
        if (c.count > 0) {
            ASSERT_EQ(w.write(zeros.data(), static_cast<int32_t>(c.count)), nullptr);
        }
        Bytes bytes(static_cast<size_t>(w.getSize()));
        w.copyTo(bytes.data());
        for (bool inPlace : {false, true}) {
            CBrush b;
            CErrorTrace* e;
            if (inPlace) {
                CMemoryReaderStatic r(bytes.data(), static_cast<int32_t>(bytes.size()));
                e = b.load(r);
            } else {
                CMemoryReader r(bytes.data(), static_cast<int32_t>(bytes.size()));
                e = b.load(r);
            }
            ASSERT_NE(e, nullptr);
            const std::string all = takeAll(e);
            // Searching backwards from position 0 can match only at the very start, so this tests
            // that the error text begins with the message.
            EXPECT_EQ(all.rfind("Invalid brush data (size " + std::to_string(c.size) + ", sub-pixel bits " +
                                    std::to_string(c.bits) + ", " + std::to_string(c.count) + " stamp bytes).\n",
                                0),
                      0u)
                << all;
            EXPECT_NE(all.find("\nSources/Other/CBrush( "), std::string::npos);
            EXPECT_EQ(b.getSize(), 0);
        }
    }
    // An empty brush (unsupported sub-pixel bits) goes through the stream form.
    CBrush empty;
    // Its stored bits are 31, which load accepts because size and count are both 0. The same range
    // check refuses 9 bits for a stamp of size 4.
    empty.render(31, 2.0);
    const Bytes bytes = saved(empty);
    CMemoryReader r(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(r.skip(4), nullptr);
    CBrush b;
    b.render(4, 3.0);
    ASSERT_EQ(b.load(r), nullptr);
    expectSameBrush(b, empty);
}

TEST(BrushStream, WriteErrorsNameTheBrush) {
    CBrush b;
    b.render(1, 3.0);
    // Saving takes six writes, so failing each in turn, 0 to 5, covers every error return. With 6
    // the save runs through.
    for (int failAt = 0; failAt < 6; ++failAt) {
        SCOPED_TRACE(failAt);
        CRecordingOutput out(failAt);
        CErrorTrace* e = b.save(out);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(namesBrushSource(e));
    }
    CRecordingOutput out(6);
    EXPECT_EQ(b.save(out), nullptr);
    // The writes are centre, width, size, bits, count and then the image in one piece of (4 << 1)
    // squared = 64 bytes.
    EXPECT_EQ(out.writes, (std::vector<int32_t>{8, 8, 4, 4, 4, 64}));
}
