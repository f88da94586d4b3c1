// Size query, context set-up and recursion plan of the SSSE3 and SSE4.1 builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/FFTSseBuilds.h"
#include "fft/FFTTestSupport.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// Follows a context from size query to finished tables. getSizeReal reports the bytes for context,
// setup scratch and work, the caller supplies that memory, and initReal places a header and its
// tables inside the context block. The tests pin these numbers, the order of the error checks, and
// the table positions, measured through this cast so that pointer differences count bytes. The
// expected values differ between the builds only where their split layouts or recursion plans
// differ, at order 17 and above.
const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

TEST(FFTSseSetup, LevelsTwoAndThreeDispatchToTheirBuilds) {
  // Addresses are compared, so each level must return the build's own table and not an equal copy.
  EXPECT_EQ(&fftBuildForLevel(2), &ssse3::kEntries);
  EXPECT_EQ(&fftBuildForLevel(3), &sse41::kEntries);
  EXPECT_STREQ(ssse3::kEntries.name, "ssse3");
  EXPECT_STREQ(sse41::kEntries.name, "sse41");
}

TEST(FFTSseSetup, SizeTableOfOrders0To17) {
  struct CRow {
    int32_t order, context, setup, work;
  };
  // From order 7 the work column is 16 bytes for each of 2^(order-1) complex points plus 64: order
  // 7 gives 16 * 64 + 64 = 1088. From order 11 setup is 2 * 2^order + 128, so 4096 + 128 = 4224
  // there.
  const CRow rows[] = {{6, 768, 0, 0},           {7, 2496, 0, 1088},
                       {8, 4608, 0, 2112},       {9, 8832, 0, 4160},
                       {10, 17280, 0, 8256},     {11, 34176, 4224, 16448},
                       {12, 67968, 8320, 32832}, {13, 135552, 16512, 65600},
                       {14, 270720, 32896, 131136}, {15, 541056, 65664, 262208},
                       {16, 1081728, 131200, 524352}, {17, 1132928, 262272, 1048640}};
  for (const CSseBuild& build : kSseBuilds) {
    for (int32_t order = 0; order <= 17; ++order) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      // Orders without a row, 0 to 5, need 200 bytes of context and no other memory.
      CRow expected = {order, 200, 0, 0};
      for (const CRow& row : rows) {
        if (row.order == order) expected = row;
      }
      // The row for order 17 assumes two-level split tables of 9216 bytes each. A build that
      // switches at 19 still has flat ones of 4 * 131072 = 524288 bytes, and two of those add the
      // 1030144 bytes of difference.
      if (order == 17 && build.splitLargeOrder == 19) expected.context = 2163072;
      // Starting at -1 exposes an output that was never written, since 0 is a valid answer.
      int32_t context = -1, setup = -1, work = -1;
      // The scaling flag must not change any size.
      for (int32_t flag : {1, 2, 4, 8}) {
        ASSERT_EQ(build.entries->getSizeReal(order, flag, 77, &context, &setup, &work), kFFTOk);
        EXPECT_EQ(context, expected.context);
        EXPECT_EQ(setup, expected.setup);
        EXPECT_EQ(work, expected.work);
      }
    }
  }
}

TEST(FFTSseSetup, SizeQueryChecksInOrder) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    int32_t a = 0, b = 0, c = 0;
    auto size = build.entries->getSizeReal;
    EXPECT_EQ(size(31, 8, 0, nullptr, nullptr, nullptr), kFFTBadOrder);
    EXPECT_EQ(size(-1, 8, 0, nullptr, nullptr, nullptr), kFFTBadOrder);
    // Order 29 gets past the first range check, so the null pointer is reported, then the bad flag
    // on the next call, and the order is refused only once everything else is valid.
    EXPECT_EQ(size(29, 8, 0, &a, nullptr, &c), kFFTNullPointer);
    EXPECT_EQ(size(29, 3, 0, &a, &b, &c), kFFTBadFlag);
    EXPECT_EQ(size(29, 8, 0, &a, &b, &c), kFFTBadOrder);
    EXPECT_EQ(size(10, 0, 0, &a, &b, &c), kFFTBadFlag);
  }
}

