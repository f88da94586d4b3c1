// The AVX build's size query, set-up and transforms: against the long-double reference and
// against the baseline build, over every path (orders 0 to 24), layouts and scaling flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fft/FFTAvxSupport.h"
#include "fft/FFTReference.h"
#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "fft/avx/FFTAvx.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Checks the AVX entry table from the outside: what its size query reports, what set-up writes
// into a context, and what the forward and inverse transforms compute. Each transform test draws
// or builds a signal, makes a context for one order and flag, runs the entry with that context and
// a work buffer or null, and compares the output with a long-double reference, the SSE3 build, an
// exact formula or another run of the same build. Tolerances apply against other implementations
// and formulas, while runs that differ only in placement or work buffer must agree bit for bit.
const FFTBuildEntries& build() { return avx::kEntries; }
const FFTBuildEntries& baseline() { return sse3::kEntries; }

using FFTAvxSetup = CAvxTest;
using FFTAvxTransform = CAvxTest;

// Byte counts in the order in which getSizeReal takes its three output pointers.
struct CSizes {
  int32_t context;
  int32_t setup;
  int32_t work;
};

// Expected bytes of one split table; a context holds two. Below order 17 it grows with n, so order
// 12 gives 4 * 4096 = 16384. From order 17 it is 512 fixed entries plus one for each 2048 points,
// at 16 bytes each, so order 19 gives 16 * (256 + 512) = 12288.
int64_t splitTableBytes(int32_t order) {
  const int64_t n = int64_t{1} << order;
  return order < 17 ? fftCeil64(4 * n) : fftCeil64(16 * (n / 2048 + 512));
}

TEST_F(FFTAvxSetup, SizeQueryGivesTheDocumentedTriples) {
  struct CCase {
    int32_t order;
    CSizes sizes;
  };
  // The context figures from order 8 follow the sum spelled out for orders 16 and 17 below. Order
  // 8 has 128 complex points: 16 * 128 + 64 + 128 + 64 + 2 * 1024 + 256 = 4608. The work size
  // there is 8 bytes for each real point plus 64, 8 * 256 + 64 = 2112. Orders 5 and 7 keep only
  // the two split tables and 256 bytes, as in 2 * 512 + 256 = 1280.
  const CCase cases[] = {{0, {200, 0, 0}},          {4, {200, 0, 0}},
                         {5, {512, 0, 0}},          {7, {1280, 0, 0}},
                         {8, {4608, 0, 2112}},      {11, {34176, 4224, 16448}},
                         {12, {67968, 8320, 32832}}};
  for (const CCase& c : cases) {
    // Sizes must not depend on the scaling flag, so one expected triple serves all four flags.
    for (int32_t flag : {1, 2, 4, 8}) {
      // Zero is a legitimate answer for the set-up and work sizes, so starting from -1 exposes an
      // output that the query never wrote.
      CSizes got{-1, -1, -1};
      ASSERT_EQ(build().getSizeReal(c.order, flag, 5, &got.context, &got.setup, &got.work), kFFTOk);
      EXPECT_EQ(got.context, c.sizes.context) << "order " << c.order;
      EXPECT_EQ(got.setup, c.sizes.setup) << "order " << c.order;
      EXPECT_EQ(got.work, c.sizes.work) << "order " << c.order;
    }
  }
  // The split tables change layout at order 17: 2 x 9216 bytes there, 2 x 262144 at order 16.
  CSizes a{}, b{};
  ASSERT_EQ(build().getSizeReal(16, 8, 0, &a.context, &a.setup, &a.work), kFFTOk);
  ASSERT_EQ(build().getSizeReal(17, 8, 0, &b.context, &b.setup, &b.work), kFFTOk);
  EXPECT_EQ(a.context, 16 * 32768 + 64 + 32768 + 64 + 524288 + 256);
  EXPECT_EQ(b.context, 16 * 65536 + 64 + 65536 + 64 + 18432 + 256);
}

