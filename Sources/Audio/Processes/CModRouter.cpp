/*
 * Maps channels by a routing parameter, either from input slots to internal channels or, with
 * "is-output", from internal channels to host outputs. prepare turns the routing into channel
 * records, split into a list to copy and a list to mix, and derives the output format and the
 * channel count of each group from them. process then only walks the two lists, so the records
 * must stay as prepare left them until the next prepare. Changed counts are handed through atomics
 * to a host writer, which sets them on a parameter.
 */
#include "Audio/Processes/CModRouter.h"

#include <algorithm>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CMemPool.h"

namespace qel {

namespace {

// Internal channel of a routing element (clamped to the routing range);
// -1 when unrouted.
int32_t routedChannel(const CAudioParamStorage* routing, int32_t element) {
    // Stored values are one-based: 0 means unrouted and 3 means channel 2. The clamp keeps the
    // result within -1 to kMaxRouting - 1.
    const int32_t v = std::clamp(modRound(routing->getValue(0, element, 0)), 0, CModRouter::kMaxRouting);
    return v - 1;
}

}  // namespace

void CModRouter::bindParams() {
    bindParam(0, &m_routing, &m_routingChanged);
    bindParam(1, &m_grouping, &m_groupingChanged);
}

// The writer points back to this router and reads its parameter in applyHostWrite, so it is
// detached before the members go.
CModRouter::~CModRouter() { m_countsWriter.detachHostWriter(); }

CErrorTrace* CModRouter::init() {
    m_isOutput = m_definition && m_definition->getAttrBool("is-output");
    m_channelCountsParam = nullptr;
    const CString name = m_definition ? m_definition->getAttrString("channel-counts-param") : CString();
    if (!name.isEmpty() && m_collector) {
        m_channelCountsParam = m_collector->findParamRemapped(name);
        // No real count is -1, so the first publication reports every group as changed.
        for (int32_t& c : m_publishedCounts) c = -1;
        m_countsWriter.owner = this;
        m_countsWriter.attachHostWriter(m_collector);
    }
    return nullptr;
}

CModRouterChannel* CModRouter::findChannel(int32_t channel) {
    for (int32_t i = 0; i < m_channelCount; ++i)
        if (m_channels[i].channel == channel) return &m_channels[i];
    return nullptr;
}

// The lists link records inside m_channels, so all three are rebuilt together. Towards internal
// channels, slots that share a target join one record: if channels 0 and 1 both hold the value 1,
// channel 0 gets two sources and a gain of 0.5. Towards host outputs each element has a record of
// its own, so one source may feed several outputs.
void CModRouter::buildChannels() {
    m_channelCount = 0;
    m_copyList = nullptr;
    m_mixList = nullptr;
    const CAudioProcessPort* port = m_port0;
    if (!m_isOutput) {
        if (port->slotCount > 0 && modParamHoldsValues(m_routing)) {
            const int32_t elements = m_routing->getElementCount(0);
            for (int32_t i = 0; i < port->slotCount; ++i) {
                const int32_t c = port->slots[i].channel;
                if (c < 0 || c >= elements) continue;
                const int32_t target = routedChannel(m_routing, c);
                if (target < 0) continue;
                if (CModRouterChannel* r = findChannel(target)) {
                    // Sources beyond kMaxSources are dropped and do not count in the gain either.
                    if (r->sourceCount < CModRouterChannel::kMaxSources)
                        r->sources[r->sourceCount++] = port->slotSource[i];
                    continue;
                }
                CModRouterChannel& r = m_channels[m_channelCount++];
                r = CModRouterChannel{target, 0, 1, 1.0, {port->slotSource[i]}, nullptr};
            }
        }
    } else if (modParamHoldsValues(m_routing)) {
        // One host output per element; no more than the router has records.
        const int32_t elements = std::min(m_routing->getElementCount(0), kMaxChannels);
        for (int32_t e = 0; e < elements; ++e) {
            const int32_t source = routedChannel(m_routing, e);
            if (source < 0) continue;
            for (int32_t i = 0; i < port->slotCount; ++i) {
                if (port->slots[i].channel != source) continue;
                CModRouterChannel& r = m_channels[m_channelCount++];
                r = CModRouterChannel{e, 0, 1, 1.0, {port->slotSource[i]}, nullptr};
                // The first slot with the channel wins, which keeps an output at one record and
                // one source; an output whose source is not among the slots gets none.
                break;
            }
        }
    }

    for (int32_t i = 0; i < m_channelCount; ++i) {
        CModRouterChannel& r = m_channels[i];
        r.gain = 1.0 / r.sourceCount;
        r.group = std::clamp(modRound(modParamValue(m_grouping, 0, r.channel)), 0, kGroupCount - 1);
        // A reference to the list head, so that the two lines below prepend to whichever list was
        // chosen. A single source has a gain of 1 and can be passed on without a mix.
        CModRouterChannel*& list = r.sourceCount == 1 ? m_copyList : m_mixList;
        r.next = list;
        list = &r;
    }
}

void CModRouter::prepare() {
    buildChannels();
    setOutputSampleRate(m_inputSampleRate);
    clearOutputFormat();
    int32_t counts[kGroupCount] = {};
    for (int32_t i = 0; i < m_channelCount; ++i) {
        addOutputFormatEntry(m_channels[i].channel, m_channels[i].group, m_latency);
        ++counts[m_channels[i].group];
    }
    // Without any route the format still holds one channel, 0 in group 0, which process fills with
    // silence; the two places must agree.
    if (m_channelCount == 0) {
        addOutputFormatEntry(0, 0, m_latency);
        counts[0] = 1;
    }
    publishCounts(counts);
    updateOutputLinks();
}

void CModRouter::publishCounts(const int32_t* counts) {
    if (!m_channelCountsParam || !m_countsWriter.hostCollector()) return;
    uint64_t packed = 0;
    uint32_t changed = 0;
    for (int32_t g = 0; g < kGroupCount; ++g) {
        // Each group takes one byte, so the word has room for eight groups: counts of 2 in group 0
        // and 1 in group 1 pack to 0x0102.
        packed |= uint64_t(counts[g] & 0xFF) << (8 * g);
        if (counts[g] == m_publishedCounts[g]) continue;
        m_publishedCounts[g] = counts[g];
        changed |= 1u << g;
    }
    if (!changed) return;
    m_countsWriter.counts.store(packed, std::memory_order_relaxed);
    // Bits are added rather than stored because an earlier post may not have been applied yet. The
    // counts go out complete each time, so the newest word serves those older bits too.
    m_countsWriter.changed.fetch_or(changed, std::memory_order_relaxed);
    m_countsWriter.post();
}

void CModRouter::CCountsWriter::applyHostWrite() {
    double unused = 0.0;
    bool audioHolds = false;
    if (!takeAudioWrite(unused, audioHolds)) return;
    // Taking the mask also clears it, so a group is written once per change; the value from
    // takeAudioWrite is not needed, as the counts travel in the packed word.
    const uint32_t groups = changed.exchange(0, std::memory_order_relaxed);
    const uint64_t packed = counts.load(std::memory_order_relaxed);
    CAudioParam* param = owner->m_channelCountsParam;
    if (!groups || !param) return;
    CAudioParamLock lock(param, nullptr);
    const CAudioParamStorage& s = param->getStorage();
    // The counts fit only a valid storage of single numbers; for any other the update is dropped.
    if (!s.isValid() || s.getDataType() != CAudioParamStorage::kNumber || s.getElementSize() != 1) return;
    for (int32_t g = 0; g < kGroupCount; ++g) {
        if (!(groups & (1u << g))) continue;
        const double value = double((packed >> (8 * g)) & 0xFF);
        // Each changed group is an update of its own, writing element g of group 0, so unchanged
        // elements are left alone.
        CAudioParamUpdate u;
        u.group = 0;
        u.first = g;
        u.count = 1;
        u.source = owner;
        u.elementSize = 1;
        u.dataType = CAudioParamStorage::kNumber;
        u.singleGroup = s.isSingleGroup();
        u.singleElement = s.isSingleElement();
        u.values = &value;
        param->setValues(u, &lock, CAudioParamChangeContext());
    }
}

void CModRouter::process() {
    gatherInputs();
    const int32_t n = m_blockLength;
    if (m_channelCount == 0) {
        double* block = modAcquireBlock(*this, n);
        if (block) std::fill(block, block + n, 0.0);
        // Runs even when no block could be had; the links then receive null.
        modPublishBlock(*this, 0, block, true);
    }
    for (CModRouterChannel* r = m_copyList; r; r = r->next)
        modPublishBlock(*this, r->channel, r->sources[0]->buffer, false);
    for (CModRouterChannel* r = m_mixList; r; r = r->next) {
        double* block = modAcquireBlock(*this, n);
        if (!block) continue;
        std::fill(block, block + n, 0.0);
        for (int32_t s = 0; s < r->sourceCount; ++s) {
            double* src = r->sources[s]->buffer;
            // A missing buffer adds nothing but still counts in the gain, so the remaining sources
            // do not get louder.
            if (!src) continue;
            for (int32_t i = 0; i < n; ++i) block[i] += src[i];
            sampleBlockReplaced(block) += sampleBlockReplaced(src);
        }
        for (int32_t i = 0; i < n; ++i) block[i] *= r->gain;
        // The mix block was acquired here, so its reference is given away, whereas the copies
        // above lend a source's buffer.
        modPublishBlock(*this, r->channel, block, true);
    }
    releaseBlockBuffers();
}

CAudioProcessBase* CModRouterDef::createInstance() { return new CModRouter(); }

}  // namespace qel