// Context and work bytes of the recursion for every top-level order, and the work bytes of the
// plan by order (orders 18 to 28, n = order - 1).
TEST(FFTSseSetup, RecursionSizes) {
  // Indexed by n - 17. The need is not monotonic: it peaks at 1048576 for n = 24 and drops to
  // 131072 for n = 25, so a size from one order cannot stand in for another.
  const int32_t work[] = {32768, 65536, 131072, 131072, 131072, 262144, 524288, 1048576,
                          131072, 131072, 131072};
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    int32_t context = 0, setup = -1, workBytes = 0;
    build.recursiveSizes(17, &context, &setup, &workBytes);
    EXPECT_EQ(context, 1212544);
    EXPECT_EQ(setup, 0);
    EXPECT_EQ(workBytes, 32768);
    build.recursiveSizes(27, &context, &setup, &workBytes);
    // The plans differ by 98304 context bytes at this n, yet need the same work bytes.
    EXPECT_EQ(context, build.splitLargeOrder == 17 ? 1078592640 : 1078494336);
    EXPECT_EQ(workBytes, 131072);
    for (int32_t n = 17; n <= 27; ++n) {
      build.recursiveSizes(n, &context, &setup, &workBytes);
      EXPECT_EQ(workBytes, work[n - 17]) << "n " << n;
      int32_t reported = 0, reportedSetup = 0, reportedWork = 0;
      ASSERT_EQ(build.entries->getSizeReal(n + 1, 8, 0, &reported, &reportedSetup, &reportedWork),
                kFFTOk);
      // The public query takes order n + 1 and adds 64 bytes, room to move the work buffer up to a
      // 64-byte boundary: 32768 becomes 32832.
      EXPECT_EQ(reportedWork, work[n - 17] + 64) << "n " << n;
    }
  }
}

TEST(FFTSseSetup, SplitTablesOfTheTwoBuilds) {
  // Rows are builds and columns are n = 17 to 20. The builds part at n = 19, where SSE4.1 already
  // takes 8 and 13, and meet again from n = 21.
  const int32_t splitK[2][4] = {{6, 6, 6, 7}, {6, 6, 8, 8}};
  const int32_t blockT[2][4] = {{10, 10, 10, 11}, {10, 10, 13, 13}};
  for (int32_t b = 0; b < 2; ++b) {
    const CSseBuild& build = kSseBuilds[b];
    SCOPED_TRACE(build.name);
    for (int32_t n = 17; n <= 20; ++n) {
      EXPECT_EQ(build.splitBits[n], splitK[b][n - 17]) << n;
      EXPECT_EQ(build.blockBits[n], blockT[b][n - 17]) << n;
    }
    for (int32_t n = 21; n <= 30; ++n) {
      EXPECT_EQ(build.splitBits[n], 8) << n;
      EXPECT_EQ(build.blockBits[n], 13) << n;
    }
  }
}

TEST(FFTSseSetup, HeaderFollowsTheScalingFlag) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    CTestContext none(*build.entries, 3, kFFTNoScale);
    ASSERT_EQ(none.status(), kFFTOk);
    // An unscaled context stores 0.0 and not 1.0, so the factor may be used only after checking
    // the direction's flag.
    EXPECT_EQ(none.context()->scaleFactor, 0.0);
    EXPECT_EQ(none.context()->scaleForward, 0);
    EXPECT_EQ(none.context()->scaleInverse, 0);
    EXPECT_EQ(none.context()->workSize, 0);
    CTestContext sqrtFlag(*build.entries, 1, kFFTScaleBothSqrt);
    // Order 1 has N = 2. Both directions carry 1/sqrt(2), so a round trip is divided by 2 in
    // total.
    EXPECT_EQ(sqrtFlag.context()->scaleFactor, 1.0 / std::sqrt(2.0));
    EXPECT_EQ(sqrtFlag.context()->scaleForward, 1);
    EXPECT_EQ(sqrtFlag.context()->scaleInverse, 1);
    CTestContext forward(*build.entries, 10, kFFTScaleForward);
    EXPECT_EQ(forward.context()->scaleFactor, 1.0 / 1024);
    EXPECT_EQ(forward.context()->scaleInverse, 0);
    CTestContext inverse(*build.entries, 12, kFFTScaleInverse);
    EXPECT_EQ(inverse.context()->scaleForward, 0);
    EXPECT_EQ(inverse.context()->scaleInverse, 1);
    EXPECT_EQ(inverse.context()->hint, 1);
    EXPECT_EQ(inverse.context()->id, kFFTRealContextId);
  }
}

