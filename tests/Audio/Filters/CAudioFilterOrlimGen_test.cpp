// Filter-coefficient generators: the matched designs run on sines against a
// long double evaluation of the same designs, the point set, the section
// list, the generator array and the definitions' errors.
#include "Audio/Filters/CAudioFilterOrlimGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CFilterKernels.h"
#include "Audio/SharedDescription.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "OrlimReference.h"
#include "support/ErrorText.h"

extern const unsigned char tesk_desc_filter_gen_test[];

using namespace qel;
using qeltest::takeAll;
using qeltest::takeMessage;

namespace {

// The static local loads the tree on the first call and hands out the same root afterwards. All
// tests in this program share these objects, so a test must not alter them.
CObject* sharedRoot() {
    static CObject* root = audiotest::loadSharedRoot(tesk_desc_filter_gen_test, {coreClassTable(), audioClassTable()});
    return root;
}

template <class T = CObject>
T* sharedObject(const char* path) {
    return audiotest::findShared<T>(sharedRoot(), path);
}

// Builds the path from the number: type 2 looks up "shared::audio.flt.type2". The temporary string
// lives until the full expression ends, so the c_str() pointer stays valid during the lookup.
CAudioFilterOrlimGen* design(int type) {
    return sharedObject<CAudioFilterOrlimGen>(("shared::audio.flt.type" + std::to_string(type)).c_str());
}

using namespace orlimref;

// --- measurement: a sine through the section, direct form I

double measuredGainDb(const CAudioFilterSection& s, double rate, double freq) {
    // The denominator holds two values because its leading coefficient is an implied 1. a1 and a2
    // are therefore subtracted in the recursion below.
    const double b0 = s.numerator[0], b1 = s.numerator[1], b2 = s.numerator[2];
    const double a1 = s.denominator[0], a2 = s.denominator[1];
    // Wait until the transient has decayed below 1e-14 of the start.
    const LD disc = (LD)a1 * a1 - 4 * (LD)a2;
    // The poles are the roots of z^2 + a1 z + a2. A complex pair has the product a2, which is the
    // radius squared; real poles are compared by magnitude. With a1 = -1.8 and a2 = 0.82, disc is
    // -0.04 and the radius is about 0.906.
    const LD radius = disc < 0
                          ? std::sqrt((LD)a2)
                          : std::max(std::fabs((-a1 + std::sqrt(disc)) / 2), std::fabs((-a1 - std::sqrt(disc)) / 2));
    EXPECT_LT(radius, 1.0L) << "unstable section at " << freq;
    // Solves radius^n = 1e-14 for n and adds 64 samples: a radius of 0.9 gives 305 + 64 = 369. The
    // branch for tiny radii avoids the logarithm of zero, and the cap bounds the run time when a
    // pole lies very close to the unit circle.
    const int64_t settle =
        radius < 1e-3L ? 64 : std::min<int64_t>(20000000, int64_t(std::log(1e-14L) / std::log(radius)) + 64);
    // Covers at least 40 periods of low tones: 10 Hz at 48 kHz takes 192000 samples instead of
    // 16384.
    const int64_t measure = std::max<int64_t>(16384, int64_t(40 * rate / freq));
    const LD step = 2 * kPi * freq / rate;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    LD ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int64_t n = 0; n < settle + measure; ++n) {
        // The phase comes from n directly rather than from a running sum, so rounding errors do
        // not pile up over millions of samples.
        const LD ph = std::fmod(step * n, 2 * kPi);
        const double x = double(std::sin(ph));
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        if (n >= settle) {
            // Sums for the normal equations of the fit. Keeping the cross term sc means the window
            // need not hold a whole number of periods.
            const LD sn = std::sin(ph), cn = std::cos(ph);
            ss += sn * sn;
            cc += cn * cn;
            sc += sn * cn;
            ys += y * sn;
            yc += y * cn;
        }
    }
    // Least squares y = a sin + b cos.
    const LD det = ss * cc - sc * sc;
    // The input has amplitude 1, so a * a + b * b is the squared gain and 10 * log10 gives
    // decibels: a = 2, b = 0 gives 6.02 dB. At exactly half the sample rate the sine samples
    // vanish and det with them, so callers must probe below that.
    const LD a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return double(10 * std::log10(a * a + b * b));
}

