// The AVX build's fixed kernels, leaf transform, tile permutation, table builders and memory
// routines, against the long-double reference or plain scalar code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fft/FFTAvxSupport.h"
#include "fft/FFTReference.h"
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"

namespace qel {
namespace fft {
namespace test {
namespace {

using FFTAvxKernels = CAvxTest;
using FFTAvxMemory = CAvxTest;

using avx::FFTKernel;
using avx::FFTKernelScaled;

// Runs a kernel out of place aligned (the result), then with source and destination 8 and 16
// bytes off a 32-byte boundary, with only one of them aligned, and in place; all must give the
// same bits, and an out-of-place call must leave its source alone.
template <typename Run>
std::vector<double> runEverywhere(const std::vector<double>& input, Run run) {
  const size_t n = input.size();
  // The 64 spare doubles cover the rounding up to a 64-byte boundary and the gaps between the
  // regions that the places use.
  std::vector<double> storage(4 * n + 64);
  double* base = static_cast<double*>(fftAlign64(storage.data()));
  struct CPlace {
    int64_t src;
    int64_t dst;  // doubles from base; -1: in place
  };
  // Three regions that do not overlap: sources start at a, separate destinations at b, and
  // in-place runs at c. For n = 16 they start at doubles 0, 24 and 48, so an added 1 or 2 moves a
  // pointer 8 or 16 bytes off its boundary, and 8 doubles separate one region from the next.
  const int64_t a = 0, b = static_cast<int64_t>(n) + 8, c = 2 * static_cast<int64_t>(n) + 16;
  const CPlace places[] = {{a, b},     {a + 1, b + 1}, {a + 2, b + 2}, {a, b + 1},
                           {a + 2, b}, {c + 1, -1},    {c, -1}};
  std::vector<double> result;
  for (const CPlace& p : places) {
    double* src = base + p.src;
    double* dst = p.dst < 0 ? src : base + p.dst;
    // The input is copied in afresh for each place, because the in-place runs overwrite their
    // source and the places at a share memory.
    std::memcpy(src, input.data(), 8 * n);
    run(src, dst);
    // The first place, out of place and aligned, supplies the result; each later place is compared
    // with it by memcmp, which unlike == also tells -0.0 from 0.0.
    if (result.empty()) {
      result.assign(dst, dst + n);
    } else {
      EXPECT_EQ(std::memcmp(dst, result.data(), 8 * n), 0)
          << "source at " << p.src << ", destination at " << p.dst;
    }
    // An in-place run has just overwritten its source with the output, so the check for an
    // unchanged source applies only to separate destinations.
    if (p.dst >= 0) {
      EXPECT_EQ(std::memcmp(src, input.data(), 8 * n), 0) << "source modified";
    }
  }
  return result;
}

void expectScaled(const std::vector<double>& scaled, const std::vector<double>& plain, double f) {
  for (size_t i = 0; i < plain.size(); ++i) {
    // The bound is absolute near zero and relative for large values: a plain value of 3 allows an
    // error of 4e-15. Exact equality would be too strict, since a kernel may apply the factor
    // before its last additions and so round differently.
    EXPECT_NEAR(scaled[i], f * plain[i], 1e-15 * (1.0 + std::fabs(plain[i]))) << i;
  }
}

// Covers lengths 1 to 16. Each kernel goes through runEverywhere three times: unscaled against the
// reference, then with factor 1, then with 0.37, where the last two are judged against the
// unscaled output rather than the reference.
TEST_F(FFTAvxKernels, RealKernelsMatchTheReference) {
  for (int32_t order = 0; order <= 4; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    const std::vector<double> x = randomSignal(n, 40u + static_cast<uint32_t>(order));
    struct CCase {
      FFTKernel plain;
      FFTKernelScaled scaled;
      std::vector<long double> ref;
    };
    const CCase cases[] = {{avx::fftRealForwardKernels_avx[order],
                            avx::fftRealForwardScaledKernels_avx[order], referenceForward(x)},
                           {avx::fftRealInverseKernels_avx[order],
                            avx::fftRealInverseScaledKernels_avx[order], referenceInverse(x)}};
    for (const CCase& c : cases) {
      const auto plain = runEverywhere(x, [&](const double* s, double* d) { c.plain(s, d); });
      EXPECT_LT(relativeRms(plain.data(), c.ref), 1e-15);
      const auto one = runEverywhere(x, [&](const double* s, double* d) { c.scaled(s, d, 1.0); });
      // Multiplying by 1.0 never rounds, so the scaled kernel has to match exactly here; this
      // shows that both variants do the same arithmetic apart from the factor.
      EXPECT_EQ(one, plain) << "factor 1 differs from the unscaled kernel";
      const auto scaled =
          runEverywhere(x, [&](const double* s, double* d) { c.scaled(s, d, 0.37); });
      // 0.37 has no exact binary form, so the products round and the comparison needs a tolerance.
      expectScaled(scaled, plain, 0.37);
    }
  }
}

// A constant input gives (N, 0, ...); one bin alone gives a cosine or a negated sine.
TEST_F(FFTAvxKernels, RealKernelsOnSpecialInputs) {
  for (int32_t order = 1; order <= 4; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const int64_t n = int64_t{1} << order;
    // Sums and differences of ones are small integers, which doubles hold exactly, so the checks
    // of this output can ask for equality instead of a tolerance.
    std::vector<double> ones(n, 1.0), out(n);
    avx::fftRealForwardKernels_avx[order](ones.data(), out.data());
    EXPECT_EQ(out[0], static_cast<double>(n));
    for (int64_t k = 1; k < n; ++k) EXPECT_EQ(out[k], 0.0) << k;
    const long double pi = 3.141592653589793238462643383279502884L;
    // Bin k keeps its real part at 2k and its imaginary part at 2k + 1. Entries 0 and 1 are left
    // out, so the loop body first runs for n = 4, with k = 1, and not at all for n = 2.
    for (int64_t k = 1; k < n / 2; ++k) {
      for (int part = 0; part < 2; ++part) {
        std::vector<double> spec(n, 0.0);
        spec[2 * k + part] = 1.0;
        avx::fftRealInverseKernels_avx[order](spec.data(), out.data());
        for (int64_t i = 0; i < n; ++i) {
          const long double angle = 2.0L * pi * static_cast<long double>(k * i) / n;
          // The factor 2 is there because a bin of a real signal's half spectrum also stands for
          // its conjugate, and the inverse does not divide by n. For n = 8 and k = 1, a lone real
          // part gives 2 cos(pi/4), about 1.414, at i = 1, and a lone imaginary part gives -2 at i
          // = 2.
          const double expected =
              static_cast<double>(part == 0 ? 2.0L * std::cos(angle) : -2.0L * std::sin(angle));
          EXPECT_NEAR(out[i], expected, 1e-15) << "bin " << k << " part " << part << " at " << i;
        }
      }
    }
  }
}

// The kernel tables are indexed by the base-2 logarithm of the length, so slots 4 to 6 mean 16, 32
// and 64 complex points, each point two interleaved doubles.
TEST_F(FFTAvxKernels, ComplexKernelsMatchTheReference) {
  for (int32_t slot = 4; slot <= 6; ++slot) {
    const int64_t m = int64_t{1} << slot;
    const std::vector<double> z = randomSignal(2 * m, 60u + static_cast<uint32_t>(slot));
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << m << " points" << (inverse ? ", inverse" : ", forward"));
      const FFTKernel plain = inverse ? avx::fftComplexInverseKernels_avx[slot]
                                      : avx::fftComplexForwardKernels_avx[slot];
      const FFTKernelScaled scaled = inverse ? avx::fftComplexInverseScaledKernels_avx[slot]
                                             : avx::fftComplexForwardScaledKernels_avx[slot];
      const auto out = runEverywhere(z, [&](const double* s, double* d) { plain(s, d); });
      // The sign passed to the reference is that of the exponent, -1 for forward and 1 for
      // inverse. The bound grows with the logarithm of the length, from 5e-15 at 16 points to
      // 7e-15 at 64.
      EXPECT_LT(relativeRms(out.data(), referenceComplex(z, inverse ? 1 : -1)), 1e-15 * (slot + 1));
      const auto one = runEverywhere(z, [&](const double* s, double* d) { scaled(s, d, 1.0); });
      EXPECT_EQ(one, out) << "factor 1 differs from the unscaled kernel";
      const auto half = runEverywhere(z, [&](const double* s, double* d) { scaled(s, d, 0.5); });
      expectScaled(half, out, 0.5);
    }
  }
}

// An impulse at z[1] gives the powers of the root of unity; for 16 points Z[4] is -i (forward)
// or +i (inverse).
TEST_F(FFTAvxKernels, ComplexKernelsOnAnImpulse) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int32_t slot = 4; slot <= 6; ++slot) {
    const int64_t m = int64_t{1} << slot;
    std::vector<double> z(2 * m, 0.0), out(2 * m);
    // Index 2 is the real part of point 1. With that input, output k is exp(sign * 2 pi i k / m),
    // so every output has magnitude 1 and shows one root of unity directly.
    z[2] = 1.0;
    for (int sign : {-1, 1}) {
      (sign < 0 ? avx::fftComplexForwardKernels_avx : avx::fftComplexInverseKernels_avx)[slot](
          z.data(), out.data());
      for (int64_t k = 0; k < m; ++k) {
        const long double angle = sign * 2.0L * pi * k / m;
        // 2e-16 is less than the distance from 1.0 to the next larger double, about 2.2e-16, so
        // there is room for hardly more than the final rounding.
        EXPECT_NEAR(out[2 * k], static_cast<double>(std::cos(angle)), 2e-16) << k;
        EXPECT_NEAR(out[2 * k + 1], static_cast<double>(std::sin(angle)), 2e-16) << k;
      }
      // For k = 4 of 16 the angle is a quarter turn, whose cosine and sine are exactly 0 and the
      // sign. The kernel must hit both exactly, which the tolerance above would not enforce.
      if (m == 16) {
        EXPECT_EQ(out[8], 0.0);
        EXPECT_EQ(out[9], static_cast<double>(sign));
      }
    }
  }
}

