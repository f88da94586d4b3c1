/*
 * Measures how alike two channels are from three running one-pole averages: the power of each
 * channel and their product. prepare picks the second channel and refreshes the coefficient when
 * the averaging time changes, updateStats moves the averages along the chunk and divides the
 * product by the root of the two powers, and createVizData copies the latest quotient into a
 * record.
 */
#include "Audio/Processes/CModMeterCorr.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CLog.h"

namespace qel {

CAudioProcessBase* CModMeterCorrDef::createInstance() { return new CModMeterCorr(); }

void CModMeterCorrModule::bindParams() { bindModParams(*this, params); }

void CModMeterCorrModule::prepare() {
    // A second channel only when there are two.
    second = inputCount >= 2 ? inputs[1] : inputCount == 1 ? inputs[0] : nullptr;
    if (prepareNeeded) {
        statsReady = true;
        outputCount = 0;
        reset();
    } else if (params[kAvgTime].changed) {
        // Only the coefficient changes here; the running averages go on from where they are.
        setupRate();
    }
}

void CModMeterCorrModule::setupRate() {
    corrRate = 1.0 / params[kAvgTime].read(*this, 0.15);
    // Puts the smoother's -3 dB point at corrRate Hz: an averaging time of 0.15 s gives about 6.7
    // Hz.
    const double c = std::cos(2.0 * 3.14159265358979323846 * corrRate / sampleRate);
    kCorr = c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

void CModMeterCorrModule::resetStats() {
    noteAudioWork(CAudioWork::kCoefficients);
    setupRate();
    correlation = 0.0;
    powers[0] = powers[1] = 0.0;
    product = 0.0;
}

void CModMeterCorrModule::updateStats() {
    const CAudioChannelDesc* first = inputCount > 0 ? inputs[0] : nullptr;
    const double* x = first ? first->buffer : nullptr;
    const double* y = second ? second->buffer : nullptr;
    if (!x || !y) {
        // Nothing to compare: the sums decay as for silence.
        const double keep = std::pow(1.0 - kCorr, chunkLength);
        powers[0] *= keep;
        powers[1] *= keep;
        product *= keep;
        correlation = product / std::sqrt(powers[0] * powers[1] + 1e-30);
        return;
    }
    x += chunkOffset;
    y += chunkOffset;
    double p0 = powers[0], p1 = powers[1], xy = product;
    const double k = kCorr;
    for (int32_t i = 0; i < chunkLength; ++i) {
        p0 += (x[i] * x[i] - p0) * k;
        p1 += (y[i] * y[i] - p1) * k;
        xy += (x[i] * y[i] - xy) * k;
    }
    powers[0] = p0;
    powers[1] = p1;
    product = xy;
    if (chunkLength > 0) correlation = xy / std::sqrt(p0 * p1 + 1e-30);
}

CAudioVizDataMeter* CModMeterCorrModule::createVizData() {
    CAudioVizDataMeter* record = newMeterRecord();
    if (!record) return nullptr;
    record->primaryValue = record->secondaryValue = correlation;
    return record;
}

}  // namespace qel