// Owns the name map and the values that a point set refers to. The map gives each name its
// position in the values, so both must be kept in the same order.
struct Points {
    CStringMap<int32_t> names;
    std::vector<double> values;

    Points(double freq, double gain, double bw) : values{freq, gain, bw} {
        names.findOrInsert(CString("freq"))->value = 0;
        names.findOrInsert(CString("gain"))->value = 1;
        names.findOrInsert(CString("bw"))->value = 2;
    }
    // The view points into this object and must not outlive it.
    CAudioFilterPoints view() const { return {&names, int32_t(values.size()), values.data()}; }
};

// The sections of one call, released at the end.
struct Sections {
    CAudioFilterSectionList list;
    // Releases by the number of stored slots, not by list.count: clearing the count leaves earlier
    // sections in their slots, and they still have to be destroyed.
    ~Sections() { releaseFilterSections(list.sections, list.sections.count(), 0); }
    CAudioFilterSection* at(int i) const { return static_cast<CAudioFilterSection*>(list.sections[i]); }
};

// Designs into slot 0 by clearing the count first, so one Sections object can be reused across
// calls. The gain is a ratio, not decibels. The points end with this call, while the section stays
// in out.
void calc(CAudioFilterGen* gen, Sections& out, double rate, double freq, double gain, double bw,
          CDCDAWContext* context = nullptr) {
    Points p(freq, gain, bw);
    out.list.count = 0;
    gen->calcCoeffs(out.list, p.view(), context, rate);
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace

namespace {

// The bandwidth is in octaves, and gainDb is turned into a ratio before the design.
struct DesignCase {
    double freq, bw, gainDb;
};

const double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
const DesignCase kDesignCases[] = {
    {1000.0, 1.0, 12.0}, {100.0, 1.0, -12.0}, {40.0, 2.0, 18.0},    {1000.0, 0.3, -18.0},
    {3000.0, 2.0, 6.0},  {8000.0, 0.5, -9.0}, {12000.0, 1.0, 24.0}, {500.0, 4.0, 3.0},
};

// Where the design fixes the gain: at the centre and, for some, at both band edges.
struct Target {
    // False where the design gives no exact edge gain; the edge value is then a placeholder.
    bool edges;
    double centre, edge;
};

// Expected gains in decibels for a gain ratio g. Ratios within 0.001 of 1 are replaced by 0.999,
// as in the peaking designs, because those would otherwise be compared with a slightly different
// level.
Target designTarget(int type, double g) {
    const double G = std::fabs(g - 1.0) < 0.001 ? 0.999 : g;
    const double halfPower = 10.0 * std::log10(0.5);
    switch (type) {
        case 0:
        case 2:
            // Half the decibels at the edges: a ratio of 4 gives 12.04 dB at the centre and 6.02
            // dB at the edges.
            return {true, dB(G), dB(G) / 2};
        case 1:
            return {false, dB(G), 0.0};
        case 3:
            // The whole curve is scaled by g, so the edges sit 3.01 dB under the centre: 12.04 and
            // 9.03 dB for a ratio of 4.
            return {true, dB(g), dB(g) + halfPower};
        case 4:
            return {false, 0.0, 0.0};
        default:
            return {true, 0.0, halfPower};
    }
}

}  // namespace

// Sines through every design's section: the measured gain at the centre and the
// band edges equals the long double evaluation of the same design. The centre
// gain is the design's formula wherever no clamp or shrink applies; the edge
// gain is where the band lies low (matched designs follow the analogue
// prototype there, and drift from it towards Nyquist).
TEST(AudioFilterOrlimGen, DesignsOnSinesFollowTheirFormula) {
    for (int type = 0; type < 6; ++type) {
        CAudioFilterOrlimGen* gen = design(type);
        ASSERT_NE(gen, nullptr);
        EXPECT_EQ(gen->getType(), type);
        // Counters show that the conditions below do not quietly skip the checks. Of the 32 pairs
        // of rate and case, 31 reach the centre check, and 22 pairs give 44 edge checks for a
        // design with fixed edges.
        int centreChecks = 0, edgeChecks = 0;
        for (double rate : kRates) {
            for (const DesignCase& c : kDesignCases) {
                const double g = std::pow(10.0, c.gainDb / 20.0);
                Sections s;
                calc(gen, s, rate, c.freq, g, c.bw);
                ASSERT_EQ(s.list.count, 1);
                ASSERT_EQ(s.list.sections.count(), 1);
                const CAudioFilterSection* sec = s.at(0);
                ASSERT_EQ(sec->numerator.count(), 3);
                ASSERT_EQ(sec->denominator.count(), 2);
                // calc passed no context, so the section carries no kernel set.
                EXPECT_EQ(sec->kernels, nullptr);
                EXPECT_EQ(sec->combined, nullptr);
                const RefCoeffs ref = refDesign(type, rate, c.freq, g, c.bw);
                // Each edge lies half the bandwidth from the centre in octaves: 1000 Hz with one
                // octave gives 707.1 and 1414.2 Hz.
                const double lower = c.freq * std::exp2(-c.bw / 2), upper = c.freq * std::exp2(c.bw / 2);
                const Target target = designTarget(type, g);
                const double x = 2 * c.freq / rate;
                // x is the centre relative to half the sample rate. The range around 0.5 is left
                // out of the formula check; 12000 Hz at 48 kHz falls there with x = 0.5 and is
                // compared with the reference alone.
                const bool centreHolds = c.freq <= 0.45 * rate && !(x > 0.49 && x < 0.51);
                // At 48 kHz the limit is 2400 Hz: an octave around 1000 Hz ends at 1414 Hz and is
                // checked, while two octaves around 3000 Hz end at 6000 Hz and are not.
                const bool edgesHold = target.edges && upper <= 0.05 * rate;
                struct Probe {
                    double freq;
                    bool isEdge;
                } probes[] = {{c.freq, false}, {lower, true}, {upper, true}};
                for (const Probe& p : probes) {
                    // Keeps the sine fit away from half the rate, where it degenerates. The
                    // present table stays below this: its highest edge is about 16971 Hz, against
                    // a limit of 21609 Hz at 44.1 kHz.
                    if (p.freq >= 0.49 * rate) continue;
                    const double measured = measuredGainDb(*sec, rate, p.freq);
                    const double expected = double(refGainDb(ref, rate, p.freq));
                    const std::string where = "type " + std::to_string(type) + " rate " + std::to_string(rate) + " f " +
                                              std::to_string(c.freq) + " bw " + std::to_string(c.bw) + " gain " +
                                              std::to_string(c.gainDb) + " at " + std::to_string(p.freq);
                    EXPECT_NEAR(measured, expected, 1e-6) << where;
                    if (!p.isEdge && centreHolds) {
                        EXPECT_NEAR(measured, target.centre, 1e-6) << where;
                        ++centreChecks;
                    } else if (p.isEdge && edgesHold) {
                        // Looser than the other checks because the digital edge only approximates
                        // the analogue value.
                        EXPECT_NEAR(measured, target.edge, 0.02) << where;
                        ++edgeChecks;
                    }
                }
            }
        }
        // The table reaches both checks for every design.
        EXPECT_GT(centreChecks, 20) << type;
        // Whether edges are fixed depends on the type alone, so any gain will do here.
        if (designTarget(type, 2.0).edges) {
            EXPECT_GT(edgeChecks, 20) << type;
        }
    }
}

// The worked examples: 48 kHz, 1000 Hz, one octave, a gain of 4.
TEST(AudioFilterOrlimGen, WorkedExamplesAt48k) {
    // freq is where the response is probed; the design itself stays at 1000 Hz in every row. The
    // wider tolerances belong to values that the design approaches rather than fixes, such as type
    // 1 at its edges.
    struct Case {
        int type;
        double freq, gainDb, tolerance;
    } cases[] = {
        {0, 1000.0, 12.04, 0.005}, {0, 707.0, 6.02, 0.005},   {0, 1414.0, 6.02, 0.005},  {0, 10.0, 0.0, 0.05},
        {0, 23999.0, 0.0, 0.05},   {2, 1000.0, 12.04, 0.005}, {2, 707.0, 6.02, 0.005},   {2, 1414.0, 6.02, 0.005},
        {2, 10.0, 0.0, 0.05},      {2, 23999.0, 0.0, 0.05},   {1, 1000.0, 12.04, 0.005}, {1, 707.0, 6.5, 0.1},
        {1, 1414.0, 6.5, 0.1},     {1, 10.0, 0.0, 0.05},      {1, 23999.0, 0.0, 0.05},   {3, 1000.0, 0.0, 0.005},
        {3, 707.0, -3.01, 0.005},  {3, 1414.0, -3.01, 0.005}, {3, 23999.0, -30.6, 0.1},  {5, 1000.0, 0.0, 0.005},
        {5, 707.0, -3.01, 0.005},  {5, 1414.0, -3.01, 0.005}, {5, 23999.0, -30.6, 0.1},  {4, 1000.0, 0.0, 0.005},
        {4, 707.0, -2.6, 0.1},     {4, 1414.0, -2.6, 0.1},
    };
    for (const Case& c : cases) {
        // Type 3 takes the gain as its level: 1 keeps the band pass at 0 dB.
        const double g = c.type >= 3 ? 1.0 : 4.0;
        Sections s;
        calc(design(c.type), s, 48000.0, 1000.0, g, 1.0);
        ASSERT_EQ(s.list.count, 1);
        EXPECT_NEAR(measuredGainDb(*s.at(0), 48000.0, c.freq), c.gainDb, c.tolerance)
            << "type " << c.type << " at " << c.freq;
    }
}

// A gain of 1 in the peaking designs is designed as 0.999: finite and flat.
TEST(AudioFilterOrlimGen, UnityGainPeakingIsFlat) {
    for (int type = 0; type < 3; ++type) {
        for (double rate : {44100.0, 96000.0}) {
            Sections s;
            calc(design(type), s, rate, 1000.0, 1.0, 1.0);
            ASSERT_EQ(s.list.count, 1);
            const CAudioFilterSection* sec = s.at(0);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(sec->numerator[i])) << type;
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite(sec->denominator[i])) << type;
            // The tolerance leaves room for the substitute gain: 0.999 is -0.0087 dB, just inside
            // 0.01.
            for (double f : {50.0, 700.0, 1000.0, 1414.0, 10000.0})
                EXPECT_NEAR(measuredGainDb(*sec, rate, f), 0.0, 0.01) << "type " << type << " at " << f;
        }
    }
}