// The leaf on bit-reversed input gives the DFT in natural order in the split-quad layout; data
// 8 or 16 bytes off give the same bits through the work buffer, aligned data leave it alone.
TEST_F(FFTAvxKernels, LeafTransformsMatchTheReference) {
  for (int32_t m = 14; m <= 17; ++m) {
    const int64_t count = int64_t{1} << m;
    // The twiddle table takes 2 * count doubles, and the 16 extra leave room for aligning its
    // start.
    std::vector<double> tableStorage(2 * count + 16);
    double* twiddles = static_cast<double*>(fftAlign64(tableStorage.data()));
    std::vector<double> sine((int64_t{1} << (m + 1)) / 4 + 16);
    double* s = static_cast<double*>(fftAlign64(sine.data()));
    avx::fftInitSineTable_avx(m + 1, s);
    // The builder returns the end of what it wrote. The test stops here if that is not 2 * count
    // doubles on, because the leaf would then read a table of another size.
    ASSERT_EQ(avx::fftInitComplexTwiddles_avx(m, s, m + 1, twiddles), twiddles + 2 * count);

    const std::vector<double> z = randomSignal(2 * count, static_cast<uint32_t>(m));
    std::vector<double> reversed(2 * count);
    for (int64_t j = 0; j < count; ++j) {
      // For m = 14, j = 1 reverses to 8192, so slot 1 receives point 8192 of z. The leaf relies on
      // this order to deliver its bins in natural order.
      const int64_t r = fftReverseBits(static_cast<uint32_t>(j), m);
      reversed[2 * j] = z[2 * r];
      reversed[2 * j + 1] = z[2 * r + 1];
    }
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "2^" << m << (inverse ? " inverse" : " forward"));
      auto leaf = inverse ? avx::fftLeafInverse_avx : avx::fftLeafForward_avx;
      const std::vector<long double> ref = referenceComplex(z, inverse ? 1 : -1);
      std::vector<double> storage(2 * count + 16);
      // The work buffer is filled with -7.0 so that any write to it shows up after the aligned
      // run.
      std::vector<double> workStorage(2 * count + 16, -7.0);
      double* data = static_cast<double*>(fftAlign64(storage.data()));
      double* work = static_cast<double*>(fftAlign64(workStorage.data()));
      std::memcpy(data, reversed.data(), 16 * count);
      leaf(data, count, twiddles, work);
      for (double v : workStorage) ASSERT_EQ(v, -7.0) << "aligned data used the work buffer";
      std::vector<double> natural(2 * count);
      for (int64_t u = 0; u < count / 4; ++u) {
        for (int l = 0; l < 4; ++l) {
          // Each unit of 8 doubles holds four real parts, then the four imaginary parts. Bin 5 has
          // u = 1 and l = 1, so it comes from data[9] and data[13] and goes to natural[10] and
          // natural[11].
          natural[2 * (4 * u + l)] = data[8 * u + l];
          natural[2 * (4 * u + l) + 1] = data[8 * u + 4 + l];
        }
      }
      EXPECT_LT(relativeRms(natural.data(), ref), 4e-16 * (m + 2));
      for (int32_t offset : {1, 2}) {
        std::vector<double> other(2 * count + 16);
        double* shifted = static_cast<double*>(fftAlign64(other.data())) + offset;
        std::memcpy(shifted, reversed.data(), 16 * count);
        // The second offset finds in the work buffer whatever the first one left there, so the
        // result must not depend on the buffer's earlier contents.
        leaf(shifted, count, twiddles, work);
        EXPECT_EQ(std::memcmp(shifted, data, 16 * count), 0) << "offset " << 8 * offset;
      }
    }
  }
}