// The recursion plan's share of the context and work sizes, orders 19 to 28.
TEST_F(FFTAvxSetup, SizeQueryOfTheRecursiveOrders) {
  // Both arrays are indexed by order - 19. The plan figure excludes the two split tables and the
  // 256 bytes added in the loop. Work sizes double for four orders and then fall back to 262144,
  // at orders 23 and 27, so they follow the leaf size and not n.
  const int32_t plan[10] = {2361472,  4721792,   9442432,   18883712,  33834112,
                            67667072, 135332992, 270664832, 539493504, 1078985856};
  const int32_t work[10] = {262144, 524288,  1048576, 2097152, 262144,
                            524288, 1048576, 2097152, 262144,  524288};
  for (int32_t order = 19; order <= 28; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    CSizes got{};
    ASSERT_EQ(build().getSizeReal(order, 4, 0, &got.context, &got.setup, &got.work), kFFTOk);
    EXPECT_EQ(got.context, plan[order - 19] + 2 * splitTableBytes(order) + 256);
    EXPECT_EQ(got.work, work[order - 19] + 64);
    // Set-up space for n / 4 + 1 doubles, rounded up to 64 bytes, plus 64 more. The same formula
    // gives the order 11 figure above: 8 * 512 + 8 = 4104 rounds to 4160, and 64 more makes 4224.
    EXPECT_EQ(got.setup, fftCeil64(8 * ((int64_t{1} << order) / 4) + 8) + 64);
  }
}

// Each call breaks more than one rule where it can, so the returned code shows which check comes
// first: orders such as -1 and 31, then null outputs, then the flag, and last the upper limit that
// rejects 29. Order 29 passes the first check, which is why it can still report a null pointer or
// a bad flag. Reordering the checks in the query changes these results.
TEST_F(FFTAvxSetup, SizeQueryChecksInOrder) {
  int32_t a = 7, b = 7, c = 7;
  EXPECT_EQ(build().getSizeReal(31, 8, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
  EXPECT_EQ(build().getSizeReal(-1, 3, 1, nullptr, nullptr, nullptr), kFFTBadOrder);
  EXPECT_EQ(build().getSizeReal(29, 8, 1, &a, nullptr, &c), kFFTNullPointer);
  EXPECT_EQ(build().getSizeReal(29, 3, 1, &a, &b, &c), kFFTBadFlag);
  EXPECT_EQ(build().getSizeReal(29, 8, 1, &a, &b, &c), kFFTBadOrder);
  EXPECT_EQ(build().getSizeReal(10, 16, 1, &a, &b, &c), kFFTBadFlag);
  // A rejected query must leave the caller's variables as they were, including those whose
  // pointers were valid in the call that had a null one.
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 7);
}

TEST_F(FFTAvxSetup, HeaderFollowsTheFlagAndTheOrder) {
  struct CCase {
    int32_t order;
    int32_t flag;
    int32_t forward;
    int32_t inverse;
    double scale;
    int32_t workSize;
  };
  // Flag 1 scales the forward direction by 1/N, flag 2 the inverse by 1/N, and flag 4 both by
  // 1/sqrt(N), so order 8 gives 1/16. Flag 8 stores 0.0 as the factor, which therefore may be used
  // only when one of the scale fields is set. The work size is 8 * N bytes from order 8 and zero
  // in the smaller orders listed.
  const CCase cases[] = {{0, 4, 1, 1, 1.0, 0},
                         {4, 8, 0, 0, 0.0, 0},
                         {5, 1, 1, 0, 1.0 / 32, 0},
                         {7, 2, 0, 1, 1.0 / 128, 0},
                         {8, 4, 1, 1, 1.0 / 16, 2048},
                         {10, 8, 0, 0, 0.0, 8192},
                         {18, 1, 1, 0, 1.0 / 262144, 2097152}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", flag " << c.flag);
    // The memory starts 8 bytes past an aligned address, so the alignment check below proves that
    // set-up moves the header up to a 64-byte boundary itself.
    CTestContext ctx(build(), c.order, c.flag, 8);
    ASSERT_EQ(ctx.status(), kFFTOk);
    const FFTRealContext* h = ctx.context();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 63, 0u);
    EXPECT_EQ(h->id, kFFTRealContextId);
    EXPECT_EQ(h->order, c.order);
    EXPECT_EQ(h->scaleForward, c.forward);
    EXPECT_EQ(h->scaleInverse, c.inverse);
    EXPECT_EQ(h->scaleFactor, c.scale);
    EXPECT_EQ(h->hint, 1);
    EXPECT_EQ(h->reserved, 0);
    EXPECT_EQ(h->workSize, c.workSize);
    EXPECT_TRUE(ctx.canaryIntact());
    if (c.order >= 8) {
      // The bit-reverse table starts 136 bytes after the start of the header, with no rounding to
      // 64 bytes, unlike the twiddle table.
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(h->bitReverseTable),
                reinterpret_cast<const uint8_t*>(h) + 136);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(h->twiddleTable) & 63, 0u);
    }
  }
}