// Half the sample rate is still designed; above it there is no section.
TEST(AudioFilterOrlimGen, FrequencyAboveHalfTheRateYieldsNoSection) {
    for (int type = 0; type < 6; ++type) {
        for (double g : {0.5, 4.0}) {
            Sections s;
            // Exactly half of 44100. The coefficients are checked for being finite and no sine is
            // measured, since its samples would all be zero at this frequency.
            calc(design(type), s, 44100.0, 22050.0, g, 1.0);
            ASSERT_EQ(s.list.count, 1) << type;
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(s.at(0)->numerator[i])) << type;
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite(s.at(0)->denominator[i])) << type;
            // Reuses the list: calc clears the count, so 0 afterwards means nothing was added. The
            // stored slot from the previous call remains, which is why the count is tested and not
            // the number of slots.
            calc(design(type), s, 44100.0, 22051.0, g, 1.0);
            EXPECT_EQ(s.list.count, 0) << type;
        }
    }
}

// A missing point, or one whose position is outside the values, gives no section.
TEST(AudioFilterOrlimGen, AbsentPointsYieldNoSection) {
    // Holds four values although most rows declare three. In the row "position at the count",
    // position 3 exists in memory but must be refused because the declared count is 3.
    const double values[] = {1000.0, 2.0, 1.0, 500.0};
    struct Case {
        const char* name;
        int32_t freq, gain, bw;  // positions; -2 leaves the name out
        int32_t count;
        int sections;
    } cases[] = {
        {"all present", 0, 1, 2, 3, 1},
        {"all present, reordered", 3, 1, 2, 4, 1},
        {"no freq", -2, 1, 2, 3, 0},
        {"no gain", 0, -2, 2, 3, 0},
        {"no bw", 0, 1, -2, 3, 0},
        {"negative position", 0, -1, 2, 3, 0},
        {"position at the count", 0, 1, 3, 3, 0},
        {"count of zero", 0, 1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        CStringMap<int32_t> names;
        if (c.freq != -2) names.findOrInsert(CString("freq"))->value = c.freq;
        if (c.gain != -2) names.findOrInsert(CString("gain"))->value = c.gain;
        if (c.bw != -2) names.findOrInsert(CString("bw"))->value = c.bw;
        Sections s;
        design(0)->calcCoeffs(s.list, CAudioFilterPoints{&names, c.count, values}, nullptr, 48000.0);
        EXPECT_EQ(s.list.count, c.sections) << c.name;
    }
    Sections s;
    // A point set with nothing filled in must also be handled without a section.
    design(0)->calcCoeffs(s.list, CAudioFilterPoints{}, nullptr, 48000.0);
    EXPECT_EQ(s.list.count, 0);
}

// Sections append after the caller's count, refill a cleared slot, and take
// the kernel set of the caller's context.
TEST(AudioFilterOrlimGen, SectionListAndKernelContext) {
    CAudioFilterGen* gen = sharedObject<CAudioFilterGen>("shared::audio.flt.bp2_orlimA");
    Points p(1000.0, 2.0, 1.0);
    Sections s;
    CDCDAWContext context;
    // The two calls differ only in the context, so the kernel pointers of slots 0 and 1 show that
    // each section follows its own call.
    gen->calcCoeffs(s.list, p.view(), &context, 48000.0);
    gen->calcCoeffs(s.list, p.view(), nullptr, 48000.0);
    ASSERT_EQ(s.list.count, 2);
    ASSERT_EQ(s.list.sections.count(), 2);
    EXPECT_NE(s.at(0)->kernels, nullptr);
    // The same pointer as the context's own set, not a set made for the section.
    EXPECT_EQ(s.at(0)->kernels, context.getFilterWorkspace()->getBiquadKernels());
    EXPECT_EQ(s.at(1)->kernels, nullptr);
    // A cleared count makes the next call replace the first slot.
    const CAudioFilterSection* second = s.at(1);
    s.list.count = 0;
    gen->calcCoeffs(s.list, p.view(), nullptr, 48000.0);
    EXPECT_EQ(s.list.count, 1);
    // The count says how many sections are in use, while the slot array keeps its length. Code
    // that walks the sections must stop at the count.
    EXPECT_EQ(s.list.sections.count(), 2);
    EXPECT_EQ(s.at(0)->kernels, nullptr);
    EXPECT_EQ(s.at(1), second);
    // Type 3 scales its numerator by the gain: twice the level, 6.02 dB at the centre.
    EXPECT_NEAR(measuredGainDb(*s.at(0), 48000.0, 1000.0), dB(2.0), 1e-6);
}

// Releasing from a position destroys the sections from the end down to it,
// drops a combined block's reference, and skips null entries.
TEST(AudioFilterGen, ReleaseFilterSections) {
    CAudioFilterGen* gen = design(2);
    Points p(1000.0, 2.0, 1.0);
    CAudioFilterSectionList list;
    for (int i = 0; i < 4; ++i) gen->calcCoeffs(list, p.view(), nullptr, 48000.0);
    ASSERT_EQ(list.count, 4);
    CSampleBufferPool pool;
    double* block = static_cast<double*>(sampleBufferAcquire(&pool, 5 * sizeof(double)));
    ASSERT_NE(block, nullptr);
    // Two references from here on: one for the test and one that is handed to the last section
    // below.
    refBlockRetain(block);
    ASSERT_EQ(sampleBlockHeader(block)->refCount, 2u);
    CAudioFilterSection* last = static_cast<CAudioFilterSection*>(list.sections[3]);
    last->combined = block;
    last->combinedLength = 5;
    releaseFilterSections(list.sections, 3, 3);  // empty range
    EXPECT_NE(list.sections[3], nullptr);
    // Slot 2 emptied by hand: skipped.
    CAudioFilterSection* taken = static_cast<CAudioFilterSection*>(list.sections[2]);
    // taken keeps the section reachable; without it the emptied slot would leak it.
    list.sections[2] = nullptr;
    // Destroys slots 3 and 1 and passes over the null in slot 2. Slot 3 gives up its reference to
    // the block, which leaves the test's own.
    releaseFilterSections(list.sections, 4, 1);
    // The release call receives just the slot array, so the caller has to bring the count into
    // line.
    list.count = 1;
    EXPECT_EQ(sampleBlockHeader(block)->refCount, 1u);
    EXPECT_NE(list.sections[0], nullptr);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(list.sections[i], nullptr) << i;
    // Put back so that the final call destroys it together with slot 0; slots 1 and 3 are already
    // null and are skipped.
    list.sections[2] = taken;
    releaseFilterSections(list.sections, 4, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.sections[i], nullptr) << i;
    // Drops the test's reference while the pool still exists.
    refBlockRelease(block);
}

// The shipped pair: item 0 the bypass generator, item 1 the type 3 band pass.
TEST(AudioFilterGenArray, ShippedArrayAndSparseItems) {
    CAudioFilterGenArray* shipped = sharedObject<CAudioFilterGenArray>("shared::audio.bpfilter");
    ASSERT_NE(shipped, nullptr);
    EXPECT_EQ(shipped->getCount(), 2);
    // Compares pointers: an item refers to the shared generator itself, not to a copy.
    EXPECT_EQ(shipped->getItem(0), sharedObject<CAudioFilterGen>("shared::audio.flt.bypass"));
    EXPECT_EQ(shipped->getItem(1), sharedObject<CAudioFilterGen>("shared::audio.flt.bp2_orlimA"));
    EXPECT_EQ(sharedObject<CAudioFilterOrlimGen>("shared::audio.flt.bp2_orlimA")->getType(), 3);
    // Positions outside 0 to count - 1 give null instead of an error.
    EXPECT_EQ(shipped->getItem(2), nullptr);
    EXPECT_EQ(shipped->getItem(-1), nullptr);
    Sections s;
    calc(shipped->getItem(0), s, 48000.0, 1000.0, 2.0, 1.0);
    EXPECT_EQ(s.list.count, 0);

    // Items 3, 0, 3 again and -1: count 4, gaps null, the later 3 wins, -1 is not stored.
    CAudioFilterGenArray* sparse = sharedObject<CAudioFilterGenArray>("shared::audio.sparse");
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->getCount(), 4);
    // The count is the highest stored index plus one, so callers must expect null for positions
    // that no item filled.
    EXPECT_EQ(sparse->getItem(0), design(2));
    EXPECT_EQ(sparse->getItem(1), nullptr);
    EXPECT_EQ(sparse->getItem(2), nullptr);
    EXPECT_EQ(sparse->getItem(3), design(1));
    EXPECT_EQ(sparse->getItem(4), nullptr);
    EXPECT_EQ(sparse->getItem(-1), nullptr);
}

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// A private tree for definitions that must fail.
class FilterGenDefTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared tree is loaded before the private one because the definitions below refer to
        // its objects by "shared::" paths.
        sharedRoot();
        root = new CObject();
        root->initRoot(new CNotifyServer());
        ASSERT_EQ(takeAll(root->addChild(&holder, "core:object", "holder", false)), "");
        // Items are valid under this array; holder is a plain object that serves as a wrong parent
        // for them.
        ASSERT_EQ(takeAll(root->addChild(&array, "audio:fltgen-array", "array", false)), "");
    }
    void TearDown() override { root->destroy(); }

    // Creates a child and sets its attributes but does not call init(). Attribute texts are
    // accepted here even when their values are bad, so each test can run init() itself and inspect
    // the error.
    CObject* add(CObject* owner, const char* tag, const Attrs& attrs) {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(owner->addChild(&c, tag, "child", false)), "");
        for (auto& a : attrs) EXPECT_EQ(takeAll(c->setAttribute(a.first, a.second, false)), "");
        return c;
    }

    CObject* root = nullptr;
    CObject* holder = nullptr;
    CObject* array = nullptr;
};

}  // namespace