// The core's twiddle table: sections of the schedule, every value a stored forward factor; the
// whole table ends 16 M bytes after its start.
TEST_F(FFTAvxKernels, CoreTwiddleTablesFitAndHoldForwardFactors) {
  for (int32_t m = 7; m <= 17; ++m) {
    SCOPED_TRACE(testing::Message() << "2^" << m);
    const int64_t count = int64_t{1} << m;
    // The value 99.0 cannot be a sine or cosine, so it marks memory that the builder did not
    // write.
    std::vector<double> storage(2 * count + 64, 99.0);
    double* out = static_cast<double*>(fftAlign64(storage.data()));
    // A sine table of order m + 1 takes a quarter of 2^(m + 1) entries, which is count / 2.
    std::vector<double> sine(count / 2 + 16);
    double* s = static_cast<double*>(fftAlign64(sine.data()));
    avx::fftInitSineTable_avx(m + 1, s);
    ASSERT_EQ(avx::fftInitComplexTwiddles_avx(m, s, m + 1, out), out + 2 * count);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * count + i], 99.0) << "written past the end";
    // First section, first vector: factors of positions 0..3 for class 1, cosines then -sines.
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[4], 0.0);
    for (int i = 0; i < 8; ++i) EXPECT_LE(std::fabs(out[i]), 1.0);
    // Entry 5 is minus the sine of position 1, a small positive angle, so a table built with the
    // inverse sign would fail here.
    EXPECT_LT(out[5], 0.0);
  }
  // For order 3 the builder must return null, and as the output pointer is null too, it must do so
  // without writing.
  EXPECT_EQ(avx::fftInitComplexTwiddles_avx(3, fftStaticSineTable, 10, nullptr), nullptr);
}

