// Spectrum analysis ("audio:modSpectrum"): one worker per channel keeps the
// newest block of the channel in a ring, windows and transforms it every hop,
// folds the bin magnitudes into a curve (and an optional secondary curve) and
// posts the curves as spectrum records to the visualisation collector. No
// audio output.
#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModParam.h"

namespace qel {

class CAudioParam;
struct CAudioVizSlot;
struct CFFTObject;

class CModSpectrumModule : public CAudioModule {
public:
    enum : int32_t {
        kParamBlockSize = 0,
        kParamWindow = 1,
        kParamOverlap = 2,
        kParamAvgTime = 3,
        kParamType = 4,
        kParamReset = 5,
        kParamSecType = 6,
        kParamSecEnable = 7,
        kParamCount = 8
    };
    enum : int32_t { kRTAvg = 0, kMax = 1, kAvg = 2, kRTMax = 3, kRTSigma = 4 };
    enum : int32_t { kHann = 0, kBlackman = 1, kHiRes = 2 };
    static constexpr int32_t kMinOrder = 6;
    static constexpr int32_t kMaxOrder = 16;
    // From this order on a frame's magnitudes are folded into the curves and
    // posted in the block after its transform.
    static constexpr int32_t kSplitOrder = 14;

    ~CModSpectrumModule() override;

    // The owner's slots (see CModSpectrum::vizSlot); the FFT set-up of the
    // current block size (built here, off the audio thread, when the pool
    // has none ready).
    void init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    // The periodic window of type t, scaled so that a sine centred on a bin
    // reads its RMS amplitude.
    static void fillSpectrumWindow(int32_t type, double* table, int32_t n);
    // The window of a type and order that every worker shares, or null
    // before makeSharedWindows made it.
    static const double* sharedWindow(int32_t type, int32_t order);
    // Off the audio thread: the shared windows of every type at the order.
    static void makeSharedWindows(int32_t order);
    // Builder thread: the windows of the orders that takeWindow found
    // missing; true when there were any.
    static bool makeWantedWindows();

    CModParam params[kParamCount];
    int32_t blockOrder = 11;
    int32_t blockSize = 2048;
    int32_t windowType = kHann;
    double hopFraction = 0.5;
    double avgTime = 0.3;
    double timePos = 0.0;
    double resetTime = 0.0;
    int32_t postCount = 0;
    int32_t postInterval = 0;
    int32_t spectrumType = kRTAvg;
    bool secEnable = false;
    int32_t secType = kRTAvg;
    CAudioVizSlot* vizSlot = nullptr;
    CAudioVizSlot* vizSlotSec = nullptr;
    // Null while the pool has no set-up of blockOrder ready; the builder
    // thread was asked for one and process() takes it when it is there.
    CFFTObject* fftSetup = nullptr;
    int32_t hop = 1024;
    int32_t samplesToNext = 1024;
    int32_t writePos = 0;
    int32_t binCount = 1025;
    double coefAvg = 0.0;
    double coefSigma = 0.0;
    double* fftBuffer = nullptr;
    // The shared table of the window (see sharedWindow); null while the
    // builder thread makes it.
    const double* window = nullptr;
    double* ring = nullptr;
    double* accum = nullptr;
    double* mean = nullptr;
    double* accumSec = nullptr;
    double* meanSec = nullptr;
    double* magnitudes = nullptr;
    int32_t avgCount = 0;
    int32_t avgCountSec = 0;
    // A frame windowed into fftBuffer waits for the environment's transform
    // points (at most one frame waits; the next hop transforms it first, in
    // debt). Its time is the hop's.
    bool framePending = false;
    double frameTime = 0.0;
    // Magnitudes of the frame at frameTime wait to be folded (next block, or
    // before the next frame starts).
    bool magnitudesPending = false;
    // A restart (and reset) waits for the environment's points before it
    // clears the buffers; no analysis meanwhile.
    bool restartPending = false;
    // Samples the pending restart has waited; after a whole hop it runs in
    // debt, as a frame does, so that channels served after others that take
    // the points every block do not wait for ever.
    int32_t restartWaited = 0;

private:
    void resetBuffers();
    // The shared window, or null after asking the builder thread for it.
    static const double* takeWindow(int32_t type, int32_t order);
    // Takes only the buffers that are missing; true once every one is there.
    bool takeMissingBuffers();
    // Makes `buffer` hold n doubles; false when no buffer can be had.
    bool fitBuffer(double*& buffer, int32_t n);
    // At a hop: windows the frame, transforms it now or leaves it pending.
    void startFrame();
    // Transforms the windowed frame into magnitudes; folds them at once
    // below kSplitOrder.
    void finishFrame();
    // Folds the magnitudes into the curves and posts.
    void foldMagnitudes();
    // The bin magnitudes of the transformed frame into `magnitudes`.
    void findMagnitudes();
    // True when the environment's points allow a transform now (which takes
    // them).
    bool mayTransformNow();
    // Samples to the first frame after a restart: the channels' frames fall
    // due at staggered points of the hop, not all in one block.
    int32_t firstHop() const;
    // The transform's share of the environment's points: n log2(n) / 16.
    int32_t transformPoints() const;
    // Folds `magnitudes` into a curve.
    void accumulate(double* curve, int32_t kind, int32_t& counter, double* meanCurve);
    void postSpectrum(const double* curve, int32_t counter, bool secondary);
    double frameRate() const;
    void updatePostInterval();
};

class CModSpectrum : public CAudioProcessTerminal<CModSpectrumModule> {
public:
    // Main thread: the base init, the collector's slots of the process's
    // name and of that name with "-sec", then what the workers need at the
    // block size the record holds, and again at every later block size.
    [[nodiscard]] CErrorTrace* init() override;
    // Off the audio thread: FFT set-ups, buffers and record arrays of
    // `workers` workers at block-size index `index`.
    static void reserveFor(int32_t index, int32_t workers);

    // The slots taken at init (null without a collector), which the workers
    // post to: a worker enters service on the audio thread, where no slot
    // may be made.
    CAudioVizSlot* vizSlot() const { return m_vizSlot; }
    CAudioVizSlot* vizSlotSec() const { return m_vizSlotSec; }

private:
    void onWatchedParamChange() override;

    CAudioVizSlot* m_vizSlot = nullptr;
    CAudioVizSlot* m_vizSlotSec = nullptr;
};

class CModSpectrumDef : public CAudioProcessDefBase {
public:
    // Builds set-ups of the default block size for every channel a terminal
    // serves: workers are made on the audio thread.
    [[nodiscard]] CErrorTrace* init() override;
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel
