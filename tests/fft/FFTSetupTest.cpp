// Size query, context set-up and the shared table builders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Checks context set-up through the entry table returned here, and calls the shared table builders
// directly. The context tests follow the engine's calling order: getSizeReal reports byte counts,
// initReal builds header and tables in caller memory, and transforms then accept or refuse that
// memory. Table positions are checked by address and table values against long double sines and
// cosines. The tests share no mutable state, so each one sets up its own memory.
const FFTBuildEntries& baseline() { return sse3::kEntries; }

// Byte counts in the order getSizeReal takes its output pointers. Nonzero work sizes include 64
// bytes beyond what the context records: order 7 reports 1088 for a workSize of 1024.
struct CSizes {
  int32_t context;
  int32_t setup;
  int32_t work;
};

TEST(FFTSetup, SizeQueryMatchesTheTableForEveryOrder) {
  // The row index is the order, 0 to 28, so a row added or dropped shifts every later expectation.
  // Set-up memory is first needed at order 11, and the work size falls from 262208 to 32832 at
  // order 16.
  const CSizes table[] = {
      {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {768, 0, 0},
      {2496, 0, 1088}, {4608, 0, 2112}, {8832, 0, 4160}, {17280, 0, 8256},
      {34176, 4224, 16448}, {67968, 8320, 32832}, {135552, 16512, 65600},
      {270720, 32896, 131136}, {541056, 65664, 262208}, {852352, 131200, 32832},
      {1704320, 262272, 65600}, {1331584, 524416, 131136}, {2646400, 1048704, 262208},
      {4363136, 2097280, 131136}, {8705408, 4194432, 262208}, {16996736, 8388736, 262208},
      {33972608, 16777344, 262208}, {67694976, 33554560, 262208}, {135369088, 67108992, 262208},
      {270717312, 134217856, 262208}, {541413760, 268435584, 262208},
      {1082413440, 536871040, 262208}};
  for (int32_t order = 0; order <= 28; ++order) {
    for (int32_t flag : {1, 2, 4, 8}) {
      // Starting at -1 exposes an output that was never written, since 0 is a valid size for small
      // orders.
      CSizes got{-1, -1, -1};
      ASSERT_EQ(baseline().getSizeReal(order, flag, 1, &got.context, &got.setup, &got.work), kFFTOk);
      EXPECT_EQ(got.context, table[order].context) << "order " << order;
      EXPECT_EQ(got.setup, table[order].setup) << "order " << order;
      EXPECT_EQ(got.work, table[order].work) << "order " << order;
    }
  }
}

TEST(FFTSetup, SizeQueryChecksInOrder) {
  int32_t a = 7, b = 7, c = 7;
  // The order check comes in two stages. Orders -1 and 31 fail before the pointers are looked at,
  // while 29 passes that stage and fails only after the pointer and flag checks. The calls below
  // depend on this precedence.
  EXPECT_EQ(baseline().getSizeReal(31, 8, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
  EXPECT_EQ(baseline().getSizeReal(-1, 3, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
  EXPECT_EQ(baseline().getSizeReal(29, 8, 1, &a, nullptr, &c), kFFTNullPointer);
  // 3 combines flags 1 and 2; flags are exclusive choices, not a mask to be merged.
  EXPECT_EQ(baseline().getSizeReal(29, 3, 1, &a, &b, &c), kFFTBadFlag);
  EXPECT_EQ(baseline().getSizeReal(29, 8, 1, &a, &b, &c), kFFTBadOrder);
  EXPECT_EQ(baseline().getSizeReal(30, 1, 1, &a, &b, &c), kFFTBadOrder);
  EXPECT_EQ(baseline().getSizeReal(10, 0, 1, &a, &b, &c), kFFTBadFlag);
  EXPECT_EQ(baseline().getSizeReal(10, 16, 1, &a, &b, &c), kFFTBadFlag);
  EXPECT_EQ(a, 7);  // nothing written on failure
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 7);
}

TEST(FFTSetup, HeaderFollowsTheScalingFlag) {
  struct CCase {
    int32_t order;
    int32_t flag;
    int32_t forward;
    int32_t inverse;
    double scale;
  };
  // With N = 2^order, flag 4 scales both directions by 1/sqrt(N), so order 2 gives 0.5. Flags 1
  // and 2 scale only forward or only inverse by 1/N, and flag 8 leaves the factor at 0.0.
  const CCase cases[] = {
      {5, 8, 0, 0, 0.0},      {2, 4, 1, 1, 0.5},          {1, 4, 1, 1, 1.0 / std::sqrt(2.0)},
      {10, 1, 1, 0, 1.0 / 1024}, {10, 2, 0, 1, 1.0 / 1024}, {7, 8, 0, 0, 0.0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", flag " << c.flag);
    // Enough for the largest case, order 10, whose context takes 17280 bytes.
    CRawMemory memory(20000);
    FFTRealContext* ctx = nullptr;
    ASSERT_EQ(baseline().initReal(&ctx, c.order, c.flag, 77, memory.at(0), nullptr), kFFTOk);
    ASSERT_EQ(ctx, memory.at(0));
    EXPECT_EQ(ctx->id, kFFTRealContextId);
    EXPECT_EQ(ctx->order, c.order);
    EXPECT_EQ(ctx->scaleForward, c.forward);
    EXPECT_EQ(ctx->scaleInverse, c.inverse);
    EXPECT_EQ(ctx->scaleFactor, c.scale);
    EXPECT_EQ(ctx->hint, 77);
    EXPECT_EQ(ctx->reserved, 0);
    // From order 7 the work size is 8 bytes for each of the 2^order values: order 10 gives 16 << 9
    // = 8192.
    EXPECT_EQ(ctx->workSize, c.order <= 6 ? 0 : 16 << (c.order - 1));
    if (c.order <= 5) {
      EXPECT_EQ(ctx->bitReverseTable, nullptr);
      EXPECT_EQ(ctx->splitForwardTable, nullptr);
    }
  }
}

TEST(FFTSetup, SetUpChecksAndFailuresLeaveNoUsableContext) {
  CRawMemory memory(40000);
  FFTRealContext* ctx = nullptr;
  // Order 40 is invalid too, so this result shows that the output pointer is checked before the
  // order.
  EXPECT_EQ(baseline().initReal(nullptr, 40, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
  EXPECT_EQ(baseline().initReal(&ctx, 29, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
  EXPECT_EQ(baseline().initReal(&ctx, -1, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
  EXPECT_EQ(baseline().initReal(&ctx, 8, 8, 1, nullptr, nullptr), kFFTNullPointer);
  EXPECT_EQ(ctx, nullptr);

  std::vector<double> x(2048, 1.0), out(2048, 5.0);
  // A failed set-up hands out no pointer, so the test looks at the raw memory where the header
  // would lie.
  const auto* header = static_cast<const FFTRealContext*>(memory.at(0));
  // A refused flag leaves identifier 0: a transform given that memory fails with -17.
  EXPECT_EQ(baseline().initReal(&ctx, 8, 3, 1, memory.at(0), nullptr), kFFTBadFlag);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(header->id, 0);
  EXPECT_EQ(baseline().forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);

  // A missing set-up buffer from order 11: -8, and the half-built memory is not accepted either.
  ASSERT_EQ(baseline().initReal(&ctx, 8, 8, 1, memory.at(0), nullptr), kFFTOk);  // a good context first
  // The successful call before stored a pointer here; clearing it shows that the failing call does
  // not store one.
  ctx = nullptr;
  EXPECT_EQ(baseline().initReal(&ctx, 11, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
  EXPECT_EQ(ctx, nullptr);
  // The same memory held a valid order 8 context a moment ago, so refusal here means the failed
  // set-up also invalidated the old header.
  EXPECT_EQ(baseline().forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
  EXPECT_EQ(baseline().inverseReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
  // The refused transforms must return before writing, so the 5.0 fill survives.
  for (double v : out) ASSERT_EQ(v, 5.0);

  // Order 10 needs no set-up buffer.
  EXPECT_EQ(baseline().initReal(&ctx, 10, 8, 1, memory.at(0), nullptr), kFFTOk);
}

// Memory 8 bytes past a boundary: the context starts at the next boundary, and every order's
// tables stay inside the reported size (canary bytes around it stay untouched).
TEST(FFTSetup, TablesStayInsideTheReportedSize) {
  for (int32_t order = 0; order <= 22; ++order) {
    for (int32_t offset : {0, 8}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", offset " << offset);
      CTestContext ctx(baseline(), order, kFFTScaleBothSqrt, offset);
      ASSERT_EQ(ctx.status(), kFFTOk);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.context()) & 63, 0u);
      EXPECT_TRUE(ctx.canaryIntact());
      // The reported size has 64 bytes more than the context records, except when no work buffer
      // is needed and both are 0. Order 16 reports 32832 and records 32768.
      const int64_t workNeed = ctx.workSize() == 0 ? 0 : ctx.workSize() - 64;
      EXPECT_EQ(ctx.context()->workSize, workNeed);
    }
  }
}

TEST(FFTSetup, TableLayoutOfSmallOrders) {
  CRawMemory memory(3000);
  FFTRealContext* ctx = nullptr;
  // at(8) lies 8 bytes past a 64-byte boundary, so the context moves up 56 bytes to the next one.
  const uint8_t* base = static_cast<const uint8_t*>(memory.at(8)) + 56;
  ASSERT_EQ(baseline().initReal(&ctx, 6, 8, 1, memory.at(8), nullptr), kFFTOk);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx), base);
  // Tables start on 64-byte boundaries: the 136 bytes before them round up to 192. Two tables of
  // 256 bytes end at 704, and 64 more bytes give the 768 reported for order 6.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->splitForwardTable), base + 192);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->splitInverseTable), base + 448);

  ASSERT_EQ(baseline().initReal(&ctx, 7, 8, 1, memory.at(8), nullptr), kFFTOk);
  // Entry i is i with its five bits reversed, for i from 0 to 15: 3 is 00011 and becomes 11000, or
  // 24. A closing 0 makes 17 entries.
  const int32_t expected[] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0};
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->bitReverseTable), base + 136);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(ctx->bitReverseTable[i], expected[i]) << i;
  // The 17 four-byte entries end at 136 + 68 = 204, which rounds up to 256.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->twiddleTable), base + 256);
}

TEST(FFTSetup, RecursiveOrdersFillTheirTablePointers) {
  CTestContext order16(baseline(), 16, kFFTNoScale);
  EXPECT_NE(order16.context()->joinTables[0], nullptr);
  EXPECT_EQ(order16.context()->joinTables[1], nullptr);
  EXPECT_LT(reinterpret_cast<const void*>(order16.context()->twiddleTable),
            reinterpret_cast<const void*>(order16.context()->joinTables[0]));
  CTestContext order24(baseline(), 24, kFFTNoScale);
  const FFTRealContext* c = order24.context();
  // Join tables lie in descending index order after the twiddles, so joinTables[0] has the highest
  // address. Order 24 uses two of them, order 16 one.
  EXPECT_LT(reinterpret_cast<const void*>(c->twiddleTable), reinterpret_cast<const void*>(c->joinTables[1]));
  EXPECT_LT(reinterpret_cast<const void*>(c->joinTables[1]), reinterpret_cast<const void*>(c->joinTables[0]));
  EXPECT_EQ(c->joinTables[2], nullptr);
  EXPECT_EQ(c->workSize, 262144);
}

// Each entry of the built-in table lies within one unit in the last place of the exact sine.
TEST(FFTSetup, SineTablesAreAccurate) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int k = 0; k <= 256; ++k) {
    const long double exact = std::sin(2.0L * pi * k / 1024.0L);
    // The gap to the next double above the exact value is the tolerance, so it shrinks with the
    // sine. At k = 0 practically nothing but an exact 0 passes.
    const double ulp = std::nextafter(static_cast<double>(exact), 2.0) - static_cast<double>(exact);
    EXPECT_LE(std::fabs(fftStaticSineTable[k] - exact), ulp) << k;
  }
  EXPECT_EQ(fftStaticSineTable[0], 0.0);
  EXPECT_EQ(fftStaticSineTable[256], 1.0);
  const int32_t order = 14;
  // A quarter wave with both ends takes 4097 entries at order 14; the 16 spare doubles leave room
  // for moving the start to a 64-byte boundary.
  std::vector<double> table((1 << order) / 4 + 1 + 16);
  double* aligned = static_cast<double*>(fftAlign64(table.data()));
  fftBuildSineTable(order, aligned);
  EXPECT_EQ(aligned[(1 << order) / 4], 1.0);
  double worst = 0.0;
  for (int k = 0; k <= (1 << order) / 4; ++k) {
    worst = std::fmax(worst, static_cast<double>(std::fabs(aligned[k] - std::sin(2.0L * pi * k / (1 << order)))));
  }
  EXPECT_LT(worst, 2.3e-16);
}

TEST(FFTSetup, TwiddleWriterCoversEveryQuadrant) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int32_t lengthLog2 : {0, 1, 2, 3, 6, 10}) {
    const int64_t len = int64_t{1} << lengthLog2;
    for (int64_t u = 0; u < len; ++u) {
      double c = 0, s = 0;
      // The table covers only the first quarter of a 1024-step circle, while u runs round the
      // whole circle. For length 1024, u = 512 must give cosine -1 and sine 0.
      fftTwiddle(fftStaticSineTable, 10, lengthLog2, u, &c, &s);
      EXPECT_NEAR(c, static_cast<double>(std::cos(2.0L * pi * u / len)), 2e-16) << len << " " << u;
      EXPECT_NEAR(s, static_cast<double>(std::sin(2.0L * pi * u / len)), 2e-16) << len << " " << u;
      // Equality treats -0.0 as 0.0, so the sign bit has to be tested separately.
      EXPECT_FALSE(std::signbit(c) && c == 0.0) << "negative zero";
      EXPECT_FALSE(std::signbit(s) && s == 0.0) << "negative zero";
    }
  }
}

// Split tables: small layout holds the pair records; the two-level layout reproduces e^(-2 pi i k/N).
TEST(FFTSetup, SplitTables) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<double> out(1 << 12);
  double* t = static_cast<double*>(fftAlign64(out.data()));
  const int32_t order = 8;
  fftBuildSplitTableForward(order, fftStaticSineTable, 10, 18, t);
  for (int k = 1; k < 64; k += 2) {
    // A record of four doubles serves k and k + 1: slot 0 holds the cosine term of k and slot 3
    // the sine term of k + 1. For k = 3 the record starts at t[4].
    const double* r = t + 2 * (k - 1);
    EXPECT_NEAR(r[0], static_cast<double>(0.5L * std::cos(2 * pi * k / 256)), 1e-16);
    EXPECT_NEAR(r[3], static_cast<double>(0.5L - 0.5L * std::sin(2 * pi * (k + 1) / 256)), 1e-16);
  }
  fftBuildSplitTableInverse(order, fftStaticSineTable, 10, 18, t);
  // Index 18 is slot 2 of the record for k = 9, the sine of k itself. Unlike the forward table,
  // the inverse one has no factor of one half.
  EXPECT_NEAR(t[2 * 8 + 2], static_cast<double>(-std::sin(2 * pi * 9 / 256)), 1e-16);

  const int32_t large = 19;
  const int64_t n = int64_t{1} << large;
  std::vector<double> sine(n / 4 + 16), split(static_cast<size_t>(fftSplitTableBytes(large, 18) / 8 + 16));
  double* s = static_cast<double*>(fftAlign64(sine.data()));
  double* sp = static_cast<double*>(fftAlign64(split.data()));
  fftBuildSineTable(large, s);
  // The fine part is 1024 doubles, 8192 bytes. The coarse part has one cosine and sine pair per
  // 512 steps up to n / 4, here 256 pairs or 4096 bytes.
  EXPECT_EQ(fftSplitTableBytes(large, 18), 8192 + n / 128);
  fftBuildSplitTableInverse(large, s, large, 18, sp);
  for (int64_t k : {int64_t{1}, int64_t{512}, int64_t{513}, int64_t{77777}, n / 4}) {
    // Splits k into 512 * m + j with j from 1 to 512, not from 0. So 512 gives m = 0, j = 512,
    // while 513 gives m = 1, j = 1.
    const int64_t m = (k - 1) / 512;
    const int64_t j = k - 512 * m;
    // Fine records hold two cosines, then two sines, so the sine lies two slots after its cosine.
    // For j = 512 these are slots 1021 and 1023, the last of the fine part.
    const double* fine = sp + 4 * ((j - 1) / 2) + ((j - 1) % 2);
    const double fc = fine[0], fs = fine[2];
    const double cc = sp[1024 + 2 * m], cs = sp[1024 + 2 * m + 1];
    // The complex product of coarse and fine factors adds their angles, which restores the factor
    // for k.
    EXPECT_NEAR(cc * fc - cs * fs, static_cast<double>(std::cos(2 * pi * k / n)), 4e-16) << k;
    EXPECT_NEAR(cc * fs + cs * fc, static_cast<double>(-std::sin(2 * pi * k / n)), 4e-16) << k;
  }
}

TEST(FFTSetup, SettingUpAgainInTheSameMemoryRebuildsTheSameContext) {
  for (int32_t order : {9, 12, 17}) {
    CTestContext a(baseline(), order, kFFTScaleForward);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(a.context());
    // Copies the context without the 64 bytes of alignment room, header and tables together,
    // before the memory is reused.
    const std::vector<uint8_t> first(begin, begin + a.contextSize() - 64);
    int32_t contextSize = 0, setupSize = 0, workSize = 0;
    ASSERT_EQ(baseline().getSizeReal(order, 2, 1, &contextSize, &setupSize, &workSize), kFFTOk);
    // Order 9 reports a set-up size of 0; the extra 64 bytes keep the vector from being empty.
    std::vector<uint8_t> setup(static_cast<size_t>(setupSize) + 64);
    FFTRealContext* ctx = nullptr;
    auto* memory = const_cast<FFTRealContext*>(a.context());
    // Setting up with another flag first changes the header, so the next call must restore every
    // byte rather than find it already right.
    ASSERT_EQ(baseline().initReal(&ctx, order, kFFTScaleInverse, 1, memory, setup.data()), kFFTOk);
    ASSERT_EQ(baseline().initReal(&ctx, order, kFFTScaleForward, 1, memory, setup.data()), kFFTOk);
    EXPECT_EQ(std::memcmp(first.data(), begin, first.size()), 0) << "order " << order;
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
