// The FFT engine's builds against FFTW: median time per transform, and the relative RMS error of
// both against a long-double reference. Contexts and plans are built outside the timed loops.
//
// Usage: bench_fft [--quick] [--max-order N] [--build NAME] [--runs N]
//   --quick      orders 8 and 9 only
//   --max-order  the last order (default 22; orders above 16 are printed for information)
//   --build      one build only (sse3, ssse3, sse41, avx or dispatch)
//   --runs       runs of the aligned rows of orders 6 to 16 (default 1), judged against the goals
//                alone and by their medians
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"
#include "support/FFTReference.h"

namespace {

using qel::fft::CFFTBuildEntries;
using qel::fft::FFTRealContext;

// 64-byte-aligned block of doubles, optionally 8 bytes past the boundary.
struct CBuffer {
    CBuffer(int64_t n, int32_t offset) {
        m_block = static_cast<double*>(qel::fft::fftMalloc(8 * n + 128));
        m_data = m_block + offset / 8;
    }
    ~CBuffer() { qel::fft::fftFree(m_block); }
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    double* m_block;
    double* m_data;
};

// Median ns per run of each of two functions, sampled alternately so that a change in the load of
// the machine reaches both alike; each sample repeats a run for about 2 ms.
template <typename F, typename G>
void medianNsPair(F&& first, G&& second, int64_t n, double* firstNs, double* secondNs) {
    const int64_t reps = std::max<int64_t>(1, 2000000 / (n * 4 + 100));
    constexpr int kSamples = 21;
    std::vector<double> a, b;
    first();
    second();
    auto sample = [reps](auto& run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t r = 0; r < reps; ++r) run();
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(reps);
    };
    for (int s = 0; s < kSamples; ++s) {
        a.push_back(sample(first));
        b.push_back(sample(second));
    }
    std::nth_element(a.begin(), a.begin() + kSamples / 2, a.end());
    std::nth_element(b.begin(), b.begin() + kSamples / 2, b.end());
    *firstNs = a[kSamples / 2];
    *secondNs = b[kSamples / 2];
}

struct COurs {
    COurs(const CFFTBuildEntries& build, int32_t order, int32_t offset) {
        int32_t contextSize = 0, setupSize = 0, workSize = 0;
        build.getSizeReal(order, qel::fft::kFFTNoScale, 1, &contextSize, &setupSize, &workSize);
        m_memory = qel::fft::fftMalloc(contextSize + 64);
        void* setup = setupSize > 0 ? qel::fft::fftMalloc(setupSize + 64) : nullptr;
        m_work = qel::fft::fftMalloc(workSize + 64);
        build.initReal(&m_context, order, qel::fft::kFFTNoScale, 1, static_cast<uint8_t*>(m_memory) + offset, setup);
        qel::fft::fftFree(setup);
        m_workArea = static_cast<uint8_t*>(m_work) + offset;
    }
    ~COurs() {
        qel::fft::fftFree(m_memory);
        qel::fft::fftFree(m_work);
    }
    void* m_memory;
    void* m_work;
    void* m_workArea;
    FFTRealContext* m_context = nullptr;
};

// FFTW's halfcomplex r2c output (N/2 + 1 complex values) in the engine's packed layout.
void packFftw(const fftw_complex* c, double* out, int64_t n) {
    out[0] = c[0][0];
    out[1] = n > 1 ? c[n / 2][0] : 0.0;
    for (int64_t k = 1; k < n / 2; ++k) {
        out[2 * k] = c[k][0];
        out[2 * k + 1] = c[k][1];
    }
}

struct CRow {
    std::string kind;
    int32_t order;
    double oursNs;
    double fftwNs;
    double oursErr;
    double fftwErr;
    // Ours over the build it is compared with, timed in the same alternating samples (0: none).
    double versus = 0.0;
    // The dispatch serves this order of both with the same entries: the same machine code runs.
    bool sameCode = false;
};

void printHeading() {
    std::printf("%-8s %-24s %5s %12s %12s %7s %11s %11s\n", "build", "transform", "order", "ours ns", "fftw ns",
                "ratio", "ours err", "fftw err");
}