TEST_F(FFTAvxKernels, TilePermutationReversesTenBits) {
  std::vector<int32_t> tables(1024 + 512);
  avx::fftBuildTileSwapTable_avx(10, tables.data());
  EXPECT_EQ(tables[240], 0);
  EXPECT_EQ(tables[256], 0);
  std::vector<double> storage(2048 + 16);
  for (int32_t offset : {0, 1}) {
    double* tile = static_cast<double*>(fftAlign64(storage.data())) + offset;
    const std::vector<double> before = randomSignal(2048, 77u);
    std::memcpy(tile, before.data(), 8 * 2048);
    // The permutation works in place, and the same swap table serves both the aligned tile and the
    // one 8 bytes off.
    avx::fftBitReverseTile_avx(tile, 1024, tables.data());
    for (int32_t k = 0; k < 1024; ++k) {
      // Position 1 must hold the former value 512. Reversal is its own inverse, so it does not
      // matter whether r is read as source or destination.
      const uint32_t r = fftReverseBits(static_cast<uint32_t>(k), 10);
      ASSERT_EQ(tile[2 * k], before[2 * r]) << k;
      ASSERT_EQ(tile[2 * k + 1], before[2 * r + 1]) << k;
    }
  }
}

// ---- Memory routines.

TEST_F(FFTAvxMemory, ScaleDoubles) {
  std::vector<double> storage(300);
  double* base = static_cast<double*>(fftAlign64(storage.data()));
  for (int32_t offset : {0, 1, 2, 3}) {
    for (int32_t n : {1, 3, 15, 16, 17, 31, 64, 100, 203}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", count " << n);
      // The 3.0 around the data acts as a guard: the values just after and just before the range
      // are checked once the scaling is done.
      std::fill(storage.begin(), storage.end(), 3.0);
      const std::vector<double> v = randomSignal(n, static_cast<uint32_t>(n));
      double* x = base + offset;
      std::memcpy(x, v.data(), 8 * n);
      ASSERT_EQ(avx::fftScaleDoubles_avx(x, n, -0.75), kFFTOk);
      // Scaling is a single correctly rounded multiplication per value, so vector and scalar code
      // must agree exactly.
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(x[i], v[i] * -0.75) << i;
      EXPECT_EQ(x[n], 3.0);
      // At offset 0 the range may begin at the very start of the storage, where x[-1] would lie
      // outside the vector.
      if (offset > 0) {
        EXPECT_EQ(x[-1], 3.0);
      }
    }
  }
  std::vector<double> x = {1.5, std::numeric_limits<double>::quiet_NaN(), -0.0};
  const std::vector<double> copy = x;
  EXPECT_EQ(avx::fftScaleDoubles_avx(x.data(), 3, 1.0), kFFTOk);
  // Compared as bytes because NaN is not equal to itself and -0.0 equals 0.0; factor 1 has to
  // leave both bit patterns as they were.
  EXPECT_EQ(std::memcmp(x.data(), copy.data(), 24), 0);
  EXPECT_EQ(avx::fftScaleDoubles_avx(x.data(), 3, 0.0), kFFTOk);
  // Only +0.0 passes: a NaN differs from 0.0, and -0.0 has its sign bit set. Factor 0 must
  // therefore store zeros, since multiplying would keep the NaN and the negative sign.
  for (double v : x) EXPECT_EQ(std::signbit(v) || v != 0.0, false);
  // Each failing call has just one bad argument, either the length or a pointer, so the expected
  // code does not depend on which is checked first.
  EXPECT_EQ(avx::fftScaleDoubles_avx(x.data(), 0, 2.0), kFFTBadLength);
  EXPECT_EQ(avx::fftScaleDoubles_avx(nullptr, 3, 2.0), kFFTNullPointer);
  EXPECT_EQ(avx::fftZeroDoubles_avx(x.data(), -1), kFFTBadLength);
  EXPECT_EQ(avx::fftZeroBytes_avx(nullptr, 4), kFFTNullPointer);
  EXPECT_EQ(avx::fftCopyBytes_avx(x.data(), nullptr, 4), kFFTNullPointer);
  EXPECT_EQ(avx::fftCopyBytes_avx(x.data(), x.data() + 1, 0), kFFTBadLength);
}