// The steps share one block of memory and depend on their order: the successful set-ups in the
// middle leave a valid header there, which the failing one at the end has to invalidate.
TEST_F(FFTAvxSetup, SetUpFailuresLeaveNoUsableContext) {
  CRawMemory memory(40000);
  FFTRealContext* ctx = nullptr;
  EXPECT_EQ(build().initReal(nullptr, 8, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
  EXPECT_EQ(build().initReal(&ctx, 29, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
  EXPECT_EQ(build().initReal(&ctx, -1, 8, 1, memory.at(0), nullptr), kFFTBadOrder);
  EXPECT_EQ(build().initReal(&ctx, 8, 8, 1, nullptr, nullptr), kFFTNullPointer);
  EXPECT_EQ(ctx, nullptr);

  // Order 11 is the largest order tried here, so 2048 points keep the buffers large enough for any
  // transform in this test, and the 5.0 fill shows whether one wrote to its destination.
  std::vector<double> x(2048, 1.0), out(2048, 5.0);
  // Reads the header directly from the block because a failed set-up hands back no pointer. This
  // works only while the block starts on a 64-byte boundary, where set-up places the header
  // without moving it.
  const auto* header = static_cast<const FFTRealContext*>(memory.at(0));
  EXPECT_EQ(build().initReal(&ctx, 8, 3, 1, memory.at(0), nullptr), kFFTBadFlag);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(header->id, 0);
  EXPECT_EQ(build().forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
  EXPECT_EQ(build().inverseReal(x.data(), out.data(), header, nullptr), kFFTBadContext);

  // Orders 5 to 10 need no set-up buffer; from order 11 a missing one gives -8 and leaves memory
  // that no transform accepts.
  for (int32_t order = 5; order <= 10; ++order) {
    EXPECT_EQ(build().initReal(&ctx, order, 8, 1, memory.at(0), nullptr), kFFTOk) << order;
  }
  // The loop left a pointer from its last success, so it is cleared to let the next check show
  // that a failed set-up does not store one.
  ctx = nullptr;
  EXPECT_EQ(build().initReal(&ctx, 11, 8, 1, memory.at(0), nullptr), kFFTNullPointer);
  EXPECT_EQ(ctx, nullptr);
  // The block held a valid order 10 context just before the failed call, so this rejection means
  // that set-up removed the old identification before giving up.
  EXPECT_EQ(build().forwardReal(x.data(), out.data(), header, nullptr), kFFTBadContext);
  for (double v : out) ASSERT_EQ(v, 5.0);
}

TEST_F(FFTAvxSetup, TablesStayInsideTheReportedSize) {
  for (int32_t order : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 23}) {
    for (int32_t offset : {0, 8}) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", offset " << offset);
      CTestContext ctx(build(), order, kFFTScaleBothSqrt, offset);
      ASSERT_EQ(ctx.status(), kFFTOk);
      EXPECT_TRUE(ctx.canaryIntact());
      // The reported size has 64 bytes of slack for aligning the buffer, and the header stores the
      // size without it: order 12 reports 32832 and stores 32768. Orders that need no work buffer
      // report zero, which must not turn into -64.
      const int64_t need = ctx.workSize() == 0 ? 0 : ctx.workSize() - 64;
      EXPECT_EQ(ctx.context()->workSize, need);
    }
  }
}

// Pins down the order in which the plan's tables follow each other: 256 tile offsets, 257 swap
// entries, then the twiddle table at the next 64-byte boundary and the first join table right
// behind it. Code that finds a table by its distance from another relies on this order.
TEST_F(FFTAvxSetup, RecursionPlanLayout) {
  CTestContext order19(build(), 19, kFFTNoScale);
  const FFTRealContext* c = order19.context();
  const int32_t* tiles = c->bitReverseTable;
  EXPECT_EQ(tiles[0], 0);
  EXPECT_EQ(tiles[1], 128 * 32);  // rev_8(1) = 128
  EXPECT_EQ(tiles[255], 255 * 32);
  // Reversing 8 bits leaves 16 of the 256 indices where they are, so 240 belong to pairs that
  // trade places, which puts the first terminator at position 240.
  EXPECT_EQ(tiles[256 + 240], 0);  // the swap table's first terminator
  EXPECT_EQ(tiles[256 + 256], 0);
  const auto* tilesEnd = reinterpret_cast<const uint8_t*>(tiles + 256 + 257);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->twiddleTable),
            static_cast<const uint8_t*>(fftAlign64(const_cast<uint8_t*>(tilesEnd))));
  // The twiddle table takes 16 bytes for each of 16384 complex entries, 262144 in all, with no gap
  // before the join table.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->joinTables[0]),
            reinterpret_cast<const uint8_t*>(c->twiddleTable) + 16 * 16384);
  EXPECT_EQ(c->joinTables[1], nullptr);
  EXPECT_EQ(c->workSize, 262144);

  CTestContext order22(build(), 22, kFFTNoScale);
  EXPECT_EQ(order22.context()->workSize, 2097152);
}

