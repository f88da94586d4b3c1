#include "Audio/Processes/CModStatsPeak.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Audio/SampleLanes.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"

namespace qel {

CErrorTrace* CModStatsPeakDef::init() {
    if (CErrorTrace* e = CAudioProcessDefBase::init()) return e;
    // Workers are made on the audio thread as channels appear: set-ups for
    // every channel a terminal serves, twice over for crossfades, are built
    // here on the main thread.
    CTruePeakOversampler::reserveSetups(2 * CAudioModule::kMaxInputs);
    return nullptr;
}

CAudioProcessBase* CModStatsPeakDef::createInstance() { return new CModStatsPeak(); }

CModStatsPeakModule::CModStatsPeakModule() { oversampler.init(); }

void CModStatsPeakModule::prepare() {
    if (params[kParamGain].changed || params[kParamPeakGain].changed)
        outputGain = params[kParamGain].read(*this, 1.0) * params[kParamPeakGain].read(*this, 1.0);
    if (prepareNeeded || params[kParamReset].changed || params[kParamTruePeak].changed) {
        truePeak = params[kParamTruePeak].read(*this, 1.0) >= 0.5;
        statsReady = true;
        outputCount = 0;
        reset();
    }
}

void CModStatsPeakModule::resetStats() {
    noteAudioWork(CAudioWork::kClear);
    oversampler.clear();
    clipCount = 0;
    peak = 0.0;
}

void CModStatsPeakModule::measure(const double* values, int32_t count) {
    CPeakLanes scan(peak);
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) scan.add(loadLanes(values + i));
    if (i < count) scan.add(values[i]);
    clipCount += scan.clips();
    peak = scan.peak();
}

void CModStatsPeakModule::updateStats() {
    double* block = inputCount > 0 && inputs[0] ? inputs[0]->buffer : nullptr;
    if (!block || chunkLength <= 0) return;
    // Each sample the input conversion replaced is a clip, counted with the
    // block's first stretch.
    if (chunkOffset == 0) clipCount += static_cast<int32_t>(sampleBlockReplaced(block));
    const double* in = block + chunkOffset;
    // Without its buffers the oversampler cannot run: sample peak instead.
    if (!truePeak || !oversampler.isReady()) {
        measure(in, chunkLength);
        return;
    }
    CPeakLanes scan(peak);
    int32_t left = chunkLength;
    while (left > 0) {
        const int32_t n = oversampler.scanPiece(in, left, scan);
        if (n <= 0) break;
        in += n;
        left -= n;
    }
    clipCount += scan.clips();
    peak = scan.peak();
}

CAudioVizDataMeter* CModStatsPeakModule::createVizData() {
    CAudioVizDataMeter* record = newMeterRecord();
    if (!record) return nullptr;
    record->primaryValue = clipCount;
    record->secondaryValue = outputGain * peak;
    return record;
}

}  // namespace qel