// Fills write exactly their range, on every path (bits, forward blocks, backward blocks,
// streaming above 2 MiB).
TEST_F(FFTAvxMemory, ZeroFillsWriteExactlyTheirRange) {
  // Lengths cluster around the sizes where the routine may change its path, such as 255, 256 and
  // 257, or 2097152 (2 MiB) and the next byte.
  const int64_t lengths[] = {1,    2,     7,     31,    33,    255,     256,     257,
                             1000, 32767, 32768, 32769, 40000, 2097152, 2097153, 3000001};
  std::vector<uint8_t> storage(3000001 + 256);
  for (int64_t n : lengths) {
    for (int32_t offset : {0, 1, 9, 33}) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
      // The 200 bytes beyond n cover up to 63 bytes of alignment, an offset of up to 33 and the 64
      // guard bytes read after the range. Refilling only this much keeps the short lengths quick.
      std::fill(storage.begin(), storage.begin() + n + 200, 0xAB);
      uint8_t* p = static_cast<uint8_t*>(fftAlign64(storage.data())) + offset;
      ASSERT_EQ(avx::fftZeroBytes_avx(p, static_cast<int32_t>(n)), kFFTOk);
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
      for (int64_t i = n; i < n + 64; ++i) ASSERT_EQ(p[i], 0xAB) << i;
      if (offset > 0) {
        ASSERT_EQ(p[-1], 0xAB);
      }
    }
  }
}