// ---- Transforms.

const CLayout kLayouts[] = {
    {false, 0, "out of place, aligned"},
    {true, 0, "in place, aligned"},
    {false, 8, "out of place, 8-byte offset"},
    {true, 16, "in place, 16-byte offset"},
};

// Forward and inverse of orders 0 to 18 against the reference, in every layout, agreeing with
// the baseline; every layout gives the same bits.
TEST_F(FFTAvxTransform, MatchesTheReferenceAndTheBaselineForOrders0To18) {
  for (int32_t order = 0; order <= 18; ++order) {
    const int64_t n = int64_t{1} << order;
    CTestContext base(baseline(), order, kFFTNoScale);
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "order " << order << (inverse ? ", inverse" : ", forward"));
      const std::vector<double> x =
          randomSignal(n, static_cast<uint32_t>(order + (inverse ? 300 : 0)));
      const std::vector<long double> ref = inverse ? referenceInverse(x) : referenceForward(x);
      std::vector<double> fromBaseline(n);
      // The entries are plain function pointers with the same signature, so one body can test both
      // directions.
      auto op = inverse ? baseline().inverseReal : baseline().forwardReal;
      ASSERT_EQ(op(x.data(), fromBaseline.data(), base.context(), base.work()), kFFTOk);
      // Keeps the output of the first layout; the later ones are compared with it byte by byte, so
      // the arithmetic must not vary with alignment or placement.
      std::vector<double> first;
      for (const CLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // The layout's offset shifts the context as well as both signal buffers, so misaligned
        // set-up memory is covered by the same comparison.
        CTestContext ctx(build(), order, kFFTNoScale, layout.offset);
        ASSERT_EQ(ctx.status(), kFFTOk);
        CTestBuffer src(n, layout.offset);
        CTestBuffer dst(n, layout.offset);
        std::memcpy(src.data(), x.data(), 8 * n);
        double* out = layout.inPlace ? src.data() : dst.data();
        auto run = inverse ? build().inverseReal : build().forwardReal;
        ASSERT_EQ(run(src.data(), out, ctx.context(), ctx.work()), kFFTOk);
        EXPECT_LT(relativeRms(out, ref), tolerance(order));
        // Widened to long double only because relativeRms takes its reference in that type; no
        // precision is gained.
        std::vector<long double> other(fromBaseline.begin(), fromBaseline.end());
        EXPECT_LT(relativeRms(out, other), 1e-13);
        if (!layout.inPlace) {
          EXPECT_EQ(std::memcmp(src.data(), x.data(), 8 * n), 0) << "source modified";
        }
        if (first.empty()) {
          first.assign(out, out + n);
        } else {
          EXPECT_EQ(std::memcmp(first.data(), out, 8 * n), 0) << "layouts differ";
        }
      }
    }
  }
}

