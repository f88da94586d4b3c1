// Size query, context set-up and table builders of every build, and the scalar set-up they share
// (sine tables, twiddle writer, split tables).
#include "fft/FFTSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTTestSupport.h"

namespace qel {
namespace fft {
namespace test {
namespace {

const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

// v with its lowest `bits` bits in reverse order, counted here independently of the engine.
uint32_t reversed(uint32_t v, int32_t bits) {
    uint32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

// The sizes each build documents for an order; -1 where a size is not given.
struct CSizeRow {
    const char* build;
    int32_t order;
    int32_t context;
    int32_t setup;
    int32_t work;
};

const CSizeRow kSizeRows[] = {
    {"sse3", 0, 200, 0, 0},
    {"sse3", 1, 200, 0, 0},
    {"sse3", 2, 200, 0, 0},
    {"sse3", 3, 200, 0, 0},
    {"sse3", 4, 200, 0, 0},
    {"sse3", 5, 200, 0, 0},
    {"sse3", 6, 768, 0, 0},
    {"sse3", 7, 2496, 0, 1088},
    {"sse3", 8, 4608, 0, 2112},
    {"sse3", 9, 8832, 0, 4160},
    {"sse3", 10, 17280, 0, 8256},
    {"sse3", 11, 34176, 4224, 16448},
    {"sse3", 12, 67968, 8320, 32832},
    {"sse3", 13, 135552, 16512, 65600},
    {"sse3", 14, 270720, 32896, 131136},
    {"sse3", 15, 541056, 65664, 262208},
    {"sse3", 16, 852352, 131200, 32832},
    {"sse3", 17, 1704320, 262272, 65600},
    {"sse3", 18, 1331584, 524416, 131136},
    {"sse3", 19, 2646400, 1048704, 262208},
    {"sse3", 20, 4363136, 2097280, 131136},
    {"sse3", 21, 8705408, 4194432, 262208},
    {"sse3", 22, 16996736, 8388736, 262208},
    {"sse3", 23, 33972608, 16777344, 262208},
    {"sse3", 24, 67694976, 33554560, 262208},
    {"sse3", 25, 135369088, 67108992, 262208},
    {"sse3", 26, 270717312, 134217856, 262208},
    {"sse3", 27, 541413760, 268435584, 262208},
    {"sse3", 28, 1082413440, 536871040, 262208},
    // The SSE builds agree up to order 16; SSE4.1 keeps small split tables at order 17.
    {"ssse3", 0, 200, 0, 0},
    {"ssse3", 5, 200, 0, 0},
    {"ssse3", 6, 768, 0, 0},
    {"ssse3", 7, 2496, 0, 1088},
    {"ssse3", 8, 4608, 0, 2112},
    {"ssse3", 9, 8832, 0, 4160},
    {"ssse3", 10, 17280, 0, 8256},
    {"ssse3", 11, 34176, 4224, 16448},
    {"ssse3", 12, 67968, 8320, 32832},
    {"ssse3", 13, 135552, 16512, 65600},
    {"ssse3", 14, 270720, 32896, 131136},
    {"ssse3", 15, 541056, 65664, 262208},
    {"ssse3", 16, 1081728, 131200, 524352},
    {"ssse3", 17, 1132928, 262272, 1048640},
    {"ssse3", 18, -1, -1, 32832},
    {"ssse3", 19, -1, -1, 65600},
    {"ssse3", 20, -1, -1, 131136},
    {"ssse3", 21, -1, -1, 131136},
    {"ssse3", 22, -1, -1, 131136},
    {"ssse3", 23, -1, -1, 262208},
    {"ssse3", 24, -1, -1, 524352},
    {"ssse3", 25, -1, -1, 1048640},
    {"ssse3", 26, -1, -1, 131136},
    {"ssse3", 27, -1, -1, 131136},
    {"ssse3", 28, -1, -1, 131136},
    {"sse41", 0, 200, 0, 0},
    {"sse41", 5, 200, 0, 0},
    {"sse41", 6, 768, 0, 0},
    {"sse41", 7, 2496, 0, 1088},
    {"sse41", 8, 4608, 0, 2112},
    {"sse41", 9, 8832, 0, 4160},
    {"sse41", 10, 17280, 0, 8256},
    {"sse41", 11, 34176, 4224, 16448},
    {"sse41", 12, 67968, 8320, 32832},
    {"sse41", 13, 135552, 16512, 65600},
    {"sse41", 14, 270720, 32896, 131136},
    {"sse41", 15, 541056, 65664, 262208},
    {"sse41", 16, 1081728, 131200, 524352},
    {"sse41", 17, 2163072, 262272, 1048640},
    {"sse41", 18, -1, -1, 32832},
    {"sse41", 19, -1, -1, 65600},
    {"sse41", 20, -1, -1, 131136},
    {"sse41", 21, -1, -1, 131136},
    {"sse41", 22, -1, -1, 131136},
    {"sse41", 23, -1, -1, 262208},
    {"sse41", 24, -1, -1, 524352},
    {"sse41", 25, -1, -1, 1048640},
    {"sse41", 26, -1, -1, 131136},
    {"sse41", 27, -1, -1, 131136},
    {"sse41", 28, -1, -1, 131136},
    // The AVX build's kernels reach order 7 (a bare split table from order 5); its split tables
    // change layout at order 17; at orders 10 to 13 its inverse table is 512 bytes longer.
    {"avx", 0, 200, 0, 0},
    {"avx", 4, 200, 0, 0},
    {"avx", 5, 512, 0, 0},
    {"avx", 7, 1280, 0, 0},
    {"avx", 8, 4608, 0, 2112},
    {"avx", 11, 34688, 4224, 16448},
    {"avx", 12, 68480, 8320, 32832},
    {"avx", 16, 1081728, -1, -1},
    {"avx", 17, 1132928, -1, -1},
    {"avx", 19, 2386304, 1048704, 262208},
    {"avx", 20, 4754816, 2097280, 524352},
    {"avx", 21, 9491840, 4194432, 1048640},
    {"avx", 22, 18965888, 8388736, 2097216},
    {"avx", 23, 33981824, 16777344, 262208},
    {"avx", 24, 67945856, 33554560, 524352},
    {"avx", 25, 135873920, 67108992, 1048640},
    {"avx", 26, 271730048, 134217856, 2097216},
    {"avx", 27, 541607296, 268435584, 262208},
    {"avx", 28, 1083196800, 536871040, 524352},
};

class FFTSetup : public CBuildTest {};

TEST_P(FFTSetup, SizeQueryGivesTheDocumentedSizes) {
    int32_t rows = 0;
    for (const CSizeRow& row : kSizeRows) {
        if (build().name != std::string(row.build)) continue;
        ++rows;
        for (int32_t flag : {1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "order " << row.order << ", flag " << flag);
            int32_t context = -1, setup = -1, work = -1;
            ASSERT_EQ(build().entries->getSizeReal(row.order, flag, 77, &context, &setup, &work), kFFTOk);
            if (row.context >= 0) {
                EXPECT_EQ(context, row.context);
            }
            if (row.setup >= 0) {
                EXPECT_EQ(setup, row.setup);
            }
            if (row.work >= 0) {
                EXPECT_EQ(work, row.work);
            }
        }
    }
    EXPECT_GT(rows, 0);
}

TEST_P(FFTSetup, SizeQueryChecksInOrder) {
    const auto size = build().entries->getSizeReal;
    int32_t a = 7, b = 7, c = 7;
    EXPECT_EQ(size(31, 8, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
    EXPECT_EQ(size(-1, 3, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
    EXPECT_EQ(size(29, 8, 1, &a, nullptr, &c), kFFTNullPointer);
    EXPECT_EQ(size(29, 3, 1, &a, &b, &c), kFFTBadFlag);
    EXPECT_EQ(size(29, 8, 1, &a, &b, &c), kFFTBadOrder);
    EXPECT_EQ(size(30, 1, 1, &a, &b, &c), kFFTBadOrder);
    EXPECT_EQ(size(10, 0, 1, &a, &b, &c), kFFTBadFlag);
    EXPECT_EQ(size(10, 16, 1, &a, &b, &c), kFFTBadFlag);
    EXPECT_EQ(a, 7);  // nothing written on failure
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 7);
}

// The rows of the recursion tables that the plans use.
TEST_P(FFTSetup, RecursionSplitTables) {
    struct CSplitRows {
        const char* build;
        int32_t first;
        int32_t last;
        int32_t split;
        int32_t block;
    };
    const CSplitRows rows[] = {
        {"sse3", 15, 15, 4, 8},   {"sse3", 16, 18, 4, 10},  {"sse3", 19, 20, 6, 13},  {"sse3", 21, 30, 8, 14},
        {"ssse3", 17, 19, 6, 10}, {"ssse3", 20, 20, 7, 11}, {"ssse3", 21, 30, 8, 13}, {"sse41", 17, 18, 6, 10},
        {"sse41", 19, 20, 8, 13}, {"sse41", 21, 30, 8, 13}, {"avx", 18, 21, 4, 9},    {"avx", 22, 30, 8, 13},
    };
    int32_t checked = 0;
    for (const CSplitRows& row : rows) {
        if (build().name != std::string(row.build)) continue;
        for (int32_t n = row.first; n <= row.last; ++n, ++checked) {
            EXPECT_EQ(build().splitBits[n], row.split) << n;
            EXPECT_EQ(build().blockBits[n], row.block) << n;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_P(FFTSetup, HeaderFollowsTheScalingFlagAndTheOrder) {
    struct CCase {
        int32_t order;
        int32_t flag;
        int32_t forward;
        int32_t inverse;
        double scale;
    };
    const CCase cases[] = {
        {0, 4, 1, 1, 1.0},           {1, 4, 1, 1, 1.0 / std::sqrt(2.0)},
        {2, 4, 1, 1, 0.5},           {3, 8, 0, 0, 0.0},
        {4, 8, 0, 0, 0.0},           {5, 8, 0, 0, 0.0},
        {5, 1, 1, 0, 1.0 / 32},      {7, 2, 0, 1, 1.0 / 128},
        {7, 8, 0, 0, 0.0},           {8, 4, 1, 1, 1.0 / 16},
        {10, 1, 1, 0, 1.0 / 1024},   {10, 2, 0, 1, 1.0 / 1024},
        {10, 8, 0, 0, 0.0},          {12, 2, 0, 1, 1.0 / 4096},
        {18, 1, 1, 0, 1.0 / 262144},
    };
    for (const CCase& c : cases) {
        for (int32_t offset : {0, 8}) {
            SCOPED_TRACE(testing::Message() << "order " << c.order << ", flag " << c.flag << ", offset " << offset);
            int32_t contextSize = 0, setupSize = 0, workSize = 0;
            ASSERT_EQ(build().entries->getSizeReal(c.order, c.flag, 77, &contextSize, &setupSize, &workSize), kFFTOk);
            CRawMemory memory(contextSize);
            CRawMemory setup(setupSize);
            FFTRealContext* ctx = nullptr;
            ASSERT_EQ(build().entries->initReal(&ctx, c.order, c.flag, 77, memory.at(offset), setup.at(0)), kFFTOk);
            ASSERT_EQ(bytesOf(ctx), bytesOf(memory.at(0)) + (offset == 0 ? 0 : 64));
            EXPECT_EQ(ctx->id, kFFTRealContextId);
            EXPECT_EQ(ctx->order, c.order);
            EXPECT_EQ(ctx->scaleForward, c.forward);
            EXPECT_EQ(ctx->scaleInverse, c.inverse);
            EXPECT_EQ(ctx->scaleFactor, c.scale);
            EXPECT_EQ(ctx->hint, 77);
            EXPECT_EQ(ctx->reserved, 0);
            if (c.order <= build().maxKernelOrder) {
                EXPECT_EQ(ctx->workSize, 0);
                EXPECT_EQ(ctx->bitReverseTable, nullptr);
            } else if (c.order <= build().maxCoreOrder) {
                EXPECT_EQ(ctx->workSize, 16 << (c.order - 1));
                EXPECT_EQ(bytesOf(ctx->bitReverseTable), bytesOf(ctx) + kFFTHeaderBytes);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->twiddleTable) & 63, 0u);
            }
            if (c.order <= build().maxRealKernelOrder) {
                EXPECT_EQ(ctx->splitForwardTable, nullptr);
            }
        }
    }
}

TEST_P(FFTSetup, SetUpChecksAndFailuresLeaveNoUsableContext) {
    const auto init = build().entries->initReal;
    CRawMemory memory(70000);
    FFTRealContext* ctx = nullptr;
    EXPECT_EQ(init(nullptr, 40, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
    EXPECT_EQ(init(nullptr, 8, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
    EXPECT_EQ(init(&ctx, 29, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
    EXPECT_EQ(init(&ctx, -1, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
    EXPECT_EQ(init(&ctx, 8, 8, 1, nullptr, nullptr), kFFTNullPointer);
    EXPECT_EQ(init(&ctx, 5, 8, 1, nullptr, nullptr), kFFTNullPointer);
    EXPECT_EQ(ctx, nullptr);

    std::vector<double> x(2048, 1.0), out(2048, 5.0);
    const auto* header = static_cast<const FFTRealContext*>(memory.at(0));
    // A refused flag leaves identifier 0: a transform given that memory fails with kFFTBadContext.
    for (int32_t flag : {3, 5}) {
        EXPECT_EQ(init(&ctx, 8, flag, 1, memory.at(0), nullptr), kFFTBadFlag);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(header->id, 0);
        EXPECT_EQ(build().entries->forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
        EXPECT_EQ(build().entries->inverseReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
    }

    // Orders up to 10 need no set-up buffer; from order 11 a missing one gives kFFTNullPointer and
    // leaves memory that no transform accepts, also where a good context was before.
    for (int32_t order = 0; order <= 10; ++order) {
        EXPECT_EQ(init(&ctx, order, 8, 1, memory.at(0), nullptr), kFFTOk) << order;
    }
    ctx = nullptr;
    EXPECT_EQ(init(&ctx, 11, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(header->id, 0);
    EXPECT_EQ(build().entries->forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
    EXPECT_EQ(build().entries->inverseReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
    for (double v : out) ASSERT_EQ(v, 5.0);
}

// Memory 8 bytes past a boundary: the context starts at the next boundary, and every order's
// tables stay inside the reported size (canary bytes around it stay untouched); the context's
// work size is the reported one less the alignment slack. The recursive orders fill the plan's
// pointers.
TEST_P(FFTSetup, TablesStayInsideTheReportedSize) {
    for (int32_t order = 0; order <= 23; ++order) {
        for (int32_t offset : {0, 8}) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", offset " << offset);
            CTestContext ctx(*build().entries, order, kFFTScaleBothSqrt, offset);
            ASSERT_EQ(ctx.status(), kFFTOk);
            const FFTRealContext* c = ctx.context();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(c) & 63, 0u);
            EXPECT_TRUE(ctx.canaryIntact());
            EXPECT_EQ(c->workSize, ctx.workSize() == 0 ? 0 : ctx.workSize() - 64);
            if (order > build().maxCoreOrder) {
                EXPECT_EQ(bytesOf(c->bitReverseTable), bytesOf(c) + kFFTHeaderBytes);
                EXPECT_NE(c->twiddleTable, nullptr);
                EXPECT_NE(c->joinTables[0], nullptr);
                EXPECT_EQ(c->joinTables[1], nullptr);  // no deeper level below order 24
                EXPECT_EQ(c->joinTables[2], nullptr);
            }
        }
    }
}

// The tables of the last kernel order and of the first core order, from memory 8 bytes past a
// 64-byte boundary: split tables, bit-reversal table (entry i = 2 rev(i)) and twiddles, each at
// the next 64-byte boundary after the one before.
TEST_P(FFTSetup, TableLayoutOfTheFirstOrders) {
    CRawMemory memory(20000);
    const uint8_t* base = bytesOf(memory.at(8)) + 56;
    FFTRealContext* ctx = nullptr;
    const int32_t kernel = build().maxKernelOrder;
    ASSERT_EQ(build().entries->initReal(&ctx, kernel, 8, 1, memory.at(8), nullptr), kFFTOk);
    EXPECT_EQ(bytesOf(ctx), base);
    EXPECT_EQ(ctx->workSize, 0);
    EXPECT_EQ(ctx->bitReverseTable, nullptr);
    const int64_t split = fftCeil64(4 * (int64_t{1} << kernel));
    EXPECT_EQ(bytesOf(ctx->splitForwardTable), base + 192);
    EXPECT_EQ(bytesOf(ctx->splitInverseTable), base + 192 + split);

    const int32_t core = kernel + 1;
    const int64_t m = int64_t{1} << (core - 1);
    ASSERT_EQ(build().entries->initReal(&ctx, core, 8, 1, memory.at(8), nullptr), kFFTOk);
    EXPECT_EQ(bytesOf(ctx->bitReverseTable), base + kFFTHeaderBytes);
    for (int64_t i = 0; i < m / 4; ++i) {
        EXPECT_EQ(ctx->bitReverseTable[i], static_cast<int32_t>(2 * reversed(static_cast<uint32_t>(i), core - 3))) << i;
    }
    EXPECT_EQ(ctx->bitReverseTable[m / 4], 0);
    const uint8_t* twiddles = base + fftCeil64(kFFTHeaderBytes + 4 * (m / 4 + 1));
    EXPECT_EQ(bytesOf(ctx->twiddleTable), twiddles);
    EXPECT_EQ(bytesOf(ctx->splitForwardTable), twiddles + 16 * m);
    EXPECT_EQ(ctx->workSize, 16 * m);
}

// The first recursive order: one level, its join table after the leaf twiddles. The plan of the
// first order whose bit reversal works in tiles: the tile start table (entry t = rev(t) <<
// tileBits) and the pair list after it, the leaf twiddles at the next boundary, the join table
// after them. And where it is small enough to set up here, the first order with a deeper level:
// leaf twiddles, then the deeper join table, then the top one.
TEST_P(FFTSetup, RecursionPlanLayout) {
    {
        SCOPED_TRACE(testing::Message() << "first recursive order " << build().maxCoreOrder + 1);
        CTestContext first(*build().entries, build().maxCoreOrder + 1, kFFTNoScale);
        ASSERT_EQ(first.status(), kFFTOk);
        const FFTRealContext* f = first.context();
        ASSERT_NE(f->twiddleTable, nullptr);
        ASSERT_NE(f->joinTables[0], nullptr);
        EXPECT_LT(bytesOf(f->twiddleTable), bytesOf(f->joinTables[0]));
        EXPECT_EQ(f->joinTables[1], nullptr);
        EXPECT_TRUE(first.canaryIntact());
    }
    const int32_t n = build().tiledBitReverseOrder;
    const int32_t bits = build().tileBits;
    SCOPED_TRACE(testing::Message() << "order " << n + 1);
    CTestContext ctx(*build().entries, n + 1, kFFTNoScale);
    ASSERT_EQ(ctx.status(), kFFTOk);
    const FFTRealContext* h = ctx.context();
    const int32_t coarseBits = n - 2 * bits;
    const int64_t tiles = int64_t{1} << coarseBits;
    const int32_t* table = h->bitReverseTable;
    for (int64_t t = 0; t < tiles; ++t) {
        ASSERT_EQ(table[t], static_cast<int32_t>(reversed(static_cast<uint32_t>(t), coarseBits) << bits)) << t;
    }
    // The pair list of a tile: pairs, a 0, the self-reversed entries, a final 0; V = 2^listBits + 1
    // entries for the 2 tileBits-bit reversal.
    const int32_t listBits = 2 * bits - 2;
    const int64_t v = (int64_t{1} << listBits) + 1;
    int64_t pairs = 0;
    for (uint32_t i = 1; i < (1u << listBits); ++i) pairs += i < reversed(i, listBits) ? 1 : 0;
    EXPECT_EQ(table[tiles + 2 * pairs], 0);
    EXPECT_EQ(table[tiles + v - 1], 0);
    uint8_t* listEnd = const_cast<uint8_t*>(bytesOf(table + tiles + v));
    EXPECT_EQ(bytesOf(h->twiddleTable), bytesOf(fftAlign64(listEnd)));
    const int32_t leaf = n - build().splitBits[n];
    EXPECT_EQ(bytesOf(h->joinTables[0]), bytesOf(h->twiddleTable) + 16 * (int64_t{1} << leaf));
    EXPECT_EQ(h->joinTables[1], nullptr);

    for (int32_t order = build().maxCoreOrder + 1; order <= 24; ++order) {
        const int32_t c = order - 1;
        if (c - build().splitBits[c] <= build().maxLeafOrder) continue;
        SCOPED_TRACE(testing::Message() << "deeper level, order " << order);
        CTestContext deeper(*build().entries, order, kFFTNoScale);
        ASSERT_EQ(deeper.status(), kFFTOk);
        const FFTRealContext* d = deeper.context();
        EXPECT_LT(bytesOf(d->twiddleTable), bytesOf(d->joinTables[1]));
        EXPECT_LT(bytesOf(d->joinTables[1]), bytesOf(d->joinTables[0]));
        EXPECT_EQ(d->joinTables[2], nullptr);
        EXPECT_EQ(d->workSize, deeper.workSize() - 64);
        EXPECT_TRUE(deeper.canaryIntact());
        break;
    }
}

// The split tables take their two-level layout from the build's order.
TEST_P(FFTSetup, SplitLayoutFollowsTheBuild) {
    const int32_t large = build().largeSplitOrder;
    for (int32_t order : {large - 2, large - 1, large, large + 1}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        CTestContext ctx(*build().entries, order, kFFTNoScale);
        ASSERT_EQ(ctx.status(), kFFTOk);
        const int64_t n = int64_t{1} << order;
        const int64_t bytes = bytesOf(ctx.context()->splitInverseTable) - bytesOf(ctx.context()->splitForwardTable);
        EXPECT_EQ(bytes, order < large ? 4 * n : 8192 + n / 128);
        EXPECT_TRUE(ctx.canaryIntact());
    }
}

// The core's twiddle table: the first unit of the first section holds the forward factors of
// positions 0 and up for class 1 (cosines, then negated sines); the table ends 16 M bytes after
// its start and nothing is written beyond.
TEST_P(FFTSetup, CoreTwiddleTablesFitAndHoldForwardFactors) {
    const int32_t u = build().unitValues;
    for (int32_t m = build().maxKernelOrder; m < build().maxCoreOrder; ++m) {
        SCOPED_TRACE(testing::Message() << "2^" << m);
        const int64_t count = int64_t{1} << m;
        std::vector<double> storage(2 * count + 64, 99.0);
        double* out = static_cast<double*>(fftAlign64(storage.data()));
        std::vector<double> sine(count / 2 + 16);
        double* s = static_cast<double*>(fftAlign64(sine.data()));
        fftBuildSineTable(m + 1, s);
        ASSERT_EQ(build().initComplexTwiddles(m, s, m + 1, out), out + 2 * count);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * count + i], 99.0) << "written past the end";
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(out[u], 0.0);
        EXPECT_LT(out[u + 1], 0.0);
        for (int32_t i = 0; i < 2 * u; ++i) EXPECT_LE(std::fabs(out[i]), 1.0);
    }
}

// Setting up again in the same memory, with the same or another flag in between and a set-up
// buffer of other contents, rebuilds the same bytes.
TEST_P(FFTSetup, SettingUpAgainRebuildsTheSameContext) {
    for (int32_t order : {6, 9, 12, 17, 18}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        CTestContext a(*build().entries, order, kFFTScaleForward);
        ASSERT_EQ(a.status(), kFFTOk);
        const uint8_t* begin = bytesOf(a.context());
        const std::vector<uint8_t> first(begin, begin + a.contextSize() - 64);
        int32_t contextSize = 0, setupSize = 0, workSize = 0;
        ASSERT_EQ(build().entries->getSizeReal(order, kFFTScaleInverse, 1, &contextSize, &setupSize, &workSize),
                  kFFTOk);
        std::vector<uint8_t> setup(static_cast<size_t>(setupSize) + 64, 0x5A);
        FFTRealContext* ctx = nullptr;
        auto* memory = const_cast<FFTRealContext*>(a.context());
        ASSERT_EQ(build().entries->initReal(&ctx, order, kFFTScaleInverse, 1, memory, setup.data()), kFFTOk);
        std::memset(setup.data(), 0xA5, setup.size());
        ASSERT_EQ(build().entries->initReal(&ctx, order, kFFTScaleForward, 1, memory, setup.data()), kFFTOk);
        EXPECT_EQ(std::memcmp(first.data(), begin, first.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTSetup, testing::ValuesIn(allBuilds()), buildTestName);

// The recursion plan's share of the sizes, and what the size query adds to it (the builds that
// size their plan on their own).
class FFTPlanSizes : public CBuildTest {};

TEST_P(FFTPlanSizes, RecursionPlanSizes) {
    struct CPlanRow {
        const char* build;
        int32_t n;
        int32_t context;
        int32_t setup;
        int32_t work;
    };
    const CPlanRow rows[] = {
        {"ssse3", 17, 1212544, 0, 32768},     {"ssse3", 27, 1078592640, 0, 131072}, {"sse41", 17, 1212544, 0, 32768},
        {"sse41", 27, 1078494336, 0, 131072}, {"avx", 18, 2361472, 0, 262144},      {"avx", 27, 1078985856, 0, 524288},
    };
    for (const CPlanRow& row : rows) {
        if (build().name != std::string(row.build)) continue;
        int32_t context = 0, setup = -1, work = 0;
        build().recursiveSizes(row.n, &context, &setup, &work);
        EXPECT_EQ(context, row.context) << "n " << row.n;
        EXPECT_EQ(setup, row.setup) << "n " << row.n;
        EXPECT_EQ(work, row.work) << "n " << row.n;
    }
    for (int32_t n = build().maxCoreOrder; n <= 27; ++n) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        const int32_t order = n + 1;
        int32_t context = 0, setup = 0, work = 0;
        build().recursiveSizes(n, &context, &setup, &work);
        int32_t reported = 0, reportedSetup = 0, reportedWork = 0;
        ASSERT_EQ(build().entries->getSizeReal(order, 8, 0, &reported, &reportedSetup, &reportedWork), kFFTOk);
        EXPECT_EQ(reportedWork, work + 64);
        EXPECT_EQ(reported, context + 2 * fftCeil64(fftSplitTableBytes(order, build().largeSplitOrder)) + 256);
        EXPECT_EQ(reportedSetup, setup + fftCeil64(fftSineTableBytes(order)) + 64);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FFTPlanSizes, testing::ValuesIn(buildsWith(&CBuild::recursiveSizes)), buildTestName);

// ---- The scalar set-up every build shares.

// Each entry of the built-in table lies within one unit in the last place of the exact sine.
TEST(FFTSetupShared, SineTablesAreAccurate) {
    for (int k = 0; k <= 256; ++k) {
        const long double exact = std::sin(2.0L * kPi * k / 1024.0L);
        const double ulp = std::nextafter(static_cast<double>(exact), 2.0) - static_cast<double>(exact);
        EXPECT_LE(std::fabs(fftStaticSineTable[k] - exact), ulp) << k;
    }
    EXPECT_EQ(fftStaticSineTable[0], 0.0);
    EXPECT_EQ(fftStaticSineTable[256], 1.0);
    const int32_t order = 14;
    std::vector<double> table((1 << order) / 4 + 1 + 16);
    double* aligned = static_cast<double*>(fftAlign64(table.data()));
    fftBuildSineTable(order, aligned);
    EXPECT_EQ(aligned[(1 << order) / 4], 1.0);
    double worst = 0.0;
    for (int k = 0; k <= (1 << order) / 4; ++k) {
        worst = std::fmax(worst, static_cast<double>(std::fabs(aligned[k] - std::sin(2.0L * kPi * k / (1 << order)))));
    }
    EXPECT_LT(worst, 2.3e-16);
}

TEST(FFTSetupShared, TwiddleWriterCoversEveryQuadrant) {
    for (int32_t lengthLog2 : {0, 1, 2, 3, 6, 10}) {
        const int64_t len = int64_t{1} << lengthLog2;
        for (int64_t u = 0; u < len; ++u) {
            double c = 0, s = 0;
            fftTwiddle(fftStaticSineTable, 10, lengthLog2, u, &c, &s);
            EXPECT_NEAR(c, static_cast<double>(std::cos(2.0L * kPi * u / len)), 2e-16) << len << " " << u;
            EXPECT_NEAR(s, static_cast<double>(std::sin(2.0L * kPi * u / len)), 2e-16) << len << " " << u;
            EXPECT_FALSE(std::signbit(c) && c == 0.0) << "negative zero";
            EXPECT_FALSE(std::signbit(s) && s == 0.0) << "negative zero";
        }
    }
}

// Split tables: the small layout holds the pair records; the two-level layout reproduces
// e^(-2 pi i k/N).
TEST(FFTSetupShared, SplitTables) {
    std::vector<double> out(1 << 12);
    double* t = static_cast<double*>(fftAlign64(out.data()));
    const int32_t order = 8;
    fftBuildSplitTableForward(order, fftStaticSineTable, 10, 18, t);
    for (int k = 1; k < 64; k += 2) {
        const double* r = t + 2 * (k - 1);
        EXPECT_NEAR(r[0], static_cast<double>(0.5L * std::cos(2 * kPi * k / 256)), 1e-16);
        EXPECT_NEAR(r[3], static_cast<double>(0.5L - 0.5L * std::sin(2 * kPi * (k + 1) / 256)), 1e-16);
    }
    fftBuildSplitTableInverse(order, fftStaticSineTable, 10, 18, t);
    EXPECT_NEAR(t[2 * 8 + 2], static_cast<double>(-std::sin(2 * kPi * 9 / 256)), 1e-16);

    const int32_t large = 19;
    const int64_t n = int64_t{1} << large;
    std::vector<double> sine(n / 4 + 16), split(static_cast<size_t>(fftSplitTableBytes(large, 18) / 8 + 16));
    double* s = static_cast<double*>(fftAlign64(sine.data()));
    double* sp = static_cast<double*>(fftAlign64(split.data()));
    fftBuildSineTable(large, s);
    EXPECT_EQ(fftSplitTableBytes(large, 18), 8192 + n / 128);
    fftBuildSplitTableInverse(large, s, large, 18, sp);
    for (int64_t k : {int64_t{1}, int64_t{512}, int64_t{513}, int64_t{77777}, n / 4}) {
        const int64_t m = (k - 1) / 512;
        const int64_t j = k - 512 * m;
        const double* fine = sp + 4 * ((j - 1) / 2) + ((j - 1) % 2);
        const double fc = fine[0], fs = fine[2];
        const double cc = sp[1024 + 2 * m], cs = sp[1024 + 2 * m + 1];
        EXPECT_NEAR(cc * fc - cs * fs, static_cast<double>(std::cos(2 * kPi * k / n)), 4e-16) << k;
        EXPECT_NEAR(cc * fs + cs * fc, static_cast<double>(-std::sin(2 * kPi * k / n)), 4e-16) << k;
    }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