TEST_F(FFTAvxMemory, CopiesWriteExactlyTheirRange) {
  const int64_t lengths[] = {1,   3,     8,     31,    100,   255,   256,
                             300, 16383, 16384, 16447, 32767, 32768, 40001};
  std::vector<uint8_t> from(40001 + 256), to(40001 + 256);
  // As 7 is odd, any 256 consecutive bytes are all different, so a block copied from a slightly
  // wrong place cannot match by chance.
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int64_t n : lengths) {
    for (int32_t so : {0, 1, 8, 16}) {
      // Source and destination offsets vary independently, giving 16 pairings for each length,
      // among them ones where only one side is aligned.
      for (int32_t d : {0, 3, 8, 32}) {
        SCOPED_TRACE(testing::Message()
                     << "length " << n << ", source +" << so << ", destination +" << d);
        std::fill(to.begin(), to.end(), 0xCD);
        const uint8_t* s = static_cast<const uint8_t*>(fftAlign64(from.data())) + so;
        uint8_t* t = static_cast<uint8_t*>(fftAlign64(to.data())) + d;
        ASSERT_EQ(avx::fftCopyBytes_avx(s, t, static_cast<int32_t>(n)), kFFTOk);
        ASSERT_EQ(std::memcmp(s, t, static_cast<size_t>(n)), 0);
        for (int64_t i = n; i < n + 64; ++i) ASSERT_EQ(t[i], 0xCD) << i;
        if (d > 0) {
          ASSERT_EQ(t[-1], 0xCD);
        }
      }
    }
  }
}

// Gather copies rows of a strided matrix into a packed block; scatter puts them back, turning
// split-quad units into interleaved values on request.
TEST_F(FFTAvxMemory, GatherAndScatterRows) {
  const int64_t stride = 40;
  const int32_t rows = 3, width = 16;
  const std::vector<double> matrix = randomSignal(2 * stride * rows, 5u);
  std::vector<double> block(2 * width * rows);
  // Stride and width count complex values, hence the doubled indices. The gather starts at column
  // 8, so row 1 begins at double 2 * (40 + 8) = 96 of the matrix and lands at double 32 of the
  // block.
  avx::fftGatherRows_avx(matrix.data() + 2 * 8, block.data(), stride, rows, width);
  for (int32_t r = 0; r < rows; ++r) {
    EXPECT_EQ(std::memcmp(&block[2 * width * r], &matrix[2 * (stride * r + 8)], 16 * width), 0)
        << r;
  }
  std::vector<double> back(matrix.size(), 0.0);
  avx::fftScatterRows_avx(back.data() + 2 * 4, block.data(), stride, rows, width, 0);
  for (int32_t r = 0; r < rows; ++r) {
    EXPECT_EQ(std::memcmp(&back[2 * (stride * r + 4)], &block[2 * width * r], 16 * width), 0) << r;
    // The doubles on either side of each written row must still be zero; for row 1 these are
    // back[87] and back[120].
    EXPECT_EQ(back[2 * (stride * r + 4) - 1], 0.0);
    EXPECT_EQ(back[2 * (stride * r + 4 + width)], 0.0);
  }
  std::fill(back.begin(), back.end(), 0.0);
  avx::fftScatterRows_avx(back.data(), block.data(), stride, rows, width, 1);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t v = 0; v < width; ++v) {
      // With the last argument 1, the block is read as split-quad units. Value 5 of row 0 takes
      // its real part from block[9] and its imaginary part from block[13], and they become
      // back[10] and back[11].
      const double* unit = &block[2 * width * r + 8 * (v / 4)];
      ASSERT_EQ(back[2 * (stride * r + v)], unit[v % 4]);
      ASSERT_EQ(back[2 * (stride * r + v) + 1], unit[4 + v % 4]);
    }
  }
}

TEST_F(FFTAvxMemory, WorkBuffers) {
  EXPECT_EQ(avx::fftAllocWork_avx(0), nullptr);
  void* p = avx::fftAllocWork_avx(1000);
  ASSERT_NE(p, nullptr);
  // The low six bits of the address being zero means that the buffer starts on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 63, 0u);
  avx::fftFreeWork_avx(p);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