// Orders 19 and 23 (the recursive driver with split 4 and split 8): against the baseline; at
// order 19 also in place and through an unaligned destination. (Orders 20 to 22 differ from 19
// only in the leaf size, which the leaf test covers.)
TEST_F(FFTAvxTransform, LargeOrdersAgreeWithTheBaseline) {
  for (int32_t order : {19, 23}) {
    const int64_t n = int64_t{1} << order;
    CTestContext base(baseline(), order, kFFTNoScale);
    CTestContext ctx(build(), order, kFFTNoScale);
    ASSERT_EQ(ctx.status(), kFFTOk);
    const std::vector<double> x = randomSignal(n, static_cast<uint32_t>(order));
    std::vector<double> expected(n);
    CTestBuffer out(n, 0);
    CTestBuffer shifted(n, 8);
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "order " << order << (inverse ? ", inverse" : ", forward"));
      auto ours = inverse ? build().inverseReal : build().forwardReal;
      auto theirs = inverse ? baseline().inverseReal : baseline().forwardReal;
      ASSERT_EQ(theirs(x.data(), expected.data(), base.context(), base.work()), kFFTOk);
      ASSERT_EQ(ours(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
      std::vector<long double> ref(expected.begin(), expected.end());
      EXPECT_LT(relativeRms(out.data(), ref), 1e-13);
      if (order == 19) {
        std::memcpy(shifted.data(), x.data(), 8 * n);
        ASSERT_EQ(ours(shifted.data(), shifted.data(), ctx.context(), ctx.work()), kFFTOk);
        EXPECT_EQ(std::memcmp(shifted.data(), out.data(), 8 * n), 0) << "in place differs";
        // Passing no work buffer here also sends the recursive driver through its own allocation,
        // while the destination is 8 bytes off alignment.
        ASSERT_EQ(ours(x.data(), shifted.data(), ctx.context(), nullptr), kFFTOk);
        EXPECT_EQ(std::memcmp(shifted.data(), out.data(), 8 * n), 0) << "unaligned differs";
      }
    }
  }
}

// From order 24 an out-of-place call copies the source into the destination and permutes it
// there: the same bits as in place, the source untouched, and an impulse's exact spectrum.
bool impulseSpectrumHolds(const double* spectrum, int64_t n, int64_t position) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int64_t k = 1; k < n / 2; k += 9973) {
    // The product is reduced modulo n in integers, so the angle stays within one turn and loses no
    // precision for large k. Even at order 28 the product is below 2e12, far inside 64 bits.
    const long double angle = -2.0L * pi * static_cast<long double>((position * k) % n) / n;
    if (std::fabs(spectrum[2 * k] - static_cast<double>(std::cos(angle))) > 1e-13) return false;
    if (std::fabs(spectrum[2 * k + 1] - static_cast<double>(std::sin(angle))) > 1e-13) return false;
  }
  return true;
}

