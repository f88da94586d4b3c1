// The deeper recursion level of the AVX build, which only orders 27 and 28 reach (a level of 2^18
// or 2^19 values below their top level), run directly on a sub-array with tables of that size
// alone: every bin is checked in the normal run, without the gigabytes those orders need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fft/FFTBuilds.h"
#include "fft/FFTSetup.h"
#include "fft/FFTTestSupport.h"
#include "fft/avx/FFTAvx.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

using FFTAvxRecursion = CAvxTest;

// The deeper level of 2^n values with its own tables: the plan's level builder writes them as
// level 1 (the leaf twiddles and the level's twiddle table, into memory of the size that the size
// query gives a level), from the sine table of order n + 1, that of the smaller context whose top
// level has the same size.
class CDeeperLevel {
public:
    explicit CDeeperLevel(int32_t n) : m_n(n) {
        int32_t contextBytes = 0;
        int32_t setupBytes = 0;
        avx::fftRecursiveLevelSizes(n, &contextBytes, &setupBytes, &m_workBytes);
        m_tableBytes = contextBytes;
        m_tables.assign(static_cast<size_t>(contextBytes) + 128, 0);
        std::vector<double> sineStorage((size_t{1} << (n - 1)) + 16);
        double* sine = static_cast<double*>(fftAlign64(sineStorage.data()));
        avx::fftInitSineTable(n + 1, sine);
        std::memset(&m_context, 0, sizeof(m_context));
        m_context.id = kFFTRealContextId;
        m_start = static_cast<uint8_t*>(fftAlign64(m_tables.data()));
        m_end = static_cast<uint8_t*>(avx::fftBuildRecursiveLevel(&m_context, n, sine, n + 1, 1, m_start));
    }

    FFTRealContext& context() { return m_context; }
    int32_t workBytes() const { return m_workBytes; }
    // The builder wrote no byte past what the size query reserves for the level.
    bool fitsItsReservation() const { return m_end - m_start <= m_tableBytes; }

private:
    int32_t m_n;
    int32_t m_workBytes = 0;
    int32_t m_tableBytes = 0;
    std::vector<uint8_t> m_tables;
    uint8_t* m_start = nullptr;
    uint8_t* m_end = nullptr;
    FFTRealContext m_context;
};

struct CLevelCase {
    int32_t n;
    bool inverse;
    bool scaled;
    int32_t offset;  // bytes past a 64-byte boundary of the sub-array
    const char* name;
};

// n = 18 is the deeper level of order 27 (leaves of 2^14 values), n = 19 that of order 28 (leaves
// of 2^15); scaled levels scale their leaves by the factor of those orders' flag 1 or 2.
const CLevelCase kLevelCases[] = {
    {18, false, false, 0, "order 27, forward"},
    {18, true, true, 8, "order 27, inverse, scaled, sub-array 8 bytes past alignment"},
    {19, false, true, 16, "order 28, forward, scaled, sub-array 16 bytes past alignment"},
    {19, true, false, 0, "order 28, inverse"},
};

constexpr double kSentinel = -3.25;

// The level on sub-array 1 of a block of two: the bit-reversed input of a decimated sequence in,
// its DFT in natural order out, in the split-quad layout (per 64 bytes four real parts, then four
// imaginary parts). Every bin against the long-double reference; the neighbouring sub-array and
// the memory after the level's own stay untouched.
TEST_F(FFTAvxRecursion, DeeperLevelOfOrders27And28MatchesTheReferenceInEveryBin) {
    for (const CLevelCase& c : kLevelCases) {
        SCOPED_TRACE(c.name);
        const int64_t m = int64_t{1} << c.n;
        CDeeperLevel level(c.n);
        ASSERT_TRUE(level.fitsItsReservation());
        FFTRealContext& ctx = level.context();
        const double factor = std::ldexp(1.0, -(c.n + 9));
        ctx.scaleForward = c.scaled && !c.inverse;
        ctx.scaleInverse = c.scaled && c.inverse;
        ctx.scaleFactor = c.scaled ? factor : 0.0;

        const std::vector<double> z = randomSignal(2 * m, static_cast<uint32_t>(c.n + (c.inverse ? 50 : 0)));
        std::vector<double> block(static_cast<size_t>(4 * m + 64), kSentinel);
        double* sub = static_cast<double*>(fftAlign64(block.data())) + 2 * m + c.offset / 8;
        for (int64_t j = 0; j < m; ++j) {
            const int64_t r = fftReverseBits(static_cast<uint32_t>(j), c.n);
            sub[2 * j] = z[2 * r];
            sub[2 * j + 1] = z[2 * r + 1];
        }
        std::vector<uint8_t> work(static_cast<size_t>(level.workBytes()) + 64, 0xCD);
        if (c.inverse) {
            avx::fftRecursiveInverseLevel(&ctx, sub, c.n, 1, fftAlign64(work.data()));
        } else {
            avx::fftRecursiveForwardLevel(&ctx, sub, c.n, 1, fftAlign64(work.data()));
        }

        std::vector<long double> ref = referenceComplex(z, c.inverse ? 1 : -1);
        long double power = 0.0L;
        for (long double& v : ref) {
            if (c.scaled) v *= factor;
            power += v * v;
        }
        const double rms = static_cast<double>(std::sqrt(power / static_cast<long double>(m)));
        const double bound = 8.0 * tolerance(c.n) * rms;
        std::vector<double> natural(static_cast<size_t>(2 * m));
        int64_t wrong = 0;
        int64_t first = -1;
        for (int64_t k = 0; k < m; ++k) {
            natural[2 * k] = sub[8 * (k / 4) + k % 4];
            natural[2 * k + 1] = sub[8 * (k / 4) + 4 + k % 4];
            const bool near = std::fabs(natural[2 * k] - static_cast<double>(ref[2 * k])) <= bound &&
                              std::fabs(natural[2 * k + 1] - static_cast<double>(ref[2 * k + 1])) <= bound;
            if (!near && wrong++ == 0) first = k;
        }
        EXPECT_EQ(wrong, 0) << "bins off the reference, the first " << first;
        EXPECT_LT(relativeRms(natural.data(), ref), tolerance(c.n));

        const double* base = static_cast<const double*>(fftAlign64(block.data()));
        int64_t touched = 0;
        for (int64_t i = 0; i < 2 * m + c.offset / 8; ++i) touched += base[i] != kSentinel;
        for (const double* p = sub + 2 * m; p < block.data() + block.size(); ++p) touched += *p != kSentinel;
        EXPECT_EQ(touched, 0) << "values outside the sub-array written";
    }
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
