/*
 * Implements a node of the audio graph: its incoming links, the records of its consumers and the
 * work common to each block. A consumer holds its incoming links by port, while producers keep
 * pointers to them and set formats and blocks there. addInput is called on the producer and ends
 * in addOutputLink on the consumer. Link and format changes raise the consumer's change counter;
 * its next gatherInputs then works out channels, latency, delays and mixing anew and calls prepare
 * through applyChanges before handing blocks on. releaseBlockBuffers afterwards gives the input
 * references back.
 */
#include "Audio/CAudioProcessBase.h"

#include <cmath>
#include <initializer_list>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

inline uint32_t blockRefCount(double* block) { return sampleBlockHeader(block)->refCount; }

inline double* acquireBlock(CSampleBufferPool* pool, int32_t samples) {
    // Asks for at least one sample, so a block length of 0 still requests a usable size; 512
    // samples make 4096 bytes.
    const uint32_t bytes = samples > 0 ? static_cast<uint32_t>(samples) * sizeof(double) : sizeof(double);
    return static_cast<double*>(sampleBufferAcquire(pool, bytes));
}

// dst = the sources combined (sum or maximum); n samples. The replaced counts
// add up.
void combineInto(double* dst, double* const* srcs, int32_t count, int32_t n, bool maximum) {
    // Needs at least one source, and a destination that is not among them, since it is overwritten
    // before the later sources are read.
    uint32_t replaced = 0;
    for (int32_t s = 0; s < count; ++s) replaced += sampleBlockReplaced(srcs[s]);
    sampleBlockReplaced(dst) = replaced;
    // Starts from a copy of the first source rather than from zero: the maximum of -0.5 and -0.2
    // has to come out as -0.2.
    for (int32_t i = 0; i < n; ++i) dst[i] = srcs[0][i];
    for (int32_t s = 1; s < count; ++s) {
        const double* src = srcs[s];
        if (maximum) {
            for (int32_t i = 0; i < n; ++i)
                if (src[i] > dst[i]) dst[i] = src[i];
        } else {
            for (int32_t i = 0; i < n; ++i) dst[i] += src[i];
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Link and port

CAudioProcessLink::~CAudioProcessLink() = default;

// Returns a link to its initial state before it joins the spares, so that the next user sees no
// delay lines, codes or change counter of the old connection. Block pointers are just forgotten;
// giving up their references is the job of releaseBlockBuffers.
void CAudioProcessLink::reuse() {
    delays.clear();
    sourcePort = 0;
    changeCounter = nullptr;
    sampleRate = 1.0;
    entryCount = 0;
    for (CAudioChannelDesc& e : entries) e = CAudioChannelDesc{};
    for (CAudioChannelDesc*& p : codeTable) p = nullptr;
    blockLength = 0;
}

bool CAudioProcessLink::setFormat(const CAudioChannelDesc* descs, int32_t count, double rate) {
    // Everything is checked before anything is written, so a rejected format leaves the link as it
    // was.
    if (count < 0 || count > kMaxEntries) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (descs[i].channel < 0 || descs[i].channel >= kMaxCodes) {
            return false;
        }
    }
    // An identical format returns without raising the counter, which spares the receiver a new
    // configuration. Producers can therefore resend their format freely.
    if (rate == sampleRate && count == entryCount) {
        bool same = true;
        for (int32_t i = 0; i < count && same; ++i) {
            const CAudioChannelDesc& d = descs[i];
            const CAudioChannelDesc& e = entries[i];
            same = e.channel == (d.channel & 15) && e.aux == (d.channel >> 4) && e.group == d.group &&
                   e.latency == d.latency;
        }
        if (same) return true;
    }
    // The counter belongs to the receiving node; its next gatherInputs sees it and runs
    // updateInputFormat.
    if (changeCounter) ++*changeCounter;
    sampleRate = rate;
    entryCount = count;
    // The table points into entries, which are about to be refilled, so old codes must not stay
    // behind.
    for (CAudioChannelDesc*& p : codeTable) p = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const CAudioChannelDesc& d = descs[i];
        CAudioChannelDesc& e = entries[i];
        // A code packs two numbers: the low 4 bits are the channel, the rest goes to aux, which is
        // later compared with the link's source port. Code 37 gives channel 5 and aux 2. The table
        // is indexed by the full code.
        e.channel = d.channel & 15;
        e.group = d.group;
        e.latency = d.latency;
        e.aux = d.channel >> 4;
        codeTable[d.channel] = &e;
    }
    return true;
}

CAudioProcessPort::CAudioProcessPort(int32_t portNumber) : number(portNumber) {
    // Channel -1 marks an empty slot; it matches no real channel, so the first use of a slot
    // counts as a change.
    for (CAudioChannelDesc& s : slots) s = CAudioChannelDesc{-1, 0, 0, 0, nullptr, nullptr};
}

// Returns the first match, or -1. One destination port may occur more than once, and removal then
// takes one record at a time.
int32_t CAudioProcessPort::findPassThrough(const CAudioProcessBase* destination, int32_t destinationPort) const {
    for (int32_t i = 0; i < passThrough.count(); ++i)
        if (passThrough[i].destination == destination && passThrough[i].destinationPort == destinationPort) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Node

CAudioProcessBase::CAudioProcessBase() {
    m_port0 = poolNew<CAudioProcessPort>(0);
    // Starts above 0 so that the first updateInputFormat sends port 0's format to its pass-through
    // links.
    m_port0->changeCounter = 1;
    m_ports.add(m_port0);
    // gatherInputs and releaseBlockBuffers walk these lists up to a null terminator, so the
    // terminators must be there before the first block, even with nothing linked.
    rebuildIncomingLinks();
    rebuildPassThroughList();
    m_inputDelays.add(nullptr);
}

void CAudioProcessBase::setIdentity(const CString& name, CAudioProcessDefBase* definition, CAudioEnv* env,
                                    CAudioParamCollector* collector, int32_t groupIndex, int32_t stackIndex,
                                    CSampleBufferPool* pool, bool isStackMember) {
    m_name = name;
    m_definition = definition;
    m_env = env;
    m_collector = collector;
    m_groupIndex = groupIndex;
    m_stackIndex = stackIndex;
    m_sampleBufferPool = pool;
    m_isStackMember = isStackMember;
}

CAudioProcessBase::~CAudioProcessBase() {
    // Comes first because the listeners hold addresses of masks that are about to go away.
    releaseParamBindings();
    // Waiting and recycled records sit in two separate lists, and both have to be freed.
    for (CAudioTimedFlag* list : {m_timedFlags, m_freeTimedFlags}) {
        while (list) {
            CAudioTimedFlag* next = list->next;
            poolDelete(list);
            list = next;
        }
    }
    m_timedFlags = m_timedFlagsTail = m_freeTimedFlags = nullptr;
    m_fixedParams.clear();
    m_ports.clear();
    // m_port0 is an alias of the first element of m_ports and was destroyed with the list.
    m_port0 = nullptr;
}

CErrorTrace* CAudioProcessBase::init() { return nullptr; }

void CAudioProcessBase::reset() {
    // Walks the links rather than the list of the last configuration, which
    // may name lines of links removed since.
    for (CAudioProcessPort* port : m_ports) {
        for (CAudioProcessLink* link : port->links) {
            for (CAudioInputDelay* d : link->delays) {
                d->line.restart();
                d->line.finishPendingChange();
            }
        }
    }
}

void CAudioProcessBase::prepare() {}

void CAudioProcessBase::process() {}

void CAudioProcessBase::releaseWorkers() {}

void CAudioProcessBase::makeDeferredSpares() {}

void CAudioProcessBase::prepareRate(double) {}

void CAudioProcessBase::bindParams() {}

void CAudioProcessBase::unlinkAll() {
    while (m_outputs.count() > 0) {
        // A copy, because removeInput erases this record while its fields are still in use. Each
        // turn removes one record, which ends the loop.
        const CAudioOutputRecord r = m_outputs[0];
        removeInput(r.destination, r.destinationPort, r.sourcePort);
    }
    // Cleared after the loop, since removeInput passes each removal on to these processes.
    m_outputProcesses.clear();
    for (CAudioProcessPort* port : m_ports) {
        // What is left are links fed directly from this node's input ports. Links coming into this
        // node stay; their producers remove them.
        for (const CAudioPassThrough& p : port->passThrough) p.destination->destroyInputLink(p.destinationPort, p.link);
        port->passThrough.resize(0);
    }
    rebuildPassThroughList();
}

CAudioProcessPort* CAudioProcessBase::findPort(int32_t number) const {
    for (CAudioProcessPort* port : m_ports)
        if (port->number == number) return port;
    return nullptr;
}

// Creates the port when it is missing, whereas findPort returns null. The new port stays until
// updateInputFormat finds it without links, pass-throughs and reserved room.
CAudioProcessPort* CAudioProcessBase::getPort(int32_t number) {
    CAudioProcessPort* port = findPort(number);
    if (port) return port;
    port = poolNew<CAudioProcessPort>(number);
    m_ports.add(port);
    return port;
}

// Called on the consumer: the new link is one of its inputs. Spares are used first, so linking
// allocates no link object while they last.
CAudioProcessLink* CAudioProcessBase::addOutputLink(int32_t port, int32_t sourcePort) {
    CAudioProcessPort* p = getPort(port);
    CAudioProcessLink* link = nullptr;
    if (m_spareLinks.count() > 0) {
        const int32_t last = m_spareLinks.count() - 1;
        link = m_spareLinks[last];
        // The base-class removal takes the link out of the list without destroying it; the link
        // goes on living in the port.
        m_spareLinks.CPtrArray::removeAt(last);
    } else {
        link = poolNew<CAudioProcessLink>();
    }
    link->sourcePort = sourcePort;
    link->changeCounter = &m_changeCounter;
    p->links.add(link);
    // Makes the next gatherInputs look at the new link even if its format is never set.
    ++m_changeCounter;
    rebuildIncomingLinks();
    return link;
}

// Tops the spares up to count, but not beyond the limit that destroyInputLink observes when it
// takes links back.
void CAudioProcessBase::makeSpareLinks(int32_t count) {
    if (count > m_spareLinkLimit) count = m_spareLinkLimit;
    while (m_spareLinks.count() < count) m_spareLinks.add(poolNew<CAudioProcessLink>());
}

void CAudioProcessBase::reserveInputLinks(int32_t port, int32_t count) {
    CAudioProcessPort* p = findPort(port);
    // A port whose room was set by makeInputRoom is already provided for. Here count means links
    // on top of those present, while makeInputRoom takes the total for the port.
    if (!p || p->room > 0 || count <= 0) return;
    if (p->links.capacity() < p->links.count() + count) p->links.setCapacity(p->links.count() + count);
    int32_t links = 0;
    for (const CAudioProcessPort* q : m_ports) links += q->links.count();
    // The extra place is for the null terminator: 2 links present and a count of 4 need 7 places.
    if (m_incomingLinks.capacity() < links + count + 1) m_incomingLinks.reserve(links + count + 1);
    if (m_spareLinkLimit >= count) return;
    m_spareLinkLimit = count;
    if (m_spareLinks.capacity() < count) m_spareLinks.setCapacity(count);
    makeSpareLinks(count);
}

void CAudioProcessBase::makeInputRoom(int32_t port, int32_t count) {
    if (count <= 0) return;
    CAudioProcessPort* p = getPort(port);
    // Room only grows. A value above 0 also keeps updateInputFormat from removing the port while
    // it is empty.
    if (p->room < count) p->room = count;
    if (p->links.capacity() < p->room) p->links.setCapacity(p->room);
    int32_t links = 0;
    // Each port counts with its room or its present links, whichever is larger. Room 3 with 1 link
    // and room 0 with 2 links give 5, plus one place for the terminator.
    for (const CAudioProcessPort* q : m_ports) links += q->room > q->links.count() ? q->room : q->links.count();
    if (m_incomingLinks.capacity() < links + 1) m_incomingLinks.reserve(links + 1);
    // The limit lets as many links as the ports have room for return to the spares, so unlinking
    // and linking again can reuse them.
    if (m_spareLinkLimit < links) m_spareLinkLimit = links;
    if (m_spareLinks.capacity() < m_spareLinkLimit) m_spareLinks.setCapacity(m_spareLinkLimit);
    makeSpareLinks(links);
}

void CAudioProcessBase::reserveOutputs(int32_t count) {
    // Which list a new consumer lands in depends on whether there are output processes, so room is
    // made in both, and the output processes are asked to do the same.
    if (m_outputs.capacity() < count) m_outputs.reserve(count);
    if (m_port0->passThrough.capacity() < count) m_port0->passThrough.reserve(count);
    int32_t passThroughs = 0;
    for (const CAudioProcessPort* port : m_ports) passThroughs += port->passThrough.count();
    if (m_passThroughList.capacity() < passThroughs + count + 1) m_passThroughList.reserve(passThroughs + count + 1);
    for (CAudioProcessBase* p : m_outputProcesses) p->reserveOutputs(count);
}

// Hook for derived classes, called by addInput once a forwarded consumer is linked; the
// direct-output branch returns before it.
void CAudioProcessBase::outputAdded(CAudioProcessBase*, int32_t) {}

// Called on the consumer with the very link it handed out; an unknown port or link is ignored.
void CAudioProcessBase::destroyInputLink(int32_t port, CAudioProcessLink* link) {
    CAudioProcessPort* p = findPort(port);
    if (!p) return;
    const int32_t i = p->links.indexOf(link);
    if (i < 0) return;
    if (m_spareLinks.count() < m_spareLinkLimit) {
        // Taken out without being destroyed, so it can be reused. In the other branch removeAt
        // destroys the link.
        p->links.CPtrArray::removeAt(i);
        link->reuse();
        m_spareLinks.add(link);
    } else {
        p->links.removeAt(i);
    }
    ++m_changeCounter;
    rebuildIncomingLinks();
}

// Called on the producer. With direct output it links the consumer to its own format; otherwise it
// records the consumer and forwards it to the output processes, or feeds it from input port 0 when
// there are none.
void CAudioProcessBase::addInput(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort) {
    if (!destination) return;
    if (m_directOutput) {
        if (m_outputs.count() >= kMaxOutputs) {
            return;
        }
        // m_outputs and m_outputLinks run in parallel: the record and the link of a consumer share
        // an index, below kMaxOutputs.
        const int32_t index = m_outputs.count();
        m_outputs.add(CAudioOutputRecord{destination, destinationPort, sourcePort});
        CAudioProcessLink* link = destination->addOutputLink(destinationPort, sourcePort);
        m_outputLinks[index] = link;
        // The new link gets the present format at once, so the consumer need not wait for the next
        // updateOutputLinks.
        link->setFormat(m_outputFormat, m_outputFormatCount, m_outputSampleRate);
        return;
    }
    // Kept even though the link is made elsewhere: addOutputProcess and removeOutputProcess replay
    // these records when the inner outputs change.
    m_outputs.add(CAudioOutputRecord{destination, destinationPort, sourcePort});
    if (m_outputProcesses.count() == 0) {
        addPortInput(0, destination, destinationPort);
    } else {
        for (CAudioProcessBase* p : m_outputProcesses) p->addInput(destination, destinationPort, sourcePort);
    }
    outputAdded(destination, destinationPort);
}

void CAudioProcessBase::removeInput(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort) {
    int32_t index = -1;
    for (int32_t i = 0; i < m_outputs.count() && index < 0; ++i) {
        const CAudioOutputRecord& r = m_outputs[i];
        if (r.destination == destination && r.destinationPort == destinationPort && r.sourcePort == sourcePort)
            index = i;
    }
    // Without a matching record nothing was linked on this consumer's behalf, so a repeated
    // removal does nothing.
    if (index < 0) return;
    m_outputs.removeAt(index);
    if (m_directOutput) {
        CAudioProcessLink* link = m_outputLinks[index];
        // Closes the gap to keep links and records aligned. When index 1 of three is removed, the
        // third link moves to index 1, as its record already has.
        for (int32_t i = index; i + 1 < kMaxOutputs; ++i) m_outputLinks[i] = m_outputLinks[i + 1];
        m_outputLinks[kMaxOutputs - 1] = nullptr;
        if (link) destination->destroyInputLink(destinationPort, link);
        return;
    }
    if (m_outputProcesses.count() == 0) {
        removePortInput(0, destination, destinationPort);
    } else {
        for (CAudioProcessBase* p : m_outputProcesses) p->removeInput(destination, destinationPort, sourcePort);
    }
}

void CAudioProcessBase::addPortInput(int32_t port, CAudioProcessBase* destination, int32_t destinationPort) {
    if (!destination) return;
    CAudioProcessPort* p = getPort(port);
    // Source port 0 fits the port's slots: their channels lie below 16, so setFormat gives each
    // entry an aux of 0.
    CAudioProcessLink* link = destination->addOutputLink(destinationPort, 0);
    p->passThrough.add(CAudioPassThrough{destination, destinationPort, link});
    // Sends the slots of the last configuration; later changes follow from updateInputFormat.
    link->setFormat(p->slots, p->slotCount, m_inputSampleRate);
    rebuildPassThroughList();
}

void CAudioProcessBase::removePortInput(int32_t port, CAudioProcessBase* destination, int32_t destinationPort) {
    CAudioProcessPort* p = findPort(port);
    if (!p) return;
    const int32_t i = p->findPassThrough(destination, destinationPort);
    if (i >= 0) {
        destination->destroyInputLink(destinationPort, p->passThrough[i].link);
        p->passThrough.removeAt(i);
    }
    // An emptied port is not removed here. Raising the counter makes the next updateInputFormat
    // run and drop it, unless it has reserved room.
    if (p != m_port0 && p->links.count() == 0 && p->passThrough.count() == 0) ++m_changeCounter;
    rebuildPassThroughList();
}

void CAudioProcessBase::addOutputProcess(CAudioProcessBase* process) {
    if (!process) return;
    m_outputProcesses.add(process);
    // The first output process replaces the direct path: each consumer loses its link from input
    // port 0 before it is linked to the process. Later processes are added beside it.
    const bool first = m_outputProcesses.count() == 1;
    for (const CAudioOutputRecord& r : m_outputs) {
        if (first) removePortInput(0, r.destination, r.destinationPort);
        process->addInput(r.destination, r.destinationPort, r.sourcePort);
    }
}

void CAudioProcessBase::removeOutputProcess(CAudioProcessBase* process) {
    const int32_t index = m_outputProcesses.indexOf(process);
    if (index < 0) return;
    for (const CAudioOutputRecord& r : m_outputs) process->removeInput(r.destination, r.destinationPort, r.sourcePort);
    m_outputProcesses.removeAt(index);
    // With the last output process gone, the consumers are fed from input port 0 again, the
    // reverse of what addOutputProcess did for the first one.
    if (m_outputProcesses.count() == 0)
        for (const CAudioOutputRecord& r : m_outputs) addPortInput(0, r.destination, r.destinationPort);
}

// Refuses a full table and codes that setFormat would reject. Nothing reaches the consumers until
// updateOutputLinks sends the finished format.
bool CAudioProcessBase::addOutputFormatEntry(int32_t code, int32_t group, int32_t latency) {
    if (m_outputFormatCount >= kMaxFormatEntries) {
        return false;
    }
    if (code < 0 || code >= CAudioProcessLink::kMaxCodes) {
        return false;
    }
    m_outputFormat[m_outputFormatCount++] = CAudioChannelDesc{code, group, latency, 0, nullptr, nullptr};
    return true;
}

void CAudioProcessBase::updateOutputLinks() {
    for (int32_t i = 0; i < m_outputs.count() && i < kMaxOutputs; ++i)
        if (m_outputLinks[i]) m_outputLinks[i]->setFormat(m_outputFormat, m_outputFormatCount, m_outputSampleRate);
}

// Flattens the links of the ports into one null-terminated list. It must follow each change to a
// port's links, since the block code walks this list and not the ports.
void CAudioProcessBase::rebuildIncomingLinks() {
    m_incomingLinks.resize(0);
    for (CAudioProcessPort* port : m_ports)
        for (CAudioProcessLink* link : port->links) m_incomingLinks.add(link);
    m_incomingLinks.add(nullptr);
}

// An entry copies the slot count and points at the port's slot sources, so the list has to be
// rebuilt when a slot count changes as well as when a link does.
void CAudioProcessBase::rebuildPassThroughList() {
    m_passThroughList.resize(0);
    for (CAudioProcessPort* port : m_ports)
        for (const CAudioPassThrough& p : port->passThrough)
            m_passThroughList.add(CAudioPassThroughEntry{p.link, port->slotSource, port->slotCount});
    m_passThroughList.add(CAudioPassThroughEntry{nullptr, nullptr, 0});
}

// ---------------------------------------------------------------------------
// One block

void CAudioProcessBase::gatherInputs() {
    CAudioProcessLink* first = m_incomingLinks.count() > 0 ? m_incomingLinks[0] : nullptr;
    // The first link sets the block length for the whole node; without links it is 0.
    m_blockLength = first ? first->blockLength : 0;

    // A raised counter leads to a full check, which may still find nothing new; in that case
    // prepare runs only if something else is pending.
    if (m_changeCounter > 0 && updateInputFormat()) {
        m_reconfigured = true;
        m_allParamsChanged = true;
        applyChanges();
    } else if (m_changePending) {
        applyChanges();
    }

    // Delays run before mixing, because they replace or rewrite the blocks that mixSlot is about
    // to combine.
    for (CAudioInputDelay* const* d = m_inputDelays.data(); *d; ++d) runInputDelay(*d);

    // The chain runs from the last chained slot back; its sources sit at the
    // end of the source array.
    int32_t end = m_mixSources.count();
    // Slots were put at the head of the chain while their sources were appended. If slot a has 2
    // sources and then b has 3, b comes first here and takes positions 2 to 4, and a takes 0 and
    // 1.
    for (CAudioChannelDesc* slot = m_mixHead; slot; slot = slot->next) {
        end -= slot->aux;
        mixSlot(slot, m_mixSources.data() + end);
    }

    for (const CAudioPassThroughEntry* e = m_passThroughList.data(); e->link; ++e) {
        for (int32_t i = 0; i < e->slotCount; ++i) {
            const CAudioChannelDesc* src = e->slotSource[i];
            CAudioChannelDesc* dst = src ? e->link->findEntry(src->channel) : nullptr;
            if (!dst) continue;
            // The receiving link gets its own reference, which its node releases. This node can
            // thus give up its input before the children have run.
            if (src->buffer) refBlockRetain(src->buffer);
            dst->buffer = src->buffer;
        }
        e->link->blockLength = m_blockLength;
    }
}

void CAudioProcessBase::releaseBlockBuffers() {
    // The chain holds the mixed blocks. A slot with a single source owns none: its block belongs
    // to a link entry and is released in the loop below. The pointers are not cleared, so this may
    // run only once for each gathered block.
    for (CAudioChannelDesc* slot = m_mixHead; slot; slot = slot->next)
        if (slot->buffer) refBlockRelease(slot->buffer);
    for (CAudioProcessLink* const* l = m_incomingLinks.data(); *l; ++l) {
        CAudioProcessLink* link = *l;
        for (int32_t i = 0; i < link->entryCount; ++i)
            if (link->entries[i].buffer) refBlockRelease(link->entries[i].buffer);
    }
}

void CAudioProcessBase::mixSlot(CAudioChannelDesc* slot, CAudioChannelDesc* const* sources) {
    const int32_t count = slot->aux;
    const int32_t n = m_blockLength;
    const CAudioInputComboMode mode = m_definition ? m_definition->inputComboMode : kInputComboSum;
    const bool maximum = mode == kInputComboMax;
    // Combines up to four blocks at a time. With 7 sources the first round takes 4, the second
    // takes that result and the other 3, and the accumulator is the final block. With 6, a last
    // combination of the result and 2 blocks follows.
    double* pending[4];
    int32_t pendingCount = 0;
    double* accumulator = nullptr;  // ours; among the pending blocks
    slot->buffer = nullptr;
    for (int32_t s = count - 1; s >= 0; --s) {
        double* block = sources[s]->buffer;
        if (!block) continue;
        pending[pendingCount++] = block;
        if (pendingCount < 4) continue;
        double* combined = acquireBlock(m_sampleBufferPool, n);
        if (!combined) return;
        combineInto(combined, pending, pendingCount, n, maximum);
        // The old accumulator was one of the blocks just combined, so it can be released only now.
        if (accumulator) refBlockRelease(accumulator);
        accumulator = combined;
        pending[0] = combined;
        pendingCount = 1;
    }
    // No source had a block: the slot stays null and nothing is allocated.
    if (pendingCount == 0) return;
    double* result = accumulator;
    // A single remaining source is copied too. The slot needs a block of its own, because the
    // averaging below writes into it and releaseBlockBuffers releases it separately.
    if (!(pendingCount == 1 && accumulator)) {
        result = acquireBlock(m_sampleBufferPool, n);
        if (!result) {
            if (accumulator) refBlockRelease(accumulator);
            return;
        }
        combineInto(result, pending, pendingCount, n, maximum);
        if (accumulator) refBlockRelease(accumulator);
    }
    if (mode == kInputComboAvg && count > 0) {
        // Divides by the number of sources, including those without a block: two blocks among four
        // sources are summed and scaled by 0.25.
        const double scale = 1.0 / count;
        for (int32_t i = 0; i < n; ++i) result[i] *= scale;
    }
    slot->buffer = result;
}

void CAudioProcessBase::runInputDelay(CAudioInputDelay* delay) {
    CAudioChannelDesc* entry = delay->entry;
    double* block = entry ? entry->buffer : nullptr;
    if (!block) return;
    CDSPModDelay& line = delay->line;
    // After a restart the line is filled with the first sample instead of a fixed value, so the
    // delayed signal starts at its own level.
    if (line.restarted && line.fillWithFirstSample && m_blockLength > 0) line.fillValue = block[0];
    // As the sole holder this node may write in place. Otherwise other holders of the block would
    // see the delayed samples, so the result goes into a new block.
    if (blockRefCount(block) == 1) {
        line.process(block, block, m_blockLength);
        return;
    }
    double* out = acquireBlock(m_sampleBufferPool, m_blockLength);
    if (!out) return;
    line.process(block, out, m_blockLength);
    sampleBlockReplaced(out) = sampleBlockReplaced(block);
    // The entry trades its reference to the shared block for the new one, which
    // releaseBlockBuffers will release in its place.
    refBlockRelease(block);
    entry->buffer = out;
}

bool CAudioProcessBase::updateInputFormat() {
    // Cleared first; the mix chain, its sources and the latency are then derived from nothing. The
    // result tells gatherInputs whether slots, ports, latency or rate differ from before.
    m_changeCounter = 0;
    const double oldRate = m_inputSampleRate;
    const int32_t oldLatency = m_latency;
    m_latency = 0;
    m_mixHead = nullptr;
    m_mixSources.resize(0);
    m_mixSourceTotal = 0;
    bool changed = false;
    bool firstLink = true;

    for (int32_t pi = 0; pi < m_ports.count();) {
        CAudioProcessPort* port = m_ports[pi];
        // Port 0 and ports with reserved room stay even when empty. The index does not advance
        // after a removal, since the next port has moved into its place.
        if (port != m_port0 && port->room == 0 && port->links.count() == 0 && port->passThrough.count() == 0) {
            m_ports.removeAt(pi);  // destroys it
            changed = true;
            continue;
        }
        ++pi;

        for (CArray<CAudioChannelDesc*>& list : m_channelSources) list.resize(0);
        for (CAudioProcessLink* link : port->links) {
            if (firstLink) {
                // The first link met sets the rate for the node; the rates of the others are not
                // compared.
                m_inputSampleRate = link->sampleRate;
                firstLink = false;
            }
            for (int32_t i = 0; i < link->entryCount; ++i) {
                CAudioChannelDesc* e = &link->entries[i];
                // A link carries the producer's whole format; entries of other source ports are
                // passed over.
                if (e->aux != link->sourcePort) continue;
                // The largest latency among the used inputs of the ports becomes the node's
                // latency, to which updateInputDelays brings the rest.
                if (e->latency > m_latency) m_latency = e->latency;
                CArray<CAudioChannelDesc*>& list = m_channelSources[e->channel & 15];
                list.add(e);
                // Counts the places needed in m_mixSources: a channel with one source needs none,
                // with two 2, with three 3.
                if (list.count() == 2)
                    m_mixSourceTotal += 2;
                else if (list.count() > 2)
                    ++m_mixSourceTotal;
            }
        }

        int32_t slot = 0;
        for (int32_t ch = 0; ch < CAudioProcessPort::kMaxSlots; ++ch) {
            const CArray<CAudioChannelDesc*>& list = m_channelSources[ch];
            if (list.count() == 0) continue;
            CAudioChannelDesc& s = port->slots[slot];
            const int32_t group = list[0]->group;
            // Slots are filled in channel order without gaps, so a channel that appears or
            // vanishes shifts those after it, and they are reported as changed too.
            if (s.channel != ch || s.group != group) {
                ++port->changeCounter;
                changed = true;
            }
            s.channel = ch;
            s.group = group;
            // In a port slot aux holds the number of sources, which mixSlot and the walk over the
            // chain in gatherInputs rely on.
            s.aux = list.count();
            s.next = nullptr;
            // A single source is used directly through slotSource, with no copy and no place in
            // the mix chain.
            if (list.count() == 1) {
                port->slotSource[slot] = list[0];
            } else {
                s.next = m_mixHead;
                m_mixHead = &s;
                if (m_mixSources.capacity() < m_mixSourceTotal) m_mixSources.reserve(m_mixSourceTotal);
                for (CAudioChannelDesc* src : list) m_mixSources.add(src);
                port->slotSource[slot] = &s;
            }
            ++slot;
        }
        if (slot != port->slotCount) {
            // Slots no longer used are marked empty, so a channel returning there later is seen as
            // a change.
            for (int32_t i = slot; i < port->slotCount; ++i) {
                port->slots[i].channel = -1;
                port->slotSource[i] = nullptr;
            }
            ++port->changeCounter;
            changed = true;
        }
        port->slotCount = slot;
    }

    const bool latencyChanged = m_latency != oldLatency;
    const bool rateChanged = m_inputSampleRate != oldRate;

    bool passThroughChanged = false;
    // A second round over the ports, because the latency is known only after the last of them was
    // scanned.
    for (CAudioProcessPort* port : m_ports) {
        for (int32_t i = 0; i < port->slotCount; ++i) port->slots[i].latency = m_latency;
        if (!(latencyChanged || rateChanged) && port->changeCounter <= 0) continue;
        port->changeCounter = 0;
        for (const CAudioPassThrough& p : port->passThrough) {
            // Raises the receiver's counter if its format really differs, so the change travels on
            // when that node next gathers its input.
            p.link->setFormat(port->slots, port->slotCount, m_inputSampleRate);
            passThroughChanged = true;
        }
    }
    if (latencyChanged || rateChanged || passThroughChanged) rebuildPassThroughList();

    // Needs the final latency. A changed rate forces new delay lines.
    updateInputDelays(rateChanged);
    return changed || latencyChanged || rateChanged;
}

void CAudioProcessBase::updateInputDelays(bool force) {
    m_inputDelays.resize(0);
    // The fade lasts 15 ms; at a rate of 48000 that is 720 samples.
    const int32_t fade = roundToInt32(0.015 * m_inputSampleRate);
    const bool fillFirst = m_definition && m_definition->isCompInput;
    for (CAudioProcessPort* port : m_ports) {
        for (CAudioProcessLink* link : port->links) {
            int32_t k = 0;
            for (int32_t i = 0; i < link->entryCount; ++i) {
                CAudioChannelDesc* e = &link->entries[i];
                // Entries already at the node's latency need no line. With latencies 0 and 64 the
                // first entry is delayed by 64 and the second passes unchanged.
                if (e->aux != link->sourcePort || e->latency == m_latency) continue;
                const int32_t code = e->aux * 16 + e->channel;
                CAudioInputDelay* d = k < link->delays.count() ? link->delays[k] : nullptr;
                // The k-th line of a link serves its k-th delayed entry and is kept where
                // possible, so its content survives. A new rate calls for a new line, because the
                // fade length given at setup is in samples.
                if (!d || force) {
                    CAudioInputDelay* fresh = poolNew<CAudioInputDelay>();
                    fresh->line.setup(m_sampleBufferPool, kDelaySegmentLength, fade, fade, 0.0);
                    fresh->line.fillWithFirstSample = fillFirst;
                    if (d) {
                        link->delays.data()[k] = fresh;
                        poolDelete(d);
                    } else {
                        link->delays.add(fresh);
                    }
                    d = fresh;
                } else if (d->code != code || d->group != e->group) {
                    // The line now serves another channel or group, so its old samples must not be
                    // heard there.
                    d->line.restart();
                    d->line.finishPendingChange();
                }
                d->code = code;
                d->group = e->group;
                d->entry = e;
                d->line.setDelay(m_latency - e->latency);
                m_inputDelays.add(d);
                ++k;
            }
            while (link->delays.count() > k) link->delays.removeAt(link->delays.count() - 1);
        }
    }
    // The terminator that the loop in gatherInputs stops at.
    m_inputDelays.add(nullptr);
}

void CAudioProcessBase::applyChanges() {
    // After a new input format the masks are filled, so prepare finds each listed parameter marked
    // as changed.
    if (m_allParamsChanged) {
        for (CAudioParamListenerRecord* r = m_listeners; r; r = r->processNext)
            if (r->mask) *r->mask = 0xFFFFFFFFu;
        for (uint32_t* mask : m_fixedParams) *mask = 0xFFFFFFFFu;
    }

    // The block's duration in seconds: 480 samples at 48000 make 0.01.
    const double step = m_inputSampleRate > 0.0 ? m_blockLength / m_inputSampleRate : 0.0;
    CAudioTimedFlag* prev = nullptr;
    for (CAudioTimedFlag* t = m_timedFlags; t;) {
        CAudioTimedFlag* next = t->next;
        // Tested before counting down: with 0.025 s and blocks of 0.01 s the rest goes to 0.015,
        // 0.005 and -0.005, and the flag is set in the fourth call.
        if (t->remaining <= 0.0) {
            if (t->flag) *t->flag = true;
            if (prev)
                prev->next = next;
            else
                m_timedFlags = next;
            // If the last record leaves, the tail must move back, or addTimedFlag would append to
            // a record in the free list.
            if (m_timedFlagsTail == t) m_timedFlagsTail = prev;
            t->next = m_freeTimedFlags;
            m_freeTimedFlags = t;
        } else {
            t->remaining -= step;
            prev = t;
        }
        t = next;
    }

    // Runs after the flags are set and before the masks are cleared, so prepare sees both the
    // expired flags and what changed since its last run.
    prepare();

    if (m_allParamsChanged) {
        m_allParamsChanged = false;
        for (uint32_t* mask : m_fixedParams) *mask = 0;
    }
    for (CAudioParamListenerRecord* r = m_listeners; r; r = r->processNext)
        if (r->mask) *r->mask = 0;
    m_reconfigured = false;
    // Stays pending while a timed flag waits, because the countdown advances only when
    // gatherInputs calls this method.
    m_changePending = m_timedFlags ? 1 : 0;
}

// The flag is written later through the pointer, so it must stay valid until then. A time of 0 or
// less sets it in the next applyChanges, before prepare. Records come from the free list first, so
// an allocation happens only when that is empty.
void CAudioProcessBase::addTimedFlag(double seconds, bool* flag) {
    CAudioTimedFlag* t = m_freeTimedFlags;
    if (t)
        m_freeTimedFlags = t->next;
    else
        t = poolNew<CAudioTimedFlag>();
    t->remaining = seconds;
    t->flag = flag;
    t->next = nullptr;
    if (m_timedFlagsTail)
        m_timedFlagsTail->next = t;
    else
        m_timedFlags = t;
    m_timedFlagsTail = t;
    // Without this gatherInputs would not start the countdown until some other change came along.
    m_changePending = 1;
}

int32_t CAudioProcessBase::getTimedFlagCount() const {
    int32_t n = 0;
    for (const CAudioTimedFlag* t = m_timedFlags; t; t = t->next) ++n;
    return n;
}

}  // namespace qel
