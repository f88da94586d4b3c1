/*
 * Checks set-up arguments, fills the common context header and computes the index and twiddle
 * tables of a real transform. The table builders allocate nothing: they write at a given position
 * and return where the next table may start, so a set-up can chain them through one block. A
 * quarter-wave sine table comes first, because the split tables read their cosines and sines from
 * it through fftTwiddle. The context id is 0 from fftBeginContext until fftFinishContext, which
 * must therefore come last.
 */
#include "fft/FFTSetup.h"

#include <cmath>
#include <cstring>

namespace qel {
namespace fft {

// Entry k is sin(2*pi*k/1024) for k from 0 to 256, a quarter wave with both ends; entry 128 is
// sqrt(1/2). The layout is that of fftBuildSineTable for order 10, so fftTwiddle can read it with
// tableOrder 10.
const double fftStaticSineTable[257] = {
    0.0,
    0.006135884649154475,
    0.012271538285719925,
    0.01840672990580482,
    0.024541228522912288,
    0.030674803176636626,
    0.03680722294135883,
    0.04293825693494082,
    0.049067674327418015,
    0.05519524434968994,
    0.06132073630220858,
    0.06744391956366406,
    0.07356456359966743,
    0.07968243797143013,
    0.0857973123444399,
    0.09190895649713272,
    0.0980171403295606,
    0.10412163387205457,
    0.11022220729388306,
    0.11631863091190477,
    0.1224106751992162,
    0.12849811079379317,
    0.1345807085071262,
    0.14065823933284924,
    0.14673047445536175,
    0.15279718525844344,
    0.15885814333386145,
    0.16491312048996992,
    0.17096188876030122,
    0.17700422041214875,
    0.18303988795514095,
    0.18906866414980622,
    0.19509032201612828,
    0.2011046348420919,
    0.20711137619221856,
    0.21311031991609136,
    0.2191012401568698,
    0.22508391135979283,
    0.2310581082806711,
    0.2370236059943672,
    0.2429801799032639,
    0.24892760574572018,
    0.25486565960451457,
    0.2607941179152755,
    0.26671275747489837,
    0.272621355449949,
    0.2785196893850531,
    0.2844075372112718,
    0.2902846772544624,
    0.29615088824362384,
    0.3020059493192281,
    0.30784964004153487,
    0.31368174039889146,
    0.3195020308160157,
    0.3253102921622629,
    0.33110630575987643,
    0.33688985339222005,
    0.3426607173119944,
    0.34841868024943456,
    0.3541635254204904,
    0.35989503653498817,
    0.36561299780477385,
    0.37131719395183754,
    0.37700741021641826,
    0.3826834323650898,
    0.3883450466988263,
    0.3939920400610481,
    0.39962419984564684,
    0.40524131400498986,
    0.41084317105790397,
    0.4164295600976372,
    0.4220002707997997,
    0.4275550934302821,
    0.43309381885315196,
    0.43861623853852766,
    0.44412214457042926,
    0.4496113296546066,
    0.45508358712634384,
    0.46053871095824,
    0.4659764957679662,
    0.47139673682599764,
    0.47679923006332214,
    0.4821837720791228,
    0.48755016014843594,
    0.49289819222978404,
    0.49822766697278187,
    0.5035383837257176,
    0.508830142543107,
    0.5141027441932218,
    0.5193559901655896,
    0.524589682678469,
    0.5298036246862947,
    0.5349976198870973,
    0.5401714727298929,
    0.5453249884220465,
    0.5504579729366048,
    0.5555702330196022,
    0.560661576197336,
    0.5657318107836132,
    0.5707807458869673,
    0.5758081914178453,
    0.5808139580957645,
    0.5857978574564389,
    0.5907597018588743,
    0.5956993044924334,
    0.600616479383869,
    0.6055110414043255,
    0.6103828062763095,
    0.6152315905806268,
    0.6200572117632892,
    0.6248594881423863,
    0.629638238914927,
    0.6343932841636455,
    0.6391244448637757,
    0.6438315428897915,
    0.6485144010221124,
    0.6531728429537768,
    0.6578066932970786,
    0.6624157775901718,
    0.6669999223036375,
    0.6715589548470184,
    0.6760927035753159,
    0.680600997795453,
    0.6850836677727004,
    0.6895405447370669,
    0.693971460889654,
    0.6983762494089728,
    0.7027547444572253,
    0.7071067811865476,
    0.7114321957452164,
    0.7157308252838187,
    0.7200025079613817,
    0.7242470829514669,
    0.7284643904482252,
    0.7326542716724128,
    0.7368165688773699,
    0.7409511253549591,
    0.745057785441466,
    0.7491363945234594,
    0.7531867990436125,
    0.7572088465064846,
    0.7612023854842618,
    0.765167265622459,
    0.7691033376455796,
    0.773010453362737,
    0.7768884656732324,
    0.7807372285720945,
    0.7845565971555752,
    0.7883464276266062,
    0.7921065773002124,
    0.7958369046088836,
    0.799537269107905,
    0.8032075314806449,
    0.8068475535437992,
    0.8104571982525948,
    0.8140363297059484,
    0.8175848131515837,
    0.8211025149911046,
    0.8245893027850253,
    0.8280450452577558,
    0.8314696123025452,
    0.83486287498638,
    0.8382247055548381,
    0.8415549774368984,
    0.8448535652497071,
    0.8481203448032972,
    0.8513551931052652,
    0.8545579883654005,
    0.8577286100002721,
    0.8608669386377673,
    0.8639728561215867,
    0.8670462455156926,
    0.8700869911087115,
    0.8730949784182901,
    0.8760700941954066,
    0.8790122264286335,
    0.881921264348355,
    0.8847970984309378,
    0.8876396204028539,
    0.8904487232447579,
    0.8932243011955153,
    0.8959662497561851,
    0.8986744656939538,
    0.901348847046022,
    0.9039892931234433,
    0.9065957045149153,
    0.9091679830905224,
    0.9117060320054299,
    0.9142097557035307,
    0.9166790599210427,
    0.9191138516900578,
    0.9215140393420419,
    0.9238795325112867,
    0.9262102421383114,
    0.9285060804732156,
    0.9307669610789837,
    0.9329927988347388,
    0.9351835099389476,
    0.937339011912575,
    0.9394592236021899,
    0.9415440651830208,
    0.9435934581619604,
    0.9456073253805213,
    0.9475855910177411,
    0.9495281805930367,
    0.9514350209690083,
    0.9533060403541939,
    0.9551411683057707,
    0.9569403357322088,
    0.9587034748958716,
    0.9604305194155658,
    0.9621214042690416,
    0.9637760657954398,
    0.9653944416976894,
    0.9669764710448521,
    0.9685220942744173,
    0.970031253194544,
    0.9715038909862518,
    0.9729399522055602,
    0.9743393827855759,
    0.9757021300385286,
    0.9770281426577544,
    0.9783173707196277,
    0.9795697656854405,
    0.9807852804032304,
    0.9819638691095552,
    0.9831054874312163,
    0.984210092386929,
    0.9852776423889412,
    0.9863080972445987,
    0.9873014181578584,
    0.9882575677307495,
    0.989176509964781,
    0.9900582102622971,
    0.99090263542778,
    0.9917097536690995,
    0.99247953459871,
    0.9932119492347945,
    0.9939069700023561,
    0.9945645707342554,
    0.9951847266721969,
    0.9957674144676598,
    0.996312612182778,
    0.9968202992911657,
    0.9972904566786902,
    0.9977230666441916,
    0.9981181129001492,
    0.9984755805732948,
    0.9987954562051724,
    0.9990777277526454,
    0.9993223845883495,
    0.9995294175010931,
    0.9996988186962042,
    0.9998305817958234,
    0.9999247018391445,
    0.9999811752826011,
    1.0,
};

// Moves an address up by at most 63 bytes and leaves an aligned one alone: 130 becomes 192. Memory
// passed through here needs that much slack.
void* fftAlign64(void* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<void*>((v + 63) & ~static_cast<uintptr_t>(63));
}

int64_t fftCeil64(int64_t v) { return (v + 63) & ~static_cast<int64_t>(63); }

// Shifts the lowest bit of v into r once per step, so the first bit taken ends up highest: 6 (110)
// over 3 bits gives 3 (011). Bits of v above the given width are ignored, and a width of 0 gives
// 0.
uint32_t fftReverseBits(uint32_t v, int32_t bits) {
    uint32_t r = 0;
    for (int32_t i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

namespace {

bool isValidFlag(int32_t flag) {
    return flag == kFFTNoScale || flag == kFFTScaleBothSqrt || flag == kFFTScaleForward || flag == kFFTScaleInverse;
}

}  // namespace

int32_t fftCheckSizeArguments(int32_t order, int32_t flag, const int32_t* contextSize, const int32_t* setupSize,
                              const int32_t* workSize) {
    // The order is tested twice, so the status depends on the sequence: orders 29 and 30 pass here
    // and fail only after the pointer and flag tests. Order 29 with a null pointer reports
    // kFFTNullPointer, order 31 reports kFFTBadOrder.
    if (order < 0 || order > 30) return kFFTBadOrder;
    if (contextSize == nullptr || setupSize == nullptr || workSize == nullptr) return kFFTNullPointer;
    if (!isValidFlag(flag)) return kFFTBadFlag;
    if (order > kFFTMaxOrder) return kFFTBadOrder;
    return kFFTOk;
}

int32_t fftBeginContext(FFTRealContext** contextOut, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                        FFTRealContext** context) {
    if (contextOut == nullptr) return kFFTNullPointer;
    if (order < kFFTMinOrder || order > kFFTMaxOrder) return kFFTBadOrder;
    if (contextMemory == nullptr) return kFFTNullPointer;
    FFTRealContext* ctx = static_cast<FFTRealContext*>(fftAlign64(contextMemory));
    // Clearing sets the id to 0, which marks the context as not set up, and gives every field not
    // assigned below its default, including the scale fields for kFFTNoScale.
    std::memset(static_cast<void*>(ctx), 0, kFFTHeaderBytes);
    ctx->hint = hint;
    ctx->order = order;
    ctx->reserved = 0;
    // For order 4, n is 16: kFFTScaleBothSqrt stores 0.25, the two single-direction flags store
    // 0.0625.
    const double n = static_cast<double>(int64_t{1} << order);
    switch (flag) {
        case kFFTNoScale:
            break;
        case kFFTScaleBothSqrt:
            ctx->scaleForward = 1;
            ctx->scaleInverse = 1;
            ctx->scaleFactor = 1.0 / std::sqrt(n);
            break;
        case kFFTScaleForward:
            ctx->scaleForward = 1;
            ctx->scaleFactor = 1.0 / n;
            break;
        case kFFTScaleInverse:
            ctx->scaleInverse = 1;
            ctx->scaleFactor = 1.0 / n;
            break;
        default:
            // The header has been overwritten by now, but its id is 0 and the caller's context
            // pointer is not set.
            return kFFTBadFlag;
    }
    *context = ctx;
    return kFFTOk;
}

void fftFinishContext(FFTRealContext* context, FFTRealContext** contextOut) {
    // Call this once all tables are in place, since the id declares the context complete.
    context->id = kFFTRealContextId;
    *contextOut = context;
}

// N/4 + 1 doubles, for example 2056 bytes at order 10. The padding up to the next 64-byte
// boundary, which fftBuildSineTable skips in its return value, is not included.
int64_t fftSineTableBytes(int32_t order) { return 8 * ((int64_t{1} << order) / 4 + 1); }

double* fftBuildSineTable(int32_t order, double* out) {
    const int64_t n = int64_t{1} << order;
    const int64_t quarter = n / 4;
    const double x = 6.283185307179586 / static_cast<double>(n);
    // Up to an eighth of the circle the sine is taken directly, beyond that as the cosine of the
    // complement. Arguments thus stay within pi/4, and the last entry is cos(0), exactly 1.
    for (int64_t k = 0; k <= n / 8; ++k) out[k] = std::sin(static_cast<double>(k) * x);
    for (int64_t k = n / 8 + 1; k <= quarter; ++k) {
        out[k] = std::cos(static_cast<double>(quarter - k) * x);
    }
    return static_cast<double*>(fftAlign64(out + quarter + 1));
}

// Gives the cosine and sine of 2*pi*u / 2^lengthLog2 from a quarter-wave table. Nothing is
// checked: u must lie in 0 to 2^lengthLog2, and tableOrder must be at least 2 and at least
// lengthLog2.
void fftTwiddle(const double* sine, int32_t tableOrder, int32_t lengthLog2, int64_t u, double* cosOut, double* sinOut) {
    // Lengths 1 and 2 have no whole quarter, so they are restated as length 4: u = 1 of 2 becomes
    // u = 2 of 4, the same angle.
    if (lengthLog2 < 2) {
        u <<= (2 - lengthLog2);
        lengthLog2 = 2;
    }
    const int64_t stride = int64_t{1} << (tableOrder - lengthLog2);
    const int64_t q = (int64_t{1} << lengthLog2) / 4;
    // Each branch mirrors one quadrant so that both indexes stay within 0 to q. With tableOrder
    // 10, length 8 and u = 3, stride is 128 and q is 2: the second branch reads entry 128 twice
    // and gives -0.7071 and 0.7071. Subtracting from 0.0 keeps a zero positive, where negation
    // would give -0.0.
    if (u <= q) {
        *cosOut = sine[(q - u) * stride];
        *sinOut = sine[u * stride];
    } else if (u <= 2 * q) {
        *cosOut = 0.0 - sine[(u - q) * stride];
        *sinOut = sine[(2 * q - u) * stride];
    } else if (u <= 3 * q) {
        *cosOut = 0.0 - sine[(3 * q - u) * stride];
        *sinOut = 0.0 - sine[(u - 2 * q) * stride];
    } else {
        *cosOut = sine[(u - 3 * q) * stride];
        *sinOut = 0.0 - sine[(4 * q - u) * stride];
    }
}

int32_t* fftBuildBitRevRowTable(int32_t m, int32_t* out) {
    // Needs m of at least 2 and room for count + 1 entries. For m = 5 there are 8 entries and
    // entry 1 is 2 * 4 = 8; a closing 0 follows.
    const int32_t count = int32_t{1} << (m - 2);
    for (int32_t i = 0; i < count; ++i) {
        out[i] = static_cast<int32_t>(2 * fftReverseBits(static_cast<uint32_t>(i), m - 2));
    }
    out[count] = 0;
    return out + count + 1;
}

int32_t* fftBuildBitRevPairList(int32_t bits, int32_t* out) {
    // Fills v + 1 entries from both ends: swap pairs from the front, self-reversed indexes from
    // the back. For bits = 5 the result is 4, 16, 12, 24, 0, 28, 20, 8, 0.
    const int32_t v = int32_t{1} << (bits - 2);
    int32_t front = 0;
    int32_t back = v - 1;
    for (int32_t i = 1; i < v; ++i) {
        const int32_t j = static_cast<int32_t>(fftReverseBits(static_cast<uint32_t>(i), bits - 2));
        // A pair is written once, from its smaller index; the case i > j is skipped.
        if (i < j) {
            out[front++] = 4 * i;
            out[front++] = 4 * j;
        } else if (i == j) {
            out[back--] = 4 * i;
        }
    }
    // Index 0 is left out, so no entry is 0 and zero can end both lists. The v - 1 other indexes
    // leave exactly one slot free between the lists, which this zero takes.
    out[front] = 0;
    out[v] = 0;
    return out + v + 1;
}

int32_t* fftBuildBitRevTileTables(int32_t m, int32_t tileBits, int32_t* out) {
    // m must be at least twice tileBits. With m = 10 and tileBits = 4 there are 2 coarse bits and
    // the entries are 0, 32, 16, 48; the pair list for the remaining 8 bits follows directly.
    const int32_t coarseBits = m - 2 * tileBits;
    const int32_t count = int32_t{1} << coarseBits;
    for (int32_t t = 0; t < count; ++t) {
        out[t] = static_cast<int32_t>(fftReverseBits(static_cast<uint32_t>(t), coarseBits) << tileBits);
    }
    return fftBuildBitRevPairList(2 * tileBits, out + count);
}

int64_t fftSplitTableBytes(int32_t order, int32_t largeFromOrder) {
    const int64_t n = int64_t{1} << order;
    // The small form stores two doubles per bin up to N/4, hence 4N bytes. The large form has 512
    // fine bins at 16 bytes plus N/2048 coarse entries at 16 bytes: at order 16 that is 8704 bytes
    // instead of 262144.
    if (order < largeFromOrder) return 4 * n;
    return 8192 + n / 128;
}

namespace {

// Fine part (bins 1 to 512 in pairs) and coarse part of the two-level table.
double* buildLargeSplit(int32_t order, const double* sine, int32_t tableOrder, double* out) {
    double* p = out;
    // A bin's twiddle is the product of a coarse and a fine one: bin 1300 is 512 * 2 + 276. Fine
    // bins start at 1 and include 512, so with coarse steps from 0 the products cover bins 1 to
    // N/4 without a gap.
    for (int32_t k = 1; k < 512; k += 2) {
        double c0, s0, c1, s1;
        fftTwiddle(sine, tableOrder, order, k, &c0, &s0);
        fftTwiddle(sine, tableOrder, order, k + 1, &c1, &s1);
        p[0] = c0;
        p[1] = c1;
        p[2] = 0.0 - s0;
        p[3] = 0.0 - s1;
        p += 4;
    }
    const int64_t coarse = (int64_t{1} << order) / 2048;
    for (int64_t m = 0; m < coarse; ++m) {
        double c, s;
        fftTwiddle(sine, tableOrder, order, 512 * m, &c, &s);
        p[0] = c;
        p[1] = 0.0 - s;
        p += 2;
    }
    return static_cast<double*>(fftAlign64(p));
}

}  // namespace

namespace {

// Pairs of the odd and even twiddles of one quarter: the cosines times scale, then offset minus
// the sines times scale.
double* buildSmallSplit(int32_t order, const double* sine, int32_t tableOrder, double scale, double offset,
                        double* out) {
    const int64_t quarter = (int64_t{1} << order) / 4;
    double* p = out;
    // The last pair includes bin N/4 itself. Below order 3 the loop does not run and the table is
    // empty.
    for (int64_t k = 1; k < quarter; k += 2) {
        double c0, s0, c1, s1;
        fftTwiddle(sine, tableOrder, order, k, &c0, &s0);
        fftTwiddle(sine, tableOrder, order, k + 1, &c1, &s1);
        p[0] = c0 * scale;
        p[1] = c1 * scale;
        // At order 4 with scale and offset 0.5, bin 1 has sine 0.38268 and stores 0.5 - 0.19134 =
        // 0.30866.
        p[2] = offset - s0 * scale;
        p[3] = offset - s1 * scale;
        p += 4;
    }
    return static_cast<double*>(fftAlign64(p));
}

}  // namespace

double* fftBuildSplitTableForward(int32_t order, const double* sine, int32_t tableOrder, int32_t largeFromOrder,
                                  double* out) {
    // The large table is the same in both directions and holds plain twiddles, without the factor
    // 0.5 and offset that the small forward table has built in.
    if (order >= largeFromOrder) return buildLargeSplit(order, sine, tableOrder, out);
    return buildSmallSplit(order, sine, tableOrder, 0.5, 0.5, out);
}

double* fftBuildSplitTableInverse(int32_t order, const double* sine, int32_t tableOrder, int32_t largeFromOrder,
                                  double* out) {
    if (order >= largeFromOrder) return buildLargeSplit(order, sine, tableOrder, out);
    // Scale 1 and offset 0 store the plain cosine and the negated sine, so a small inverse table
    // cannot stand in for a forward one.
    return buildSmallSplit(order, sine, tableOrder, 1.0, 0.0, out);
}

}  // namespace fft
}  // namespace qel