// Runs out of place first, then reuses x for the in-place forward and inverse, which saves a third
// large array. The source check therefore has to come before the in-place call. An ASSERT failure
// returns from this helper only, so a caller's loop goes on to the next order.
void checkOutOfPlaceCopyPath(int32_t order) {
  const int64_t n = int64_t{1} << order;
  CTestContext ctx(build(), order, kFFTNoScale);
  ASSERT_EQ(ctx.status(), kFFTOk);
  std::vector<double> x(n, 0.0);
  const int64_t position = 12345;
  x[position] = 1.0;
  CTestBuffer out(n, 0);
  ASSERT_EQ(build().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
  EXPECT_EQ(x[position], 1.0);
  EXPECT_TRUE(impulseSpectrumHolds(out.data(), n, position));
  EXPECT_EQ(out.data()[0], 1.0);
  EXPECT_EQ(out.data()[1], -1.0);  // odd position
  ASSERT_EQ(build().forwardReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
  EXPECT_EQ(std::memcmp(x.data(), out.data(), 8 * n), 0) << "in place differs";
  ASSERT_EQ(build().inverseReal(x.data(), x.data(), ctx.context(), ctx.work()), kFFTOk);
  double worst = 0.0;
  for (int64_t i = 0; i < n; ++i)
    worst = std::fmax(worst, std::fabs(x[i] - (i == position ? n : 0.0)));
  EXPECT_LT(worst, 1e-15 * static_cast<double>(n));
}

TEST_F(FFTAvxTransform, Order24CopiesBeforePermuting) { checkOutOfPlaceCopyPath(24); }

// Orders 25 to 28 need up to about 5 GiB; run by hand:
//   fft_avx_tests --gtest_also_run_disabled_tests --gtest_filter='*LargestOrders*'
TEST_F(FFTAvxTransform, DISABLED_LargestOrders) {
  for (int32_t order = 25; order <= 28; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    checkOutOfPlaceCopyPath(order);
  }
}

// Compares the recursive driver with the long-double reference directly, so an error that both
// builds shared could not hide as it might in the baseline comparison.
TEST_F(FFTAvxTransform, Order19MatchesTheReference) {
  const int32_t order = 19;
  const int64_t n = int64_t{1} << order;
  CTestContext ctx(build(), order, kFFTNoScale);
  const std::vector<double> x = randomSignal(n, 19u);
  std::vector<double> out(n);
  ASSERT_EQ(build().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
  EXPECT_LT(relativeRms(out.data(), referenceForward(x)), tolerance(order));
  ASSERT_EQ(build().inverseReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
  EXPECT_LT(relativeRms(out.data(), referenceInverse(x)), tolerance(order));
}

// Small integers pass through these orders without rounding, which is why exact equality is used.
// For {1, 2, 3, 4} the sum is 10, the alternating sum is -2 and bin 1 is (1 - 3) + (4 - 2)i,
// stored as {10, -2, -2, 2}.
TEST_F(FFTAvxTransform, SmallOrderExamples) {
  CTestContext ctx(build(), 2, kFFTNoScale);
  CTestContext scaled(build(), 2, kFFTScaleInverse);
  const double x[4] = {1, 2, 3, 4};
  double out[4];
  ASSERT_EQ(build().forwardReal(x, out, ctx.context(), nullptr), kFFTOk);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{10, -2, -2, 2}));
  ASSERT_EQ(build().inverseReal(x, out, ctx.context(), nullptr), kFFTOk);
  // Here the input is read as a packed spectrum: bin 0 is 1, bin 2 is 2 and bin 1 is 3 + 4i. The
  // first output is 1 + 2 + 2 * 3 = 9 and the second is 1 - 2 - 2 * 4 = -9.
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{9, -9, -3, 7}));
  const double spectrum[4] = {10, -2, -2, 2};
  ASSERT_EQ(build().inverseReal(spectrum, out, ctx.context(), nullptr), kFFTOk);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{4, 8, 12, 16}));
  ASSERT_EQ(build().inverseReal(spectrum, out, scaled.context(), nullptr), kFFTOk);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 2, 3, 4}));

  CTestContext one(build(), 0, kFFTScaleForward);
  const double v = 3.5;
  ASSERT_EQ(build().forwardReal(&v, out, one.context(), nullptr), kFFTOk);
  EXPECT_EQ(out[0], 3.5);
  CTestContext two(build(), 1, kFFTNoScale);
  ASSERT_EQ(build().forwardReal(x, out, two.context(), nullptr), kFFTOk);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], -1.0);
}

// Forward then inverse: N times the input with flag 8, the input with flags 1, 2 and 4; a scaled
// forward is the unscaled one times the factor.
TEST_F(FFTAvxTransform, ScalingFlags) {
  const int32_t flags[] = {kFFTNoScale, kFFTScaleForward, kFFTScaleInverse, kFFTScaleBothSqrt};
  for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 17, 18, 19, 20}) {
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 7u + static_cast<uint32_t>(order));
    CTestContext plain(build(), order, kFFTNoScale);
    std::vector<double> unscaled(n);
    ASSERT_EQ(build().forwardReal(x.data(), unscaled.data(), plain.context(), plain.work()),
              kFFTOk);
    for (int32_t flag : flags) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", flag " << flag);
      CTestContext ctx(build(), order, flag);
      ASSERT_EQ(ctx.status(), kFFTOk);
      std::vector<double> y(x);
      ASSERT_EQ(build().forwardReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
      // With flag 2 the header holds a factor that belongs to the inverse only, so the forward
      // direction has to consult scaleForward before using it.
      const double f = ctx.context()->scaleForward ? ctx.context()->scaleFactor : 1.0;
      double worst = 0.0, peak = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        // The error is judged against the largest output, not point by point, because bins that
        // nearly cancel have a large relative error of their own.
        worst = std::fmax(worst, std::fabs(y[i] - f * unscaled[i]));
        peak = std::fmax(peak, std::fabs(f * unscaled[i]));
      }
      EXPECT_LE(worst, 1e-14 * peak) << "scaled forward";
      ASSERT_EQ(build().inverseReal(y.data(), y.data(), ctx.context(), ctx.work()), kFFTOk);
      const double gain = flag == kFFTNoScale ? static_cast<double>(n) : 1.0;
      worst = 0.0;
      for (int64_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(y[i] - gain * x[i]));
      EXPECT_LT(worst, gain * 1e-14 * (order + 1));
    }
  }
}