TEST_F(FilterGenDefTest, OrlimTypeOutsideZeroToFiveIsRefused) {
    struct Case {
        const char* type;
        const char* error;  // empty: accepted
    } cases[] = {
        {"0", ""},
        {"5", ""},
        {"6", "Invalid filter type '6' specified."},
        {"-1", "Invalid filter type '-1' specified."},
        {"100", "Invalid filter type '100' specified."},
    };
    for (const Case& c : cases) {
        CObject* o = add(holder, "audio:fltgen-orlim", {{"type", c.type}});
        CErrorTrace* e = o->init();
        if (!*c.error) {
            EXPECT_EQ(takeAll(e), "") << c.type;
            EXPECT_EQ(dynamic_cast<CAudioFilterOrlimGen*>(o)->getType(), std::atoi(c.type));
            continue;
        }
        ASSERT_NE(e, nullptr) << c.type;
        // The joined trace is read before takeMessage gets it. It must name both the source file
        // that raised the error and the path of the refused object.
        const std::string all = qeltest::utf8(errorTraceJoin(e));
        EXPECT_NE(all.find("Sources/Audio/Filters/CAudioFilterOrlimGen"), std::string::npos) << all;
        EXPECT_NE(all.find("holder.child"), std::string::npos) << all;
        EXPECT_EQ(takeMessage(e), c.error);
    }
}