TEST(FFTSseSetup, FailedSetUpLeavesNoUsableContext) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    // Filled with a nonzero byte so that an id of 0 found later must have been written by
    // initReal.
    std::vector<uint8_t> memory(70000, 0xCC);
    FFTRealContext* ctx = nullptr;
    auto init = build.entries->initReal;
    // The missing result pointer outranks the invalid order 40.
    EXPECT_EQ(init(nullptr, 40, 8, 0, memory.data(), nullptr), kFFTNullPointer);
    EXPECT_EQ(init(&ctx, 29, 8, 0, memory.data(), nullptr), kFFTBadOrder);
    EXPECT_EQ(init(&ctx, 5, 8, 0, nullptr, nullptr), kFFTNullPointer);
    EXPECT_EQ(init(&ctx, 9, 5, 0, memory.data(), nullptr), kFFTBadFlag);
    EXPECT_EQ(ctx, nullptr);
    // Looks at the first 64-byte boundary in the block, where the header goes, because ctx itself
    // stays null after a failure.
    const FFTRealContext* header =
        reinterpret_cast<const FFTRealContext*>(fftAlign64(memory.data()));
    EXPECT_EQ(header->id, 0);
    // Order 11 is the first to need setup scratch, so a null setup buffer is an error here
    // although smaller orders accept it.
    EXPECT_EQ(init(&ctx, 11, 8, 0, memory.data(), nullptr), kFFTNullPointer);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(header->id, 0);
    std::vector<double> x(2048, 1.0);
    // With its id at 0 the header is refused by the transform, so a failed set-up cannot be run by
    // mistake.
    EXPECT_EQ(build.entries->forwardReal(x.data(), x.data(), header, nullptr), kFFTBadContext);
  }
}

TEST(FFTSseSetup, TableLayoutsOfOrders6And7) {
  for (const CSseBuild& build : kSseBuilds) {
    SCOPED_TRACE(build.name);
    CTestContext six(*build.entries, 6, kFFTNoScale);
    const uint8_t* base = bytesOf(six.context());
    // Each split table takes 4 * 64 = 256 bytes: 192 to 448, then 448 to 704. The 64 bytes of
    // alignment room bring that to the 768 in the size table.
    EXPECT_EQ(bytesOf(six.context()->splitForwardTable), base + 192);
    EXPECT_EQ(bytesOf(six.context()->splitInverseTable), base + 448);
    EXPECT_EQ(six.context()->workSize, 0);
    EXPECT_EQ(six.context()->bitReverseTable, nullptr);

    CTestContext seven(*build.entries, 7, kFFTNoScale);
    base = bytesOf(seven.context());
    EXPECT_EQ(bytesOf(seven.context()->bitReverseTable), base + 136);
    // The 17 index words end at 136 + 68 = 204, and the twiddles start at the next multiple of 64.
    EXPECT_EQ(bytesOf(seven.context()->twiddleTable), base + 256);
    // Entry i is i with its 5 bits reversed: 3 is 00011 and gives 11000 = 24. A zero word follows
    // the 16 entries.
    const int32_t expected[17] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(seven.context()->bitReverseTable[i], expected[i]) << i;
    EXPECT_EQ(bytesOf(seven.context()->splitForwardTable), base + 256 + 16 * 64);
    EXPECT_EQ(seven.context()->workSize, 16 * 64);
  }
}