// Impulse: all ones; constant: N at DC; alternating: N at Nyquist; single inverse bins.
TEST_F(FFTAvxTransform, SpecialSignals) {
  for (int32_t order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(build(), order, kFFTNoScale);
    std::vector<double> x(n, 0.0), out(n);
    x[0] = 1.0;
    ASSERT_EQ(build().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    for (int64_t k = 0; k < n; ++k)
      ASSERT_NEAR(out[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0, 1e-15) << k;
    for (int64_t i = 0; i < n; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
    ASSERT_EQ(build().forwardReal(x.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    EXPECT_NEAR(out[1], static_cast<double>(n), 1e-15 * n);
    for (int64_t k = 2; k < n; ++k) ASSERT_NEAR(out[k], 0.0, 1e-15 * n) << k;
    // With n = 2 the bin n/4 does not exist, and the index 2 * (n / 4) would land on slot 0.
    if (order < 2) continue;
    std::vector<double> spec(n, 0.0);
    const double r = 0.75, q = -1.25;
    spec[2 * (n / 4)] = r;
    spec[2 * (n / 4) + 1] = q;
    ASSERT_EQ(build().inverseReal(spec.data(), out.data(), ctx.context(), ctx.work()), kFFTOk);
    // Bin n/4 turns by a quarter circle per sample, and its mirrored conjugate doubles the real
    // part, so the output repeats every four samples: 1.5, 2.5, -1.5, -2.5 for r = 0.75 and q =
    // -1.25.
    const double expected[4] = {2 * r, -2 * q, -2 * r, 2 * q};
    for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], expected[i % 4], 1e-13) << i;
  }
}

TEST_F(FFTAvxTransform, InvalidCallsAreRejectedBeforeTouchingData) {
  // The three orders take different routes: one without a work buffer, one through the direct core
  // and one through the recursive driver.
  for (int32_t order : {3, 8, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    expectInvalidCallsRejected(build(), order);
  }
}

// The allocator table is shared by the whole process, so the failing one is in force only around
// the transform calls. It is put back before any assertion runs, because an ASSERT that returned
// early would leave it in place for later tests.
TEST_F(FFTAvxTransform, FailedWorkAllocationGivesNoMemoryAndLeavesDestination) {
  const FFTAllocatorTable saved = fftGetAllocatorTable();
  FFTAllocatorTable failing = saved;
  failing.allocate = [](size_t) -> void* { return nullptr; };
  for (int32_t order : {8, 19}) {
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(build(), order, kFFTNoScale);
    std::vector<double> x(n, 1.0), out(n, 42.0);
    fftSetAllocatorTable(failing);
    const int32_t forward = build().forwardReal(x.data(), out.data(), ctx.context(), nullptr);
    const int32_t inverse = build().inverseReal(x.data(), out.data(), ctx.context(), nullptr);
    fftSetAllocatorTable(saved);
    EXPECT_EQ(forward, kFFTNoMemory) << order;
    EXPECT_EQ(inverse, kFFTNoMemory) << order;
    for (double v : out) ASSERT_EQ(v, 42.0);
  }
  // Orders up to 7 need no work buffer at all.
  CTestContext small(build(), 7, kFFTNoScale);
  std::vector<double> x(128, 1.0), out(128);
  fftSetAllocatorTable(failing);
  const int32_t status = build().forwardReal(x.data(), out.data(), small.context(), nullptr);
  fftSetAllocatorTable(saved);
  EXPECT_EQ(status, kFFTOk);
}

// Without a work buffer the call allocates its own; an unaligned one is aligned inside the call.
TEST_F(FFTAvxTransform, WorkBufferChoiceDoesNotChangeTheResult) {
  for (int32_t order : {6, 8, 12, 18, 19}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 11u);
    CTestContext ctx(build(), order, kFFTScaleBothSqrt);
    // Used only for its work buffer, which is shifted by 24 bytes; the transform still runs with
    // the aligned context. Both have the same order, so the buffer is large enough.
    CTestContext odd(build(), order, kFFTScaleBothSqrt, 24);
    std::vector<double> a(n), b(n), c(n);
    ASSERT_EQ(build().forwardReal(x.data(), a.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(build().forwardReal(x.data(), b.data(), ctx.context(), nullptr), kFFTOk);
    ASSERT_EQ(build().forwardReal(x.data(), c.data(), ctx.context(), odd.work()), kFFTOk);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 8 * n), 0);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), 8 * n), 0);
    // The output b is reused once its forward result has been compared, while a stays intact as
    // the common input of both inverse calls.
    ASSERT_EQ(build().inverseReal(a.data(), b.data(), ctx.context(), ctx.work()), kFFTOk);
    ASSERT_EQ(build().inverseReal(a.data(), c.data(), ctx.context(), nullptr), kFFTOk);
    EXPECT_EQ(std::memcmp(b.data(), c.data(), 8 * n), 0);
  }
}

