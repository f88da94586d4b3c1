/*
 * Codes pairs of channels to mid and side or back, one block at a time. prepare turns the
 * parameters into two lists, the complete pairs and the positions that pass through, and picks the
 * coder function. process walks both lists and publishes a block for each channel in them. The
 * pairs keep channel pointers taken from the input port, so the lists must be rebuilt after a
 * reconfiguration before process uses them.
 */
#include "Audio/Processes/CModMSCoder.h"

#include <algorithm>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CMemPool.h"

namespace qel {

// With a = 1 and b = 0.5, d is 0.25, first is 0.75 (the mean) and second is 0.25 (half the
// difference).
void CModMSCoder::encode(const double* a, const double* b, double* first, double* second, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double d = (b[i] - a[i]) * -0.5;
        first[i] = b[i] + d;
        second[i] = d;
    }
}

// Undoes encode: 0.75 and 0.25 give 1 and 0.5 again. Both inputs are read before the first write.
void CModMSCoder::decode(const double* a, const double* b, double* first, double* second, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double m = a[i];
        const double s = b[i];
        first[i] = s + m;
        second[i] = m - s;
    }
}

void CModMSCoder::bindParams() {
    bindParam(0, &m_pairsParam, &m_pairsChanged);
    bindParam(1, &m_modeParam, &m_modeChanged);
    bindParam(2, &m_bypassParam, &m_bypassChanged);
}

void CModMSCoder::prepare() {
    if (m_reconfigured) modPassInputFormat(*this);
    // Bypass is folded into the two lists, so its change rebuilds them; a change of mode only
    // swaps the coder.
    if (m_reconfigured || m_pairsChanged || m_bypassChanged) buildPairs();
    if (m_reconfigured || m_modeChanged) {
        double mode = 0.0;
        // Takes the first element's value, or the first default if there is no element, or 0. Any
        // mode that does not round to 0 decodes.
        if (modParamHoldsValues(m_modeParam)) {
            mode = m_modeParam->getElementCount(0) > 0  ? m_modeParam->getValue(0, 0, 0)
                   : m_modeParam->getDefaultCount() > 0 ? m_modeParam->getDefaults()[0]
                                                        : 0.0;
        }
        m_coder = modRound(mode) == 0 ? encode : decode;
    }
}

void CModMSCoder::buildPairs() {
    m_pairCount = 0;
    m_passThroughCount = 0;
    const CAudioProcessPort* port = m_port0;

    if (modParamHoldsValues(m_bypassParam)) {
        // A parameter with a single group or element answers for all of them from index 0.
        const int32_t group = m_bypassParam->isSingleGroup() ? 0 : m_groupIndex;
        const int32_t element = m_bypassParam->isSingleElement() ? 0 : m_stackIndex;
        if (modParamValue(m_bypassParam, group, element) >= 0.5) {
            for (int32_t i = 0; i < port->slotCount; ++i) m_passThrough[m_passThroughCount++] = i;
            return;
        }
    }

    bool paired[kMaxChannels] = {};
    // Per pair number, its record while the pairs are collected.
    int32_t recordOf[kMaxPairs];
    std::fill(recordOf, recordOf + kMaxPairs, -1);
    if (modParamHoldsValues(m_pairsParam)) {
        const int32_t elements = m_pairsParam->getElementCount(0);
        for (int32_t i = 0; i < port->slotCount; ++i) {
            const int32_t c = port->slots[i].channel;
            // A channel the parameter has no element for joins no pair and ends up passing
            // through.
            if (c < 0 || c >= elements) continue;
            // The clamp keeps the index into recordOf in range: 12 counts as pair 8, -3 as no
            // pair.
            const int32_t v = std::clamp(modRound(m_pairsParam->getValue(0, c, 0)), 0, kMaxPairs);
            if (v == 0) continue;
            const int32_t number = v - 1;
            if (recordOf[number] >= 0) {
                CModMSPair& p = m_pairs[recordOf[number]];
                // The first two channels in slot order win; a third with the same number passes
                // through.
                if (p.secondPos >= 0) continue;
                p.secondPos = i;
                p.secondSlot = port->slotSource[i];
                p.secondChannel = c;
                paired[p.firstPos] = true;
                paired[i] = true;
                continue;
            }
            // The first channel only opens a record. It is marked as paired once a partner turns
            // up, so alone it still passes through.
            recordOf[number] = m_pairCount;
            m_pairs[m_pairCount++] = CModMSPair{number, i, -1, port->slotSource[i], nullptr, c, nullptr, -1, nullptr};
        }
    }

    // Closes the gaps left by records without a partner; kept never runs ahead of k, so the copy
    // works in place.
    int32_t kept = 0;
    for (int32_t k = 0; k < m_pairCount; ++k)
        if (m_pairs[k].secondPos >= 0) m_pairs[kept++] = m_pairs[k];
    m_pairCount = kept;

    for (int32_t i = 0; i < port->slotCount; ++i)
        if (!paired[i]) m_passThrough[m_passThroughCount++] = i;
}

void CModMSCoder::process() {
    gatherInputs();
    const int32_t n = m_blockLength;
    for (int32_t k = 0; k < m_passThroughCount; ++k) {
        const int32_t pos = m_passThrough[k];
        const CAudioChannelDesc* src = m_port0->slotSource[pos];
        modPublishBlock(*this, m_port0->slots[pos].channel, src ? src->buffer : nullptr, false);
    }
    for (int32_t k = 0; k < m_pairCount; ++k) {
        CModMSPair& p = m_pairs[k];
        double* a = p.firstSlot ? p.firstSlot->buffer : nullptr;
        double* b = p.secondSlot ? p.secondSlot->buffer : nullptr;
        p.firstOut = nullptr;
        p.secondOut = nullptr;
        // Output blocks are acquired only if both inputs have a buffer, as the coder reads both.
        if (a && b) {
            p.firstOut = modAcquireBlock(*this, n);
            p.secondOut = modAcquireBlock(*this, n);
        }
        if (!p.firstOut || !p.secondOut) {
            // Nothing to code: the inputs go on as they are.
            if (p.firstOut) refBlockRelease(p.firstOut);
            if (p.secondOut) refBlockRelease(p.secondOut);
            p.firstOut = p.secondOut = nullptr;
            modPublishBlock(*this, p.firstChannel, a, false);
            modPublishBlock(*this, p.secondChannel, b, false);
            continue;
        }
        m_coder(a, b, p.firstOut, p.secondOut, n);
        // Both outputs hold samples of both inputs.
        sampleBlockReplaced(p.firstOut) = sampleBlockReplaced(p.secondOut) =
            sampleBlockReplaced(a) + sampleBlockReplaced(b);
        // The last argument is true for blocks acquired here and false for blocks that came from
        // the input.
        modPublishBlock(*this, p.firstChannel, p.firstOut, true);
        modPublishBlock(*this, p.secondChannel, p.secondOut, true);
    }
    releaseBlockBuffers();
}

CAudioProcessBase* CModMSCoderDef::createInstance() { return new CModMSCoder(); }

}  // namespace qel