void printRow(const char* build, const CRow& r) {
    std::printf("%-8s %-24s %5d %12.1f %12.1f %7.2f %11.2e %11.2e", build, r.kind.c_str(), r.order, r.oursNs, r.fftwNs,
                r.oursNs / r.fftwNs, r.oursErr, r.fftwErr);
    if (r.sameCode) std::printf("  same code as the compared build");
    if (r.versus > 0.0) std::printf("  time / compared build %.2f", r.versus);
    std::printf("\n");
    std::fflush(stdout);
}

// One row of the entries that the dispatch runs for build at this order; with `versus`, ours is
// also timed against that build alone on the same data, unless both run the same entries.
CRow benchOrder(const CFFTBuildEntries& chosen, const CFFTBuildEntries* versusChosen, int32_t order, bool inverse,
                bool inPlace, int32_t offset) {
    const CFFTBuildEntries& build = qel::fft::fftBuildForOrder(chosen, order);
    const CFFTBuildEntries* versus =
        versusChosen != nullptr ? &qel::fft::fftBuildForOrder(*versusChosen, order) : nullptr;
    const int64_t n = int64_t{1} << order;
    std::vector<double> x(n);
    uint64_t state = 12345 + order;
    for (auto& v : x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<double>(static_cast<int64_t>(state >> 11) - (int64_t{1} << 52)) / 4503599627370496.0;
    }
    // Reference: the forward spectrum, or for the inverse the signal of the packed input x.
    const std::vector<long double> ref =
        inverse ? qel::fft::test::referenceInverse(x) : qel::fft::test::referenceForward(x);

    CRow row{std::string(inverse ? "inverse" : "forward") + (inPlace ? " in-place" : " out-of-place") +
                 (offset != 0 ? " +8" : ""),
             order,
             0,
             0,
             0,
             0,
             0.0,
             versus == &build};

    // Ours.
    COurs ours(build, order, offset);
    CBuffer src(n, offset), dst(n, offset);
    std::memcpy(src.m_data, x.data(), 8 * n);
    double* out = inPlace ? src.m_data : dst.m_data;
    auto runOurs = [&] {
        if (inPlace) std::memcpy(src.m_data, x.data(), 8 * n);
        if (inverse) {
            build.inverseReal(src.m_data, out, ours.m_context, ours.m_workArea);
        } else {
            build.forwardReal(src.m_data, out, ours.m_context, ours.m_workArea);
        }
    };
    runOurs();
    row.oursErr = qel::fft::test::relativeRms(out, ref);

    // FFTW, r2c / c2r with the halfcomplex array; in place uses one padded array.
    const int64_t complexCount = n / 2 + 1;
    double* m_in = fftw_alloc_real(2 * complexCount + 8);
    fftw_complex* m_out = fftw_alloc_complex(complexCount + 4);
    double* realIn = m_in + offset / 8;
    fftw_complex* cplx = inPlace ? reinterpret_cast<fftw_complex*>(realIn)
                                 : reinterpret_cast<fftw_complex*>(reinterpret_cast<double*>(m_out) + offset / 8);
    const unsigned flags = FFTW_MEASURE | (offset != 0 ? FFTW_UNALIGNED : 0);
    fftw_plan plan = inverse ? fftw_plan_dft_c2r_1d(static_cast<int>(n), cplx, realIn, flags)
                             : fftw_plan_dft_r2c_1d(static_cast<int>(n), realIn, cplx, flags);
    std::vector<fftw_complex> spectrumIn(complexCount);
    if (inverse) {
        spectrumIn[0][0] = x[0];
        spectrumIn[0][1] = 0;
        spectrumIn[n / 2][0] = x[1];
        spectrumIn[n / 2][1] = 0;
        for (int64_t k = 1; k < n / 2; ++k) {
            spectrumIn[k][0] = x[2 * k];
            spectrumIn[k][1] = x[2 * k + 1];
        }
    }
    // c2r destroys its input: refill it every run, for both in and out of place.
    auto fill = [&] {
        if (inverse) {
            std::memcpy(cplx, spectrumIn.data(), sizeof(fftw_complex) * complexCount);
        } else if (inPlace) {
            std::memcpy(realIn, x.data(), 8 * n);
        }
    };
    if (!inverse) std::memcpy(realIn, x.data(), 8 * n);
    auto runFftw = [&] {
        fill();
        if (inverse) {
            fftw_execute_dft_c2r(plan, cplx, realIn);
        } else {
            fftw_execute_dft_r2c(plan, realIn, cplx);
        }
    };
    runFftw();
    std::vector<double> packed(n);
    if (inverse) {
        std::memcpy(packed.data(), realIn, 8 * n);
    } else {
        packFftw(cplx, packed.data(), n);
    }
    row.fftwErr = qel::fft::test::relativeRms(packed.data(), ref);
    medianNsPair(runOurs, runFftw, n, &row.oursNs, &row.fftwNs);
    // Refilling inputs (in place, and FFTW's c2r, which destroys its input) is part of a run: time
    // the copies alone and subtract them.
    double copyNs = 0.0, fillNs = 0.0;
    auto copyOurs = [&] {
        if (inPlace) std::memcpy(src.m_data, x.data(), 8 * n);
    };
    medianNsPair(copyOurs, fill, n, &copyNs, &fillNs);
    row.oursNs -= copyNs;
    row.fftwNs -= fillNs;
    if (versus != nullptr && !row.sameCode) {
        COurs other(*versus, order, offset);
        auto runOther = [&] {
            if (inPlace) std::memcpy(src.m_data, x.data(), 8 * n);
            if (inverse) {
                versus->inverseReal(src.m_data, out, other.m_context, other.m_workArea);
            } else {
                versus->forwardReal(src.m_data, out, other.m_context, other.m_workArea);
            }
        };
        double oursNs = 0.0, otherNs = 0.0;
        medianNsPair(runOurs, runOther, n, &oursNs, &otherNs);
        row.versus = (oursNs - copyNs) / (otherNs - copyNs);
    }
    fftw_destroy_plan(plan);
    fftw_free(m_in);
    fftw_free(m_out);
    return row;
}