// The core works inside an aligned destination of an out-of-place call: the work buffer stays
// as it was. Transforms never write into the context either.
TEST_F(FFTAvxTransform, OutOfPlaceIntoAlignedDestinationLeavesWorkAndContextAlone) {
  for (int32_t order : {8, 9, 10, 11, 12, 14, 16, 18}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    CTestContext ctx(build(), order, kFFTNoScale);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(ctx.context());
    // Set-up may move the header up to 63 bytes into its memory, so a copy of the full reported
    // size taken from the header could run past the end; the last 64 bytes are left out.
    const std::vector<uint8_t> before(begin, begin + ctx.contextSize() - 64);
    std::vector<uint8_t> work(static_cast<size_t>(ctx.workSize()), 0x5C);
    const std::vector<double> x = randomSignal(n, 2u);
    CTestBuffer dst(n, 0);
    ASSERT_EQ(build().forwardReal(x.data(), dst.data(), ctx.context(), work.data()), kFFTOk);
    // Checked before the inverse call, because that one runs in place and is not covered by the
    // promise to leave the work buffer alone.
    for (uint8_t v : work) ASSERT_EQ(v, 0x5C);
    ASSERT_EQ(build().inverseReal(dst.data(), dst.data(), ctx.context(), work.data()), kFFTOk);
    EXPECT_EQ(std::memcmp(before.data(), begin, before.size()), 0);
  }
}

// Through the dispatch: level 4 runs this build on an AVX processor.
TEST_F(FFTAvxTransform, DispatchLevel4RunsThisBuild) {
  EXPECT_STREQ(fftBuildForLevel(4).name, "avx");
  fftInit();
  // Stops the test if another level was chosen, since the bit comparison below has a meaning only
  // when the dispatch leads to this build.
  ASSERT_EQ(fftGetLevel(), 4);
  int32_t contextSize = 0, setupSize = 0, workSize = 0;
  ASSERT_EQ(fftGetSizeReal(12, 8, 0, &contextSize, &setupSize, &workSize), kFFTOk);
  EXPECT_EQ(contextSize, 67968);
  // The context is made directly by this build and then passed to the dispatched function as well,
  // so both calls read the same tables and the outputs must be equal.
  CTestContext ctx(build(), 12, kFFTNoScale);
  const std::vector<double> x = randomSignal(4096, 9u);
  std::vector<double> a(4096), b(4096);
  ASSERT_EQ(fftForwardReal(x.data(), a.data(), ctx.context(), nullptr), kFFTOk);
  ASSERT_EQ(build().forwardReal(x.data(), b.data(), ctx.context(), nullptr), kFFTOk);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
