/*
 * Runs copies of one definition's process in series, with a separate chain for each channel group
 * at the input, and lets a parameter choose how many copies each chain runs. On a format change,
 * prepare reconciles slots with groups, then port records and columns with channels, then depths,
 * and finally rebuilds the flat lists that process walks. Those lists hold raw pointers into
 * slots, holders and links, so they have to be rebuilt after any such change and before the next
 * block. Chains, columns and records that drop out move to spare lists, from which takeSlot,
 * addColumn and updatePorts draw before making new ones.
 */
#include "Audio/CAudioProcessStack.h"

#include <cmath>
#include <initializer_list>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"

namespace qel {

namespace {

// Masking to five bits keeps the shift defined for any number, at the price of folding: 35 lands
// on the same bit as 3.
inline uint32_t bitOf(int32_t n) { return 1u << (static_cast<uint32_t>(n) & 31u); }

// Round half away from zero, clamped to lo..hi; NaN gives lo.
int32_t clampedRound(double v, int32_t lo, int32_t hi) {
    // Only NaN differs from itself. It has to leave here, because it would fail both range tests
    // below and reach the integer cast.
    if (!(v == v)) return lo;
    // The negative branch mirrors the positive one: 2.5 gives floor(3.0) = 3, and -2.5 gives
    // -floor(3.0) = -3.
    const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    // Both limits are compared as doubles before the cast, so a value such as 1e12 returns hi
    // instead of overflowing int32_t.
    if (r <= lo) return lo;
    if (r >= hi) return hi;
    return static_cast<int32_t>(r);
}

// Releases the blocks a link was handed and forgets them.
void dropBlocks(CAudioProcessLink* link) {
    // Clearing each entry after its release means a second pass over the same link finds nothing
    // to give back twice.
    for (int32_t i = 0; i < link->entryCount; ++i) {
        CAudioChannelDesc& e = link->entries[i];
        if (e.buffer) refBlockRelease(e.buffer);
        e.buffer = nullptr;
    }
}

}  // namespace

CAudioProcessStack::CAudioProcessStack() {
    m_directOutput = false;
    // Each list starts with its terminator, so that process and reset can walk them before the
    // first prepare has built anything.
    m_runList.add(nullptr);
    m_distribution.add(Feed{nullptr, nullptr, nullptr});
    m_dropLinks.add(nullptr);
}

CAudioProcessStack::~CAudioProcessStack() {
    // The listener writes into this object's fields.
    releaseParamBindings();
    // The lists own everything below them: a slot takes its levels along, a level its holders, and
    // a holder deletes its instance.
    m_slots.clear();
    m_spareSlots.clear();
    // After the levels, whose workers they may hold.
    m_workerReserves.clear();
}

// ---------------------------------------------------------------------------
// Virtual operations

CErrorTrace* CAudioProcessStack::init() {
    // These defaults, a range of 1..1, stay in force when the definition names no stack parameter
    // or there is no collector; the stack is then one level deep.
    m_depthParam = nullptr;
    m_depthChanged = 0;
    m_minDepth = 1;
    m_levelCount = 1;
    if (m_definition && !m_definition->stackParam.isEmpty() && m_collector) {
        CString name;
        resolveParamPath(name, m_definition, m_definition->stackParam, m_name);
        addParamListener(name, &m_depthParam, &m_depthChanged, false, false);
        // The depth sizes the stack: it never leaves the parameter's stated
        // range, and never 0..kMaxDepth.
        double lo = 0.0;
        // This upper limit holds when the parameter states no range of its own.
        double hi = kMaxDepth;
        const CAudioParamInfo* info = m_collector->findParamRemapped(name)->getInfo();
        if (info && info->minValues.count() > 0 && info->maxValues.count() > 0) {
            lo = info->getMin(0);
            hi = info->getMax(0);
        }
        // Rounding goes inwards, so that only whole depths inside the range remain: 1.5..4.5
        // becomes 2..4. A range without a whole number, such as 3.2..3.8, gives a minimum of 4,
        // and the next line lifts the maximum from 3 to 4 as well.
        m_minDepth = clampedRound(std::ceil(lo), 0, kMaxDepth);
        m_levelCount = clampedRound(std::floor(hi), m_minDepth, kMaxDepth);
    }
    m_slots.clear();
    m_spareSlots.clear();
    // Thirty-two is one slot for each bit of the group mask that updateSlots works with.
    m_slots.setCapacity(32);
    m_spareSlots.setCapacity(32);
    // One output process per column: at most one column per input channel.
    m_outputProcesses.setCapacity(CAudioStackSlot::kChannels);
    // A stack bound to a group, or one inside a stack level, prepares only its own group; any
    // other prepares the first kPreparedGroups groups.
    const int32_t groups = m_groupBound || m_isStackMember ? 1 : kPreparedGroups;
    m_workerReserves.clear();
    // One reserve per level, shared across the group slots. They must exist before prepareSlot
    // runs, because createLevel looks them up by level.
    if (groups > 1)
        for (int32_t l = 0; l < m_levelCount; ++l) m_workerReserves.add(poolNew<CAudioWorkerReserves>());
    if (groups == 1) {
        prepareSlot(m_groupIndex);
    } else {
        m_slotsDeferred = m_env && m_env->deferSpares;
        // When spares are deferred only group 0 gets its slot now, and makeDeferredSpares adds the
        // others.
        for (int32_t g = 0; g < (m_slotsDeferred ? 1 : kPreparedGroups); ++g) prepareSlot(g);
    }
    // The lists a rebuild fills, at their largest for the prepared slots.
    const int32_t columns = columnsPerSlot();
    // With 8 groups, one column and 4 levels this is 8 * 1 * 4 + 1 = 33 entries, the last for the
    // null that ends the list. A format that needs more makes reserveLists grow it.
    m_runList.reserve(groups * columns * m_levelCount + 1);
    m_distribution.reserve(groups * CAudioStackSlot::kChannels * 2 + 1);
    m_dropLinks.reserve(groups * columns + 1);
    // On a repeated init the lists would still point into the slots cleared above, so they go back
    // to the bare terminator.
    m_runList.resize(0);
    m_runList.add(nullptr);
    m_distribution.resize(0);
    m_distribution.add(Feed{nullptr, nullptr, nullptr});
    m_dropLinks.resize(0);
    m_dropLinks.add(nullptr);
    // Any level may come to deliver the stack's output, to as many
    // consumers as a direct-output node takes.
    reserveOutputs(kMaxOutputs);
    return nullptr;
}

// Spare columns are left out, because removeColumn already has an instance release its workers
// when its column leaves service.
void CAudioProcessStack::releaseWorkers() {
    for (CAudioStackSlot* slot : m_slots)
        for (CAudioStackLevel* level : slot->levels)
            for (CAudioStackHolder* h : level->holders)
                if (h->instance) h->instance->releaseWorkers();
}

// Visits slots in service and kept ones, and within each level both the columns and the spares.
// Holders whose instance could not be created are skipped, so f gets no null.
template <class F>
void CAudioProcessStack::forEachLevelInstance(F f) const {
    for (const CPtrList<CAudioStackSlot, true>* slots : {&m_slots, &m_spareSlots})
        for (const CAudioStackSlot* slot : *slots)
            for (const CAudioStackLevel* level : slot->levels)
                for (const CPtrList<CAudioStackHolder, true>* holders : {&level->holders, &level->spares})
                    for (const CAudioStackHolder* h : *holders)
                        if (h->instance) f(h->instance);
}

void CAudioProcessStack::prepareRate(double rate) {
    // Spares are included, so a kept instance that addColumn puts into service later has been told
    // the rate as well.
    forEachLevelInstance([rate](CAudioProcessBase* instance) { instance->prepareRate(rate); });
}

void CAudioProcessStack::makeDeferredSpares() {
    // First the levels made so far: they fill the reserves the new slots share.
    forEachLevelInstance([](CAudioProcessBase* instance) { instance->makeDeferredSpares(); });
    // The call above is passed on in any case, since a level instance may have deferred spares of
    // its own even when this stack deferred no slots.
    if (!m_slotsDeferred) return;
    m_slotsDeferred = false;
    for (int32_t g = 0; g < kPreparedGroups; ++g) {
        // Both lists are searched because a group's slot may have moved into service, or been made
        // by takeSlot, since init.
        bool made = false;
        for (const CPtrList<CAudioStackSlot, true>* slots : {&m_slots, &m_spareSlots})
            for (const CAudioStackSlot* slot : *slots) made = made || slot->group == g;
        if (!made) prepareSlot(g);
    }
    // The new slots' instances have no output room yet, and any of them may come to deliver the
    // stack's output.
    reserveOutputs(kMaxOutputs);
}

void CAudioProcessStack::reset() {
    CAudioProcessBase::reset();
    // Only running levels are reset here. Levels above the depth are reset by updateDepth when
    // they come back, and used spares by addColumn.
    for (CAudioProcessBase* const* p = m_runList.data(); *p; ++p) (*p)->reset();
}

void CAudioProcessStack::prepare() {
    // An unchanged block leaves here, and the lists of the last rebuild stay valid.
    if (!m_reconfigured && m_depthChanged == 0) return;
    if (m_reconfigured) updateSlots();
    for (CAudioStackSlot* slot : m_slots) {
        // Columns are settled before the depth. A new column in a slot that already has a depth
        // registers its own output in addColumn; a new slot has depth 0 and gets its outputs from
        // updateDepth.
        if (m_reconfigured) updatePorts(slot);
        updateDepth(slot);
    }
    // The room counts all levels and not just the running ones, so a later change of depth alone
    // rebuilds the lists without growing them.
    if (m_reconfigured) reserveLists();
    buildRunList();
    buildDistribution();
}

void CAudioProcessStack::process() {
    gatherInputs();
    for (Feed* f = m_distribution.data(); f->link; ++f) {
        // The source is read through a second pointer on every block, so a source that has been
        // redirected is followed without a rebuild.
        CAudioChannelDesc* src = *f->source;
        double* block = src ? src->buffer : nullptr;
        // Each fed entry takes a reference of its own. Without it, releaseBlockBuffers below could
        // free a block that the first level has yet to read.
        if (block) refBlockRetain(block);
        f->entry->buffer = block;
        f->link->blockLength = m_blockLength;
    }
    releaseBlockBuffers();
    // Within a slot the list runs from the lowest level upwards, so each instance finds its input
    // already delivered by the level below.
    for (CAudioProcessBase* const* p = m_runList.data(); *p; ++p) (*p)->process();
    // The last running level also delivers into the link of the level above it, which does not run
    // and so would not release those blocks.
    for (CAudioProcessLink* const* l = m_dropLinks.data(); *l; ++l) dropBlocks(*l);
}

void CAudioProcessStack::unlinkAll() {
    // Only columns in service are visited; removeColumn unlinks an instance before it becomes a
    // spare.
    for (CAudioStackSlot* slot : m_slots)
        for (CAudioStackLevel* level : slot->levels)
            for (CAudioStackHolder* h : level->holders)
                if (h->instance) h->instance->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

CAudioProcessBase* CAudioProcessStack::getInstance(int32_t slot, int32_t level, int32_t column) const {
    // Any index out of range gives null. Levels above the current depth still return their
    // instance, even though it does not run.
    if (slot < 0 || slot >= m_slots.count()) return nullptr;
    const CAudioStackSlot* s = m_slots[slot];
    if (level < 0 || level >= s->levels.count()) return nullptr;
    const CAudioStackLevel* l = s->levels[level];
    if (column < 0 || column >= l->holders.count()) return nullptr;
    return l->holders[column]->instance;
}

// ---------------------------------------------------------------------------
// Slots

void CAudioProcessStack::updateSlots() {
    // The groups found at port 0 become a bit mask, from which each slot kept clears its bit; what
    // is left needs a slot. With slots for groups 0 and 1 and an input of groups 0 and 2, slot 0
    // stays, slot 1 is retired and group 2 takes a slot. Without port 0 the mask is empty and
    // every slot is retired.
    uint32_t groups = 0;
    if (CAudioProcessPort* port0 = findPort(0))
        for (int32_t i = 0; i < port0->slotCount; ++i) groups |= bitOf(port0->slots[i].group);
    for (int32_t i = 0; i < m_slots.count();) {
        CAudioStackSlot* slot = m_slots[i];
        if (groups & bitOf(slot->group)) {
            groups &= ~bitOf(slot->group);
            ++i;
            continue;
        }
        retireSlot(slot);
        // Removal through CPtrArray takes out the pointer without deleting the slot, which the
        // spare list owns from the next line on. The index stays, as the next slot has moved into
        // this place.
        m_slots.CPtrArray::removeAt(i);
        m_spareSlots.add(slot);
    }
    for (int32_t g = 0; g < 32; ++g)
        if (groups & (1u << g)) m_slots.add(takeSlot(g));
}

void CAudioProcessStack::retireSlot(CAudioStackSlot* slot) {
    // The depth tells which level delivers the output, so its instances leave the stack's outputs
    // before the depth is cleared.
    if (slot->depth > 0)
        for (CAudioStackHolder* h : slot->levels[slot->depth - 1]->holders) removeOutputProcess(h->instance);
    // At depth 0 removeColumn matches no output level, so the instances taken out above are not
    // removed a second time.
    slot->depth = 0;
    // Every channel goes with its port record, every column with its last
    // channel.
    while (slot->portRecords.count() > 0) removePortRecord(slot, slot->portRecords.count() - 1);
    while (slot->columnCount > 0) removeColumn(slot, slot->columnCount - 1);
}

CAudioStackSlot* CAudioProcessStack::takeSlot(int32_t group) {
    // Only a slot of the same group fits, because its instances were created with that group's
    // number.
    for (int32_t i = 0; i < m_spareSlots.count(); ++i) {
        CAudioStackSlot* slot = m_spareSlots[i];
        if (slot->group != group) continue;
        m_spareSlots.CPtrArray::removeAt(i);
        return slot;
    }
    auto* slot = poolNew<CAudioStackSlot>();
    slot->group = group;
    // A new slot has all its levels but no holders; prepareSlot or addColumn supplies those.
    for (int32_t l = 0; l < m_levelCount; ++l) slot->levels.add(poolNew<CAudioStackLevel>());
    return slot;
}

void CAudioProcessStack::prepareSlot(int32_t group) {
    CAudioStackSlot* slot = takeSlot(group);
    const int32_t columns = columnsPerSlot();
    // The record of port 0, where the slot's group comes from.
    if (slot->portRecords.count() + slot->spareRecords.count() == 0)
        slot->spareRecords.add(poolNew<CAudioStackPortRecord>());
    // Each level gets one spare holder that is in no column yet. Its used flag stays false, so
    // addColumn takes it without a reset.
    for (int32_t i = 0; i < slot->levels.count(); ++i) {
        CAudioStackLevel* level = slot->levels[i];
        level->holders.setCapacity(columns);
        level->spares.setCapacity(columns);
        auto* h = poolNew<CAudioStackHolder>();
        h->instance = createLevel(slot, i);
        h->links.reserve(4);
        // Its input from the level below, or the stack's ports for level 0.
        if (h->instance) h->instance->makeSpareLinks(i == 0 ? 4 : 1);
        // A container wires its children now, not at its first block.
        if (auto* container = dynamic_cast<CAudioProcess*>(h->instance)) container->prepare();
        level->spares.add(h);
    }
    // A prepared slot waits among the spares until updateSlots finds its group at the input.
    m_spareSlots.add(slot);
}

void CAudioProcessStack::outputAdded(CAudioProcessBase* destination, int32_t destinationPort) {
    destination->reserveInputLinks(destinationPort, linksPerOutput());
}

int32_t CAudioProcessStack::linksPerOutput() const {
    // With a single slot the column count of that slot is the limit. With several, each column
    // carries at least one input channel, so the channel count limits them all together.
    return m_groupBound || m_isStackMember ? columnsPerSlot() : CAudioStackSlot::kChannels;
}

void CAudioProcessStack::reserveOutputs(int32_t count) {
    // With depth 0 the stack passes its input through itself.
    CAudioProcessBase::reserveOutputs(count);
    // Spares are included because a change of depth or format can make any instance an output of
    // the stack.
    forEachLevelInstance([count](CAudioProcessBase* instance) { instance->reserveOutputs(count); });
}

int32_t CAudioProcessStack::columnsPerSlot() const {
    return m_definition && m_definition->isChannelStack ? CAudioStackSlot::kChannels : 1;
}

CAudioProcessBase* CAudioProcessStack::createLevel(const CAudioStackSlot* slot, int32_t level) {
    // Processes created within this scope find the level's reserve through the thread's current
    // one. A stack without reserves of its own passes on whatever is current, so an enclosing
    // stack's reserve still reaches the inner levels.
    CAudioWorkerReserveScope scope(level < m_workerReserves.count() ? m_workerReserves[level]
                                                                    : CAudioWorkerReserves::current());
    CAudioProcessBase* instance = nullptr;
    CErrorTrace* e = m_definition->createProcess(&instance, m_name, m_env, m_collector, slot->group, level,
                                                 m_sampleBufferPool, true, false);
    // A failure is printed and not passed on. Callers accept a null instance, and updateDepth
    // keeps the depth below the first level that has one.
    if (e) errorTracePrintFree(e);
    return instance;
}

// ---------------------------------------------------------------------------
// Ports and columns

void CAudioProcessStack::updatePorts(CAudioStackSlot* slot) {
    // Records still unmarked after the port loop belong to ports that have gone.
    for (CAudioStackPortRecord* r : slot->portRecords) r->seen = false;
    for (int32_t pi = 0; pi < getPortCount(); ++pi) {
        CAudioProcessPort* port = getPortAt(pi);
        int32_t index = -1;
        for (int32_t j = 0; j < slot->portRecords.count() && index < 0; ++j)
            if (slot->portRecords[j]->port == port->number) index = j;
        if (index < 0) {
            CAudioStackPortRecord* r = nullptr;
            if (slot->spareRecords.count() > 0) {
                const int32_t last = slot->spareRecords.count() - 1;
                r = slot->spareRecords[last];
                slot->spareRecords.CPtrArray::removeAt(last);
                *r = CAudioStackPortRecord{};
            } else {
                r = poolNew<CAudioStackPortRecord>();
            }
            r->port = port->number;
            index = slot->portRecords.add(r);
            // Every level-0 holder keeps its links in step with portRecords, so that links[j]
            // belongs to portRecords[j]. A new record therefore adds an empty place to each.
            if (slot->levels.count() > 0)
                for (CAudioStackHolder* h : slot->levels[0]->holders) h->links.add(nullptr);
        }
        CAudioStackPortRecord* rec = slot->portRecords[index];
        rec->stackPort = port;
        rec->seen = true;

        // The channels wanted of this group form a mask. From channels 0, 1 to 1, 2: channel 0 is
        // removed, 1 keeps its place and clears its bit, and 2 is appended, leaving the order 1,
        // 2.
        uint32_t wanted = 0;
        for (int32_t s = 0; s < port->slotCount; ++s)
            if (port->slots[s].group == slot->group) wanted |= bitOf(port->slots[s].channel);
        for (int32_t k = 0; k < rec->channelCount;) {
            const int32_t c = rec->channels[k];
            if (wanted & bitOf(c)) {
                wanted &= ~bitOf(c);
                ++k;
                continue;
            }
            for (int32_t m = k; m + 1 < rec->channelCount; ++m) rec->channels[m] = rec->channels[m + 1];
            --rec->channelCount;
            removeChannel(slot, c);
        }
        for (int32_t c = 0; c < CAudioStackSlot::kChannels; ++c) {
            if (!(wanted & bitOf(c))) continue;
            // The channel is recorded before addChannel runs, because a column added there creates
            // a link only for records whose channel count is above zero.
            rec->channels[rec->channelCount++] = c;
            addChannel(slot, c);
        }

        if (slot->levels.count() == 0) continue;
        // A link exists exactly while its record has channels. Columns made just above already
        // have theirs, so this serves the older ones.
        for (CAudioStackHolder* h : slot->levels[0]->holders) {
            CAudioProcessLink*& link = h->links[index];
            if (rec->channelCount > 0 && !link && h->instance) {
                link = h->instance->addOutputLink(rec->port, 0);
            } else if (rec->channelCount == 0 && link) {
                h->instance->removeOutputLink(rec->port, link);
                link = nullptr;
            }
        }
    }
    // Vanished ports are removed only after new ones were added. A channel that moves from one
    // port to another goes from one carrier to two and back to one, and so keeps its column and
    // its state.
    for (int32_t j = 0; j < slot->portRecords.count();) {
        if (slot->portRecords[j]->seen)
            ++j;
        else
            removePortRecord(slot, j);
    }
}

void CAudioProcessStack::removePortRecord(CAudioStackSlot* slot, int32_t index) {
    CAudioStackPortRecord* rec = slot->portRecords[index];
    // A port that went away takes its channels with it, so that their
    // columns go when no other port carries them.
    while (rec->channelCount > 0) removeChannel(slot, rec->channels[--rec->channelCount]);
    // Columns that went with the last channel are no longer among the holders. Those that stay
    // lose the link at this index, so that links and records remain in step.
    if (slot->levels.count() > 0) {
        for (CAudioStackHolder* h : slot->levels[0]->holders) {
            if (index >= h->links.count()) continue;
            if (CAudioProcessLink* link = h->links[index]) h->instance->removeOutputLink(rec->port, link);
            h->links.removeAt(index);
        }
    }
    slot->portRecords.CPtrArray::removeAt(index);
    slot->spareRecords.add(rec);
}

void CAudioProcessStack::addChannel(CAudioStackSlot* slot, int32_t channel) {
    // channelUses counts pairs of port and channel, while portsOfChannel counts the ports for one
    // channel; removeChannel takes both down again.
    ++slot->channelUses;
    const bool firstCarrier = slot->portsOfChannel[channel]++ == 0;
    if (!firstCarrier) return;
    // Without a channel stack one column serves the whole group, so only the very first use makes
    // it: channel 0 adds the column, channel 1 raises the count to 2 and returns.
    if (!m_definition->isChannelStack && slot->channelUses != 1) return;
    addColumn(slot, channel);
}

void CAudioProcessStack::removeChannel(CAudioStackSlot* slot, int32_t channel) {
    --slot->channelUses;
    const bool lastCarrier = --slot->portsOfChannel[channel] == 0;
    if (!lastCarrier) return;
    if (m_definition->isChannelStack)
        removeColumn(slot, slot->columnOfChannel[channel]);
    else if (slot->channelUses == 0)
        removeColumn(slot, 0);
}

void CAudioProcessStack::addColumn(CAudioStackSlot* slot, int32_t channel) {
    // New columns go to the end, so the existing column numbers stay valid.
    const int32_t column = slot->columnCount++;
    slot->columnOfChannel[channel] = column;
    slot->channelOfColumn[column] = channel;
    CAudioProcessBase* below = nullptr;
    for (int32_t i = 0; i < slot->levels.count(); ++i) {
        CAudioStackLevel* level = slot->levels[i];
        CAudioStackHolder* h = nullptr;
        if (level->spares.count() > 0) {
            const int32_t last = level->spares.count() - 1;
            h = level->spares[last];
            level->spares.CPtrArray::removeAt(last);
            // A spare that served before still holds the signal memory of its old column; a
            // prepared one has none and skips the reset.
            if (h->used && h->instance) h->instance->reset();
        } else {
            h = poolNew<CAudioStackHolder>();
            h->instance = createLevel(slot, i);
        }
        h->used = true;
        level->holders.add(h);
        // Every level is wired to the one below it, whether it runs or not.
        if (i > 0 && below) below->addInput(h->instance, 0, 0);
        // If creation failed this is null and the level above stays unwired, which fits
        // updateDepth's rule of stopping below the first missing instance.
        below = h->instance;
        if (i == 0) {
            for (CAudioStackPortRecord* rec : slot->portRecords)
                h->links.add(rec->channelCount > 0 && h->instance ? h->instance->addOutputLink(rec->port, 0) : nullptr);
        }
    }
    // updateDepth does nothing while the depth stays the same, so a column joining a running slot
    // must register its output here.
    if (slot->depth > 0) addOutputProcess(slot->levels[slot->depth - 1]->holders[column]->instance);
}

void CAudioProcessStack::removeColumn(CAudioStackSlot* slot, int32_t column) {
    if (column < 0 || column >= slot->columnCount) return;
    for (int32_t i = 0; i < slot->levels.count(); ++i) {
        CAudioStackLevel* level = slot->levels[i];
        if (column >= level->holders.count()) continue;
        CAudioStackHolder* h = level->holders[column];
        if (h->instance) {
            // At depth 0 this compares with -1 and matches no level, as the slot then has no
            // output instances.
            if (i == slot->depth - 1) removeOutputProcess(h->instance);
            h->instance->unlinkAll();
            h->instance->releaseWorkers();
            // The links the stack feeds the first level through.
            for (int32_t j = 0; j < h->links.count() && j < slot->portRecords.count(); ++j)
                if (h->links[j]) h->instance->removeOutputLink(slot->portRecords[j]->port, h->links[j]);
        }
        // Kept, unlinked, for the slot's next column.
        level->holders.CPtrArray::removeAt(column);
        // Port records can change while the holder is a spare, so its links are emptied here and
        // rebuilt by addColumn.
        h->links.resize(0);
        level->spares.add(h);
    }
    // Columns to the right move down by one: when column 1 of 0, 1, 2 goes, the channel at column
    // 2 is now at 1. Channels without a port are skipped, since their stored column is out of
    // date.
    for (int32_t c = 0; c < CAudioStackSlot::kChannels; ++c)
        if (slot->portsOfChannel[c] > 0 && slot->columnOfChannel[c] > column) --slot->columnOfChannel[c];
    for (int32_t k = column; k + 1 < slot->columnCount; ++k) slot->channelOfColumn[k] = slot->channelOfColumn[k + 1];
    --slot->columnCount;
}

// ---------------------------------------------------------------------------
// Depth

int32_t CAudioProcessStack::targetDepth(int32_t group) const {
    // Depth without a stack parameter is 1. An unusable parameter also asks for 1, but moved into
    // the allowed range, so a minimum of 2 gives 2.
    const CAudioParamStorage* s = m_depthParam;
    if (!m_definition || m_definition->stackParam.isEmpty()) return 1;
    if (!s || !s->isValid()) return clampedRound(1.0, m_minDepth, m_levelCount);
    const int32_t g = s->isSingleGroup() ? 0 : group;
    double v = 0.0;
    // The first value of the group counts, then the first default. With neither, v stays 0 and the
    // clamp returns the minimum depth.
    if (s->getElementSize() >= 1 && g >= 0 && g < s->getGroupCount() && s->getElementCount(g) > 0)
        v = s->getGroupValues(g)[0];
    else if (s->getDefaultCount() > 0)
        v = s->getDefaults()[0];
    return clampedRound(v, m_minDepth, m_levelCount);
}

void CAudioProcessStack::updateDepth(CAudioStackSlot* slot) {
    // Levels from the first one with a missing instance are never used.
    int32_t usable = slot->levels.count();
    // Lowering usable inside the loop also ends the outer loop, so usable becomes the number of
    // complete levels from the bottom.
    for (int32_t i = 0; i < usable; ++i)
        for (CAudioStackHolder* h : slot->levels[i]->holders)
            if (!h->instance) usable = i;
    int32_t target = targetDepth(slot->group);
    if (target > usable) target = usable;
    const int32_t current = slot->depth;
    if (target == current) return;
    // The output moves from the old top level to the new one. From depth 2 to 4, level 1 leaves
    // the outputs, levels 2 and 3 are reset, and level 3 joins.
    if (current > 0)
        for (CAudioStackHolder* h : slot->levels[current - 1]->holders) removeOutputProcess(h->instance);
    // Levels that come back start from cleared memories.
    for (int32_t i = current; i < target; ++i)
        for (CAudioStackHolder* h : slot->levels[i]->holders) h->instance->reset();
    // At depth 0 no level delivers the output.
    if (target > 0)
        for (CAudioStackHolder* h : slot->levels[target - 1]->holders) addOutputProcess(h->instance);
    slot->depth = target;
}

// ---------------------------------------------------------------------------
// Run list and distribution

void CAudioProcessStack::reserveLists() {
    int32_t instances = 0;
    int32_t feeds = 0;
    int32_t columns = 0;
    for (const CAudioStackSlot* slot : m_slots) {
        instances += slot->columnCount * slot->levels.count();
        columns += slot->columnCount;
        for (const CAudioStackPortRecord* rec : slot->portRecords) feeds += rec->channelCount;
    }
    // The extra place in each list is for its terminator.
    if (m_runList.capacity() < instances + 1) m_runList.reserve(instances + 1);
    if (m_distribution.capacity() < feeds + 1) m_distribution.reserve(feeds + 1);
    if (m_dropLinks.capacity() < columns + 1) m_dropLinks.reserve(columns + 1);
}

void CAudioProcessStack::buildRunList() {
    m_runList.resize(0);
    m_dropLinks.resize(0);
    for (const CAudioStackSlot* slot : m_slots) {
        // Whole levels are added from the bottom up, across all columns, which gives the order
        // process relies on.
        for (int32_t i = 0; i < slot->depth; ++i)
            for (CAudioStackHolder* h : slot->levels[i]->holders) m_runList.add(h->instance);
        // At depth 0 nothing is fed into the chain, and at full depth there is no level above, so
        // neither case has links to drop.
        if (slot->depth == 0 || slot->depth >= slot->levels.count()) continue;
        for (CAudioStackHolder* h : slot->levels[slot->depth]->holders) {
            if (!h->instance) continue;
            for (CAudioProcessLink* const* l = h->instance->getIncomingLinks(); *l; ++l) m_dropLinks.add(*l);
        }
    }
    m_runList.add(nullptr);
    m_dropLinks.add(nullptr);
}

void CAudioProcessStack::buildDistribution() {
    m_distribution.resize(0);
    CAudioChannelDesc descs[CAudioStackSlot::kChannels];
    for (const CAudioStackSlot* slot : m_slots) {
        if (slot->depth == 0 || slot->columnCount == 0) continue;
        const CAudioStackLevel* level0 = slot->levels[0];
        for (int32_t j = 0; j < slot->portRecords.count(); ++j) {
            const CAudioStackPortRecord* rec = slot->portRecords[j];
            CAudioProcessPort* port = rec->stackPort;
            if (!port) continue;
            // Sources start as null, and a channel for which no slot is found gets no feed.
            CAudioChannelDesc** sources[CAudioStackSlot::kChannels] = {};
            for (int32_t k = 0; k < rec->channelCount; ++k) {
                const int32_t channel = rec->channels[k];
                for (int32_t s = 0; s < port->slotCount; ++s)
                    if (port->slots[s].channel == channel && port->slots[s].group == slot->group)
                        sources[k] = &port->slotSource[s];
                descs[k] = CAudioChannelDesc{channel, slot->group, m_latency, 0, nullptr, nullptr};
            }
            // Entries are looked up only after setFormat has laid out the link, because the list
            // keeps pointers to them.
            auto feed = [&](CAudioProcessLink* link, int32_t k) {
                CAudioChannelDesc* entry = link->findEntry(rec->channels[k]);
                if (entry && sources[k]) m_distribution.add(Feed{link, sources[k], entry});
            };
            // One instance takes all channels of a port through one link; a channel stack has a
            // link with one entry per column. For channels 0 and 1 that is one link with two
            // feeds, or two links with one feed each.
            if (!m_definition->isChannelStack) {
                CAudioProcessLink* link =
                    j < level0->holders[0]->links.count() ? level0->holders[0]->links[j] : nullptr;
                if (!link) continue;
                link->setFormat(descs, rec->channelCount, m_inputSampleRate);
                for (int32_t k = 0; k < rec->channelCount; ++k) feed(link, k);
            } else {
                for (int32_t k = 0; k < rec->channelCount; ++k) {
                    const int32_t column = slot->columnOfChannel[rec->channels[k]];
                    const CAudioStackHolder* h = level0->holders[column];
                    CAudioProcessLink* link = j < h->links.count() ? h->links[j] : nullptr;
                    if (!link) continue;
                    link->setFormat(&descs[k], 1, m_inputSampleRate);
                    feed(link, k);
                }
            }
        }
    }
    m_distribution.add(Feed{nullptr, nullptr, nullptr});
}

}  // namespace qel