constexpr int32_t kGoalMaxOrder = 16;

// A goal on the aligned rows of orders 6 to 16: every row of build at or below limit, or, with
// against set, at or below that build's time (ours over it, timed in alternating samples, at most
// 1.00 as printed).
struct CGoal {
    const char* build;
    const char* against;
    double limit;
};

constexpr CGoal kGoals[] = {{"ssse3", "sse3", 0.0},
                            {"sse41", "sse3", 0.0},
                            {"avx", nullptr, 0.95},
                            {"dispatch", nullptr, 0.95},
                            {"sse3", nullptr, 1.85}};

// Ratio in hundredths, as printed.
int64_t printed(double ratio) { return std::llround(100.0 * ratio); }

struct COptions {
    int32_t maxOrder = 22;
    int32_t runs = 1;
    bool quick = false;
    const char* only = nullptr;
};

// One build's rows of a table.
struct CBuildRows {
    const char* name;
    std::vector<CRow> rows;
};
using CTable = std::vector<CBuildRows>;

const CBuildRows* findBuild(const CTable& table, const char* name) {
    for (const CBuildRows& b : table) {
        if (std::strcmp(b.name, name) == 0) return &b;
    }
    return nullptr;
}

// Rows of a goal's build above the goal; worst gets the row furthest above (or nearest to) it.
int32_t rowsAbove(const CTable& table, const CGoal& goal, CRow* worst, double* worstLimit) {
    const CBuildRows* build = findBuild(table, goal.build);
    const bool relative = goal.against != nullptr;
    int32_t above = 0;
    double worstExcess = -1e300;
    for (size_t i = 0; i < build->rows.size(); ++i) {
        const CRow& r = build->rows[i];
        if (relative && r.sameCode) continue;  // met by construction
        const double limit = relative ? 1.0 : goal.limit;
        const double ratio = relative ? r.versus : r.oursNs / r.fftwNs;
        if (printed(ratio) > printed(limit)) ++above;
        if (ratio - limit > worstExcess) {
            worstExcess = ratio - limit;
            *worst = r;
            *worstLimit = limit;
        }
    }
    return above;
}

// Rows that run the same code as the compared build (met by construction, not timed against it).
int32_t sameCodeRows(const CBuildRows& build) {
    return static_cast<int32_t>(
        std::count_if(build.rows.begin(), build.rows.end(), [](const CRow& r) { return r.sameCode; }));
}

// The row closest to (or furthest above) a goal, or a note that every row met it by construction.
void printClosest(const CGoal& goal, const CRow& worst, double limit) {
    if (worst.kind.empty()) {
        std::printf("every row the same code");
        return;
    }
    std::printf("%.2f against %.2f (%s, order %d)",
                goal.against != nullptr ? worst.versus : worst.oursNs / worst.fftwNs, limit, worst.kind.c_str(),
                worst.order);
}

