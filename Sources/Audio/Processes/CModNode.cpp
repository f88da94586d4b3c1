/*
 * Passes channels through the graph by reference and supplies the block, rounding and parameter
 * helpers for that work. On a reconfiguration the node copies its input format to its output; for
 * each block it gathers its inputs, publishes every source buffer under its slot's channel and
 * then releases its own hold. The output sink only reports its latency to the environment.
 */
#include "Audio/Processes/CModNode.h"

#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CMemPool.h"

namespace qel {

void modPassInputFormat(CAudioProcessBase& node) {
    node.setOutputSampleRate(node.getInputSampleRate());
    node.clearOutputFormat();
    if (const CAudioProcessPort* port = node.findPort(0)) {
        for (int32_t i = 0; i < port->slotCount; ++i) {
            const CAudioChannelDesc& s = port->slots[i];
            node.addOutputFormatEntry(s.channel, s.group, s.latency);
        }
    }
    node.updateOutputLinks();
}

void modPublishBlock(CAudioProcessBase& node, int32_t channel, double* block, bool owned) {
    const int32_t n = node.getBlockLength();
    bool handed = false;
    for (int32_t i = 0; i < node.getOutputCount(); ++i) {
        CAudioProcessLink* link = node.getOutputLink(i);
        if (!link) continue;
        link->blockLength = n;
        CAudioChannelDesc* entry = link->findEntry(channel);
        if (!entry) continue;
        // The receiver that takes over the caller's reference needs no retain: two receivers cost
        // one retain for an owned block and two for a borrowed one.
        if (block && (handed || !owned)) refBlockRetain(block);
        entry->buffer = block;
        handed = true;
    }
    if (owned && !handed && block) refBlockRelease(block);
}

double* modAcquireBlock(CAudioProcessBase& node, int32_t n) {
    // Asks for at least one double, so that a length of 0 or less never becomes an empty or huge
    // request.
    const uint32_t bytes = n > 0 ? static_cast<uint32_t>(n) * sizeof(double) : sizeof(double);
    return static_cast<double*>(sampleBufferAcquire(node.getSampleBufferPool(), bytes));
}

// Negative values are mirrored: -2.5 gives -floor(3.0) = -3, where floor(x + 0.5) would give -2.
int32_t modRound(double x) { return static_cast<int32_t>(x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x)); }

bool modParamHoldsValues(const CAudioParamStorage* storage) { return storage && storage->getGroupCount() > 0; }

double modParamValue(const CAudioParamStorage* storage, int32_t group, int32_t element) {
    if (!modParamHoldsValues(storage) || element < 0) return 0.0;
    if (element < storage->getElementCount(group)) return storage->getValue(group, element, 0);
    const int32_t size = storage->getElementSize();
    const int32_t defaults = storage->getDefaultCount();
    if (defaults == 0) return 0.0;
    const int64_t at = static_cast<int64_t>(element) * size;
    // With an element size of 2 and 6 defaults, element 2 reads index 4, while element 3 would
    // need index 6 and takes index 0.
    return at < defaults ? storage->getDefaults()[at] : storage->getDefaults()[0];
}

// ---------------------------------------------------------------------------

void CModNode::prepare() {
    if (m_reconfigured) modPassInputFormat(*this);
}

void CModNode::process() {
    gatherInputs();
    for (int32_t i = 0; i < m_port0->slotCount; ++i) {
        const CAudioChannelDesc* src = m_port0->slotSource[i];
        // A slot without a source publishes null, so the receivers' entries do not keep the
        // pointer of an earlier block.
        modPublishBlock(*this, m_port0->slots[i].channel, src ? src->buffer : nullptr, false);
    }
    releaseBlockBuffers();
}

CAudioProcessBase* CModNodeDef::createInstance() { return new CModNode(); }

void CModOutput::prepare() {
    if (m_reconfigured && m_env) m_env->latencySamples = m_latency;
}

CAudioProcessBase* CModOutputDef::createInstance() { return new CModOutput(); }

}  // namespace qel