// The split tables take their two-level layout from order 17 (SSSE3) or 19 (SSE4.1).
TEST(FFTSseSetup, SplitLayoutFollowsTheBuild) {
  for (const CSseBuild& build : kSseBuilds) {
    for (int32_t order : {16, 17, 18, 19}) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      CTestContext ctx(*build.entries, order, kFFTNoScale);
      ASSERT_EQ(ctx.status(), kFFTOk);
      const int64_t n = int64_t{1} << order;
      // The inverse table directly follows the forward one, so the distance between them is the
      // size of one table.
      const int64_t bytes = bytesOf(ctx.context()->splitInverseTable) -
                            bytesOf(ctx.context()->splitForwardTable);
      // At order 17 SSSE3 expects 8192 + 1024 = 9216 bytes and SSE4.1 the flat 524288.
      EXPECT_EQ(bytes, order < build.splitLargeOrder ? 4 * n : 8192 + n / 128);
      EXPECT_TRUE(ctx.canaryIntact());
    }
  }
}

// Every order's tables stay inside the reported size, also from a context 8 bytes past a 64-byte
// boundary; the recursive orders fill the plan's pointers and work size.
TEST(FFTSseSetup, TablesStayInsideTheReportedSize) {
  const int32_t planWork[] = {32768, 65536, 131072, 131072};
  for (const CSseBuild& build : kSseBuilds) {
    for (int32_t order = 0; order <= 21; ++order) {
      for (int32_t offset : {0, 8}) {
        SCOPED_TRACE(testing::Message() << build.name << ", order " << order << ", offset " << offset);
        CTestContext ctx(*build.entries, order, kFFTScaleForward, offset);
        ASSERT_EQ(ctx.status(), kFFTOk);
        EXPECT_TRUE(ctx.canaryIntact());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.context()) % 64, 0u);
        // The context holds the bare work size and the query the padded one. The 64 is added only
        // when work is needed, as small orders report 0.
        EXPECT_LE(ctx.context()->workSize + (ctx.context()->workSize > 0 ? 64 : 0), ctx.workSize());
        if (order >= 18) {
          EXPECT_EQ(ctx.context()->workSize, planWork[order - 18]);
          EXPECT_EQ(bytesOf(ctx.context()->bitReverseTable), bytesOf(ctx.context()) + 136);
          EXPECT_NE(ctx.context()->twiddleTable, nullptr);
          // Through order 21 a single join table is in use; the other two slots must be null and
          // not left unset.
          EXPECT_NE(ctx.context()->joinTables[0], nullptr);
          EXPECT_EQ(ctx.context()->joinTables[1], nullptr);
          EXPECT_EQ(ctx.context()->joinTables[2], nullptr);
        }
      }
    }
  }
}

TEST(FFTSseSetup, SettingUpAgainRebuildsTheSameContext) {
  for (const CSseBuild& build : kSseBuilds) {
    for (int32_t order : {6, 12, 18}) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      int32_t contextSize = 0, setupSize = 0, workSize = 0;
      build.entries->getSizeReal(order, kFFTScaleInverse, 0, &contextSize, &setupSize, &workSize);
      std::vector<uint8_t> memory(contextSize, 0);
      // The extra 64 bytes keep the vector from being empty at order 6, where no setup scratch is
      // needed.
      std::vector<uint8_t> setup(setupSize + 64, 0);
      FFTRealContext* ctx = nullptr;
      ASSERT_EQ(build.entries->initReal(&ctx, order, kFFTScaleInverse, 0, memory.data(), setup.data()),
                kFFTOk);
      // Set-up is repeated in the same block because the context holds pointers into itself, which
      // would differ at another address.
      const std::vector<uint8_t> first = memory;
      // Spoils the scratch so that the second run cannot lean on what the first left there.
      std::memset(setup.data(), 0x5A, setup.size());
      ASSERT_EQ(build.entries->initReal(&ctx, order, kFFTScaleInverse, 0, memory.data(), setup.data()),
                kFFTOk);
      EXPECT_EQ(first, memory);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