bool measured(const CTable& table, const CGoal& goal) {
    return findBuild(table, goal.build) != nullptr &&
           (goal.against == nullptr || findBuild(table, goal.against) != nullptr);
}

void printGoal(const CGoal& goal) {
    if (goal.against != nullptr) {
        std::printf("%s at or below %s's time", goal.build, goal.against);
    } else {
        std::printf("%s at or below %.2f", goal.build, goal.limit);
    }
}

// One table: every build, each order of [first, last], the four kinds of transform at one offset.
// With a summary of the largest ratio per build when asked.
CTable runTable(const std::vector<const CFFTBuildEntries*>& builds, const COptions& options, int32_t first,
                int32_t last, int32_t offset, bool summary) {
    printHeading();
    CTable table;
    for (const CFFTBuildEntries* build : builds) {
        // The build whose time a goal compares this one with, when it is measured too.
        const CFFTBuildEntries* versus = nullptr;
        for (const CGoal& goal : kGoals) {
            if (goal.against == nullptr || std::strcmp(goal.build, build->name) != 0) continue;
            for (const CFFTBuildEntries* other : builds) {
                if (std::strcmp(other->name, goal.against) == 0) versus = other;
            }
        }
        CBuildRows out{build->name, {}};
        CRow worst{"", 0, 0, 0, 0, 0};
        for (int32_t order = first; order <= last; ++order) {
            if (options.quick && order != 8 && order != 9) continue;
            for (bool inverse : {false, true}) {
                for (bool inPlace : {true, false}) {
                    const CRow row = benchOrder(*build, versus, order, inverse, inPlace, offset);
                    printRow(build->name, row);
                    out.rows.push_back(row);
                    if (worst.fftwNs == 0.0 || row.oursNs / row.fftwNs > worst.oursNs / worst.fftwNs) worst = row;
                }
            }
        }
        if (summary && !out.rows.empty()) {
            std::printf("%-8s largest ratio %.2f (%s, order %d)\n\n", build->name, worst.oursNs / worst.fftwNs,
                        worst.kind.c_str(), worst.order);
        }
        table.push_back(std::move(out));
    }
    return table;
}

// Per row, the run with the median ratio (the upper median for an even count), with the median
// of the compared times.
CTable medianTable(const std::vector<CTable>& runs) {
    CTable median = runs[0];
    for (size_t b = 0; b < median.size(); ++b) {
        for (size_t i = 0; i < median[b].rows.size(); ++i) {
            std::vector<CRow> rows;
            for (const CTable& run : runs) rows.push_back(run[b].rows[i]);
            std::sort(rows.begin(), rows.end(),
                      [](const CRow& x, const CRow& y) { return x.oursNs / x.fftwNs < y.oursNs / y.fftwNs; });
            median[b].rows[i] = rows[rows.size() / 2];
            std::sort(rows.begin(), rows.end(), [](const CRow& x, const CRow& y) { return x.versus < y.versus; });
            median[b].rows[i].versus = rows[rows.size() / 2].versus;
        }
    }
    return median;
}

