/*
 * Walks a block in chunks: beginChunk sets chunkOffset, chunkLength and chunkPosts, the subclass's
 * updateStats measures that stretch, and endChunk either lowers samplesToNext or posts a record
 * and starts a new period. The calls have to come in this order, as each step relies on fields the
 * one before it left. A chunk stops at a posting, so one block can hold several postings and one
 * period can span several blocks. The frame rate and slot come from init, the period from reset.
 */
#include "Audio/Processes/CModStats.h"

#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"

namespace qel {

namespace {

constexpr double kDefaultFps = 30.0;

// A frame rate that a period can be made of: positive and finite, else the
// default.
double usableFps(double fps) { return fps > 0.0 && std::isfinite(fps) ? fps : kDefaultFps; }

}  // namespace

int32_t CModStatsModule::periodFor(double rate, double framesPerSecond) {
    const double n = std::round(rate / usableFps(framesPerSecond));
    // Written as a negation so that a NaN also ends at 32. 48000 Hz at 30 fps gives 1600; 44100 Hz
    // at 60 fps gives 735, made 736 below.
    if (!(n > 32.0)) return 32;
    int32_t period = n < 1 << 30 ? static_cast<int32_t>(n) : 1 << 30;
    if (period & 1) ++period;
    return period;
}

void CModStatsModule::init() {
    const CString text = owner && owner->getDefinition() ? owner->getDefinition()->getAttrString("fps") : CString();
    if (!text.isEmpty()) {
        // Not a number, 0 or negative: the default rate.
        bool ok = false;
        const double v = text.toDouble(&ok);
        fps = ok ? usableFps(v) : kDefaultFps;
        fixedRate = true;
    } else {
        fps = env ? usableFps(env->vizFrameRate) : kDefaultFps;
        fixedRate = false;
    }
    vizSlot = ownerSlot(owner, env);
    statsReady = false;
}

CAudioVizSlot* CModStatsModule::ownerSlot(CAudioProcessTerminalBase* owner, CAudioEnv* env) {
    if (!owner) return nullptr;
    if (!owner->vizSlot)
        if (CAudioVizCollector* collector = CAudioVizCollector::findForEnv(env))
            owner->vizSlot = collector->acquireSlot(owner->getName());
    return owner->vizSlot;
}

void CModStatsModule::reset() {
    // init clears statsReady, so a reset before the subclass has read its parameters does nothing.
    if (!statsReady) return;
    period = periodFor(sampleRate, fps);
    samplesToNext = period;
    statsTime = env ? env->clock : 0.0;
    resetStats();
}

CAudioVizDataMeter* CModStatsModule::newMeterRecord() {
    if (auto* record = CAudioVizData::tryCreate<CAudioVizDataMeter>()) return record;
    // The records wait for a pull: the newest takes the place of the oldest.
    if (!vizSlot) return nullptr;
    return CAudioVizData::remake<CAudioVizDataMeter>(vizSlot->collector->takeOldestRecord(vizSlot));
}

void CModStatsModule::post() {
    CAudioVizDataMeter* record = createVizData();
    if (!record) return;
    record->channel = channel < 0 ? 0 : channel;
    record->group = group;
    record->stackIndex = element;
    // statsTime already stands at the period's end, so the stamp moves back to its middle: 1600
    // samples at 48000 Hz take off 1/60 s.
    record->time = statsTime - period / 2.0 / sampleRate;
    if (vizSlot)
        vizSlot->collector->postData(vizSlot, record);
    else
        delete record;
}

void CModStatsModule::process() { processFrom(0); }

void CModStatsModule::processFrom(int32_t offset) {
    while (offset < blockLength) {
        offset = beginChunk(offset);
        updateStats();
        endChunk();
    }
}

int32_t CModStatsModule::beginChunk(int32_t offset) {
    const int32_t remaining = blockLength - offset;
    chunkOffset = offset;
    // With 512 samples remaining and samplesToNext at 200, this chunk is 200 long and posts; the
    // next one starts a fresh period.
    chunkPosts = remaining >= samplesToNext;
    chunkLength = chunkPosts ? samplesToNext : remaining;
    statsTime += chunkLength / sampleRate;
    return offset + chunkLength;
}

void CModStatsModule::endChunk() {
    if (!chunkPosts) {
        samplesToNext -= chunkLength;
        return;
    }
    post();
    // A new environment rate is taken up after post(), which still needs the old period for its
    // time stamp.
    if (!fixedRate) {
        fps = env ? usableFps(env->vizFrameRate) : kDefaultFps;
        period = periodFor(sampleRate, fps);
    }
    samplesToNext = period;
}

}  // namespace qel