TEST_F(FilterGenDefTest, ArrayItemNeedsItsArrayAndAGenerator) {
    // Outside an array.
    CObject* loose = add(holder, "audio:fltgen-array-item", {{"fltgen", "shared::audio.flt.bypass"}, {"index", "0"}});
    CErrorTrace* e = loose->init();
    ASSERT_NE(e, nullptr);
    const std::string all = qeltest::utf8(errorTraceJoin(e));
    EXPECT_NE(all.find("Sources/Audio/Filters/CAudioFilterGenArray"), std::string::npos) << all;
    EXPECT_EQ(takeMessage(e), "CAudioFilterGenArray class parent expected.");

    struct Case {
        // The rows cover, in order, a good item, a missing attribute, an empty path, a path to
        // nothing, and a path to the node above the generators rather than to a generator.
        Attrs attrs;
        const char* mention;  // in the message; empty: accepted
    } cases[] = {
        {{{"fltgen", "shared::audio.flt.type4"}, {"index", "7"}}, ""},
        {{{"index", "1"}}, "fltgen"},
        {{{"fltgen", ""}, {"index", "1"}}, "fltgen"},
        {{{"fltgen", "shared::audio.flt.missing"}, {"index", "1"}}, "shared::audio.flt.missing"},
        {{{"fltgen", "shared::audio.flt"}, {"index", "1"}}, "shared::audio.flt"},
    };
    for (const Case& c : cases) {
        CObject* o = add(array, "audio:fltgen-array-item", c.attrs);
        CErrorTrace* err = o->init();
        if (!*c.mention) {
            EXPECT_EQ(takeAll(err), "");
            auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(o);
            EXPECT_EQ(item->getGen(), design(4));
            EXPECT_EQ(item->getIndex(), 7);
            continue;
        }
        ASSERT_NE(err, nullptr) << c.mention;
        EXPECT_NE(takeMessage(err).find(c.mention), std::string::npos) << c.mention;
    }
}

// An index read from a description does not size the array beyond reason.
TEST_F(FilterGenDefTest, HugeItemIndexIsRefused) {
    // The largest int32_t value. As the count is the highest index plus one, it would need
    // 2147483648, which does not fit in int32_t.
    CObject* o =
        add(array, "audio:fltgen-array-item", {{"fltgen", "shared::audio.flt.bypass"}, {"index", "2147483647"}});
    // The item itself accepts the index. The refusal comes from the array's initChilds(), so the
    // item's phases and then the array's earlier ones must succeed first.
    ASSERT_EQ(takeAll(o->init()), "");
    EXPECT_EQ(takeAll(o->createChilds()), "");
    EXPECT_EQ(takeAll(o->initChilds()), "");
    ASSERT_EQ(takeAll(array->init()), "");
    ASSERT_EQ(takeAll(array->createChilds()), "");
    EXPECT_EQ(takeMessage(array->initChilds()), "Invalid item index '2147483647' specified.");
    // The refused item leaves the array empty, neither resized nor partly filled.
    EXPECT_EQ(dynamic_cast<CAudioFilterGenArray*>(array)->getCount(), 0);
}