// The median table of the goal rows, a verdict line per goal (runs that met it, rows above it by
// the medians) and the README's table of the largest median ratio per build.
void printVerdicts(const std::vector<CTable>& runs, int32_t last) {
    const CTable median = medianTable(runs);
    const int runCount = static_cast<int>(runs.size());
    std::printf("== medians of %d runs, aligned data, orders 6 to %d\n", runCount, last);
    printHeading();
    for (const CBuildRows& b : median) {
        for (const CRow& r : b.rows) printRow(b.name, r);
    }
    std::printf("\n");
    for (const CGoal& goal : kGoals) {
        std::printf("verdict: ");
        printGoal(goal);
        if (!measured(median, goal)) {
            std::printf(" on every row: not measured\n");
            continue;
        }
        int met = 0;
        for (const CTable& run : runs) {
            CRow worst{"", 0, 0, 0, 0, 0};
            double limit = 0.0;
            if (rowsAbove(run, goal, &worst, &limit) == 0) ++met;
        }
        CRow worst{"", 0, 0, 0, 0, 0};
        double limit = 0.0;
        const int32_t above = rowsAbove(median, goal, &worst, &limit);
        const CBuildRows& rows = *findBuild(median, goal.build);
        std::printf(" on every row: met in %d of %d runs; medians: %s, %d of %zu rows above (closest: ", met, runCount,
                    above == 0 ? "met" : "not met", above, rows.rows.size());
        printClosest(goal, worst, limit);
        std::printf(")");
        if (goal.against != nullptr) {
            std::printf("; %d rows run %s's code, met by construction", sameCodeRows(rows), goal.against);
        }
        std::printf("\n");
    }
    std::printf(
        "\n| build | largest median ratio to FFTW | goal | worst median row for the goal | runs met | "
        "rows above by medians |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const CBuildRows& b : median) {
        const CRow* largest = &b.rows[0];
        for (const CRow& r : b.rows) {
            if (r.oursNs / r.fftwNs > largest->oursNs / largest->fftwNs) largest = &r;
        }
        std::printf("| %s | %.2f (%s, order %d) |", b.name, largest->oursNs / largest->fftwNs, largest->kind.c_str(),
                    largest->order);
        const CGoal* goal = nullptr;
        for (const CGoal& g : kGoals) {
            if (std::strcmp(g.build, b.name) == 0 && measured(median, g)) goal = &g;
        }
        if (goal == nullptr) {
            std::printf(" | | | |\n");
            continue;
        }
        int met = 0;
        CRow worst{"", 0, 0, 0, 0, 0};
        double limit = 0.0;
        for (const CTable& run : runs) met += rowsAbove(run, *goal, &worst, &limit) == 0 ? 1 : 0;
        const int32_t above = rowsAbove(median, *goal, &worst, &limit);
        std::printf(" ");
        printGoal(*goal);
        std::printf(" | ");
        printClosest(*goal, worst, limit);
        if (goal->against != nullptr) std::printf("; %d rows run %s's code", sameCodeRows(b), goal->against);
        std::printf(" | %d of %d | %d |\n", met, runCount, above);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    COptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) options.quick = true;
        if (std::strcmp(argv[i], "--max-order") == 0 && i + 1 < argc) options.maxOrder = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) options.runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--build") == 0 && i + 1 < argc) options.only = argv[++i];
    }
    qel::fft::fftInit();
    std::printf("FFT engine (%s build) against FFTW %s (FFTW_MEASURE, single thread)\n", QEL_BENCH_BUILD_TYPE,
                fftw_version);
    std::printf(
        "processor level %d; times are medians per transform; ratio = ours / FFTW, in place against "
        "FFTW in place,\nout of place against FFTW out of place; errors are relative RMS against a "
        "long-double reference\n",
        qel::fft::fftGetLevel());
    // The build of every level this processor runs, once each; each row names its build.
    std::vector<const CFFTBuildEntries*> builds;
    for (int32_t level = 0; level <= qel::fft::fftGetLevel(); ++level) {
        const CFFTBuildEntries* b = &qel::fft::fftBuildForLevel(level);
        if (std::find(builds.begin(), builds.end(), b) == builds.end()) builds.push_back(b);
    }
    // The chosen level once more through the engine's public operations (the dispatch's cost).
    static const CFFTBuildEntries kDispatch = {"dispatch",
                                               qel::fft::fftGetSizeReal,
                                               qel::fft::fftInitReal,
                                               qel::fft::fftForwardReal,
                                               qel::fft::fftInverseReal,
                                               0,
                                               -1};
    builds.push_back(&kDispatch);
    if (options.only != nullptr) {
        builds.erase(std::remove_if(builds.begin(), builds.end(),
                                    [&](const CFFTBuildEntries* b) { return std::strcmp(b->name, options.only) != 0; }),
                     builds.end());
    }
    const int32_t goalLast = std::min(options.maxOrder, kGoalMaxOrder);
    std::vector<CTable> runs;
    for (int32_t run = 1; run <= options.runs; ++run) {
        std::printf("\n== aligned data, orders 6 to %d, run %d of %d\n", goalLast, run, options.runs);
        runs.push_back(runTable(builds, options, 6, goalLast, 0, true));
    }
    printVerdicts(runs, goalLast);
    std::printf("== data 8 bytes past alignment, orders 6 to %d\n", goalLast);
    runTable(builds, options, 6, goalLast, 8, true);
    if (options.maxOrder > kGoalMaxOrder && !options.quick) {
        std::printf("== aligned data, orders %d to %d, for information\n", kGoalMaxOrder + 1, options.maxOrder);
        runTable(builds, options, kGoalMaxOrder + 1, options.maxOrder, 0, false);
    }
    return 0;
}
