/*
 * Keeps a graph of named child processes wired and runs it block by block. Set-up turns the
 * definition into entries, state records and instances, then tries out wirings to reserve room.
 * During a block the base's gatherInputs calls prepare when something is pending; a dirty graph is
 * rebuilt there, before the input is handed to the children and the sequence runs. A rebuild
 * counts the wanted connections, compares them with the previous counts and makes or drops real
 * links through the base class. The use counts in the live map decide when a child is unlinked and
 * which children are sequenced.
 */
#include "Audio/CAudioProcess.h"

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Core/CLog.h"

namespace qel {

namespace {

const char* const kAudioProcessSource = "Sources/Audio/CAudioProcess";

// The class id a definition was created with (a template's class for objects
// stamped out from one).
const CString& classIdOf(const CObject* object) {
    // An object without a template origin, or whose origin has no record, is identified by its own
    // class tag.
    const CObject* origin = object->getTemplateOrigin();
    if (origin && origin->getTemplateRecord()) return origin->getTemplateRecord()->classId();
    return object->getClassTag();
}

// A null entry stands for the container and gets a key like the children do, so the container has
// its own node and use count in the live map.
inline uintptr_t liveKey(const CAudioProcessEntry* entry) { return reinterpret_cast<uintptr_t>(entry); }

inline CAudioProcessEntry* liveEntry(uintptr_t key) { return reinterpret_cast<CAudioProcessEntry*>(key); }

}  // namespace

// The entry owns its instance; a junction or a failed child holds null here, which delete ignores.
CAudioProcessEntry::~CAudioProcessEntry() { delete instance; }

// With direct output off, the base's addInput and removeInput pass a consumer on to the inner
// output processes, or to port 0's pass-through while there are none, instead of linking it to
// this object's own output.
CAudioProcess::CAudioProcess() { m_directOutput = false; }

CAudioProcess::~CAudioProcess() {
    // The listeners write into the state records.
    releaseParamBindings();
    // The sequence, the live map and m_entries hold plain pointers, so they are emptied before the
    // name map, whose owning pointers destroy the entries and with them the instances.
    m_sequence.clear();
    m_liveEntries.clear();
    m_bypassStatesById.clear();
    m_linkStates.clear();
    m_bypassStates.clear();
    m_entries.clear();
    m_entriesByName.clear();
}

// ---------------------------------------------------------------------------
// Set-up

CErrorTrace* CAudioProcess::init() {
    // The cast also yields null for a null definition, so both cases end in the same error.
    auto* def = dynamic_cast<CAudioProcessDef*>(m_definition);
    if (!def)
        return errorTraceAdd(nullptr, kAudioProcessSource, __LINE__, m_name,
                             "@qelstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class "
                             "supplied.");
    for (int32_t i = 0; i < def->getChildDefCount(); ++i) {
        CAudioProcessDefBase* child = def->getChildDef(i);
        if (child->isPrototype) continue;
        CErrorTrace* e = addProcess(child, child->getName());
        // The first child that cannot be added ends init. Those added before it stay in the maps,
        // still without instances.
        if (e) return errorTraceAdd(e, kAudioProcessSource, __LINE__, m_name, CString::empty());
    }
    // The state records must exist before reserveWiring, which tries the bypass states by their
    // position in this list.
    for (int32_t i = 0; i < def->getLinkStateCount(); ++i) addLinkState(def->getLinkState(i));
    for (int32_t i = 0; i < def->getBypassStateCount(); ++i) addBypassState(def->getBypassState(i));
    // Every child is made here, ahead of the rebuilds that link it: a
    // rebuild on the audio thread only links and unlinks.
    for (CAudioProcessEntry* entry : m_entries) {
        if (entry->junction) continue;
        createInstance(entry);
        // A child that cannot be created does not fail init. The flag makes acquireEntry let one
        // first use pass without another attempt.
        entry->initFailed = !entry->instance;
    }
    // Runs last because it calls makeInputRoom and reserveOutputs on the instances made above.
    reserveWiring();
    return nullptr;
}

// Callers learn of a failure from a null entry->instance; the trace is printed and freed here and
// goes no further.
void CAudioProcess::createInstance(CAudioProcessEntry* entry) {
    CErrorTrace* e = entry->definition->createProcess(&entry->instance, entry->fullName, m_env, m_collector,
                                                      m_groupIndex, m_stackIndex, m_sampleBufferPool, false, false,
                                                      m_isStackMember || m_groupBound);
    if (e) errorTracePrintFree(e);
}

CErrorTrace* CAudioProcess::addProcess(CAudioProcessDefBase* definition, const CString& name) {
    if (m_entriesByName.find(name))
        return errorTraceAdd(nullptr, kAudioProcessSource, __LINE__, m_name,
                             "@qelstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.", name);
    auto* entry = poolNew<CAudioProcessEntry>();
    // A child "eq" of a container "main" gets the full name "main.eq". The map is keyed by the
    // short name, which the link definitions use.
    entry->fullName = m_name;
    entry->fullName.appendChar('.');
    entry->fullName.append(name);
    // Decided by the template's class id, so a junction stamped out from a template is recognised
    // too.
    entry->junction = classIdOf(definition).equals("audio:modNode");
    entry->definition = definition;
    // The map takes ownership. m_entries repeats the pointer to keep the order of addition, which
    // the automatic chain follows.
    m_entriesByName.findOrInsert(name)->value.reset(entry);
    m_entries.add(entry);
    m_dirty = true;
    return nullptr;
}

// The listener is given the addresses of the record's storage and change mask, so the record must
// stay in place and outlive the binding.
void CAudioProcess::addLinkState(CAudioProcessLinkStateDef* definition) {
    auto* state = poolNew<CAudioProcessLinkState>();
    state->groupIndex = m_groupIndex;
    state->value = CAudioProcessLinkState::kUnset;
    state->definition = definition;
    CString name;
    resolveParamPath(name, m_definition, definition->param, m_name);
    addParamListener(name, &state->storage, &state->changeMask, false, false);
    m_linkStates.add(state);
    m_dirty = true;
}

// Works like addLinkState, with an optional second parameter that has its own storage and mask, so
// prepare notices a change of either one.
void CAudioProcess::addBypassState(CAudioProcessBypassStateDef* definition) {
    auto* state = poolNew<CAudioProcessBypassState>();
    state->groupIndex = m_groupIndex;
    state->definition = definition;
    CString name;
    resolveParamPath(name, m_definition, definition->param, m_name);
    addParamListener(name, &state->storage, &state->changeMask, false, false);
    if (!definition->andParam.isEmpty()) {
        resolveParamPath(name, m_definition, definition->andParam, m_name);
        addParamListener(name, &state->andStorage, &state->andChangeMask, false, false);
    }
    // A repeated id makes lookups find the later record, while the list keeps both and prepare
    // watches the masks of both.
    m_bypassStatesById.findOrInsert(definition->id)->value = state;
    m_bypassStates.add(state);
    m_dirty = true;
}

// ---------------------------------------------------------------------------
// Virtual operations

void CAudioProcess::reset() {
    CAudioProcessBase::reset();
    // Children outside the sequence are not touched here; acquireEntry resets a formerly used one
    // when it comes into use again.
    for (CAudioProcessBase* p : m_sequence) p->reset();
}

void CAudioProcess::prepare() {
    // The loop does not stop at the first change, so no link state is passed over before
    // buildLinks compares their values.
    for (CAudioProcessLinkState* state : m_linkStates)
        if (updateLinkState(*state)) m_dirty = true;
    // A set mask is reason enough to rebuild; the state itself is evaluated by isStateInForce
    // during the wiring. The base's applyChanges clears the listeners' masks once prepare has
    // returned.
    for (const CAudioProcessBypassState* state : m_bypassStates)
        if (state->changeMask != 0 || state->andChangeMask != 0) m_dirty = true;
    if (!m_dirty) return;
    m_dirty = false;
    rebuild();
}

void CAudioProcess::process() {
    // May run prepare and so rebuild the wiring. That happens before the input is handed on, so a
    // child linked in this block already receives this block's input.
    gatherInputs();
    // The pass-through links already hold their own references.
    releaseBlockBuffers();
    for (CAudioProcessBase* p : m_sequence) p->process();
}

void CAudioProcess::unlinkAll() {
    // The node with the null key is the container itself, whose own links the base call below
    // takes down.
    for (const auto& node : m_liveEntries) {
        CAudioProcessEntry* entry = liveEntry(node.key);
        if (node.value > 0 && entry && entry->instance) entry->instance->unlinkAll();
    }
    CAudioProcessBase::unlinkAll();
    // Nothing inside is linked any more: the next block's prepare rebuilds
    // every wanted link anew (the lists keep their room: nothing allocates).
    clearWanted();
    for (auto& node : m_liveEntries) node.value = 0;
    m_dirty = true;
    // Marking the graph dirty is not enough: gatherInputs gets to prepare only when the input
    // format changed or a change is pending.
    m_changePending = 1;
}

void CAudioProcess::releaseWorkers() {
    // Goes over the entries rather than the sequence, because children out of use keep their
    // instances too.
    for (CAudioProcessEntry* entry : m_entries)
        if (entry->instance) entry->instance->releaseWorkers();
}

void CAudioProcess::prepareRate(double rate) {
    for (CAudioProcessEntry* entry : m_entries)
        if (entry->instance) entry->instance->prepareRate(rate);
}

void CAudioProcess::makeDeferredSpares() {
    for (CAudioProcessEntry* entry : m_entries)
        if (entry->instance) entry->instance->makeDeferredSpares();
}

// ---------------------------------------------------------------------------
// Entries

CAudioProcessEntry* CAudioProcess::findEntry(const CString& name) const {
    const CAutoPtr<CAudioProcessEntry>* entry = m_entriesByName.get(name);
    return entry ? entry->get() : nullptr;
}

int32_t CAudioProcess::getUseCount(const CAudioProcessEntry* entry) const {
    // A released child keeps its node with count 0, so an idle child and a missing node read the
    // same.
    const int32_t* count = m_liveEntries.get(liveKey(entry));
    return count ? *count : 0;
}

void CAudioProcess::acquireEntry(CAudioProcessEntry* entry) {
    // realizeLinks acquires both ends of a connection. With a single child A between input and
    // output, A is the destination of one connection and the source of the other, so its count
    // becomes 2 and the container's becomes 1.
    int32_t& count = m_liveEntries.findOrInsert(liveKey(entry))->value;
    if (++count != 1 || !entry) return;
    // An instance used before starts afresh; one whose creation failed is
    // tried again from its second use on. A failed creation leaves the entry without
    // an instance until its use count returns to 0; its connections are not
    // made meanwhile.
    if (entry->instance) {
        if (entry->used) entry->instance->reset();
    } else if (entry->initFailed) {
        // Logged by init already; the next use tries again.
        entry->initFailed = false;
    } else {
        createInstance(entry);
    }
    entry->used = true;
}

void CAudioProcess::releaseEntry(CAudioProcessEntry* entry) {
    LiveMap::Node* node = m_liveEntries.find(liveKey(entry));
    // A release without a matching use is ignored, so a count does not drop below 0.
    if (!node || node->value <= 0) return;
    if (--node->value > 0) return;
    // The node and the instance stay, unlinked, for the next use.
    if (entry && entry->instance) entry->instance->unlinkAll();
}

bool CAudioProcess::isStateInForce(int32_t id) const {
    // An id without a record is not in force, so a child or link that names one is not bypassed by
    // it.
    CAudioProcessBypassState* const* state = m_bypassStatesById.get(id);
    if (!state) return false;
    // In a trial the mask decides and no parameter is read: with a mask of 5 the states at
    // positions 0 and 2 are in force. The bound is checked before the shift, so positions from
    // kTrialStates up read as off.
    if (m_trial) {
        const int32_t i = m_bypassStates.indexOf(*state);
        return i >= 0 && i < kTrialStates && (m_trialStates >> i & 1u) != 0;
    }
    return evaluateBypassState(**state, m_stackIndex);
}

bool CAudioProcess::isBypassed(const CAudioProcessEntry* entry) const {
    return isStateInForce(entry->definition->bypassStateId);
}

// ---------------------------------------------------------------------------
// Wanted connections

void CAudioProcess::want(CAudioProcessEntryInputs& inputs, CAudioProcessEntry* source, int32_t sourcePort,
                         int32_t destinationPort) {
    // A record left from the last wiring is found again here and keeps its previousUseCount, which
    // tells realizeLinks that the link already exists. A new record starts with 0 there and is
    // therefore made.
    for (CAudioProcessEntryInput& in : inputs) {
        if (in.source == source && in.sourcePort == sourcePort && in.destinationPort == destinationPort) {
            ++in.useCount;
            return;
        }
    }
    inputs.add(CAudioProcessEntryInput{source, sourcePort, destinationPort, 1, 0});
}

// Copies a junction's wanted inputs into a consumer's list, descending through junctions that feed
// it, so that links run between real processes. A producer reached along two paths is counted
// twice. With 3 entries, depths 0 to 3 are expanded and depth 4 returns.
void CAudioProcess::expandJunction(const CAudioProcessEntry* junction, CAudioProcessEntryInputs& inputs,
                                   int32_t destinationPort, bool toOutput, int32_t depth) {
    // Junctions feeding each other in a ring stop here.
    if (depth > m_entries.count()) return;
    for (int32_t i = 0; i < junction->inputs.count(); ++i) {
        const CAudioProcessEntryInput in = junction->inputs[i];
        // realizeLinks is not run on a junction's list, so records of earlier wirings remain in it
        // with a count of 0.
        if (in.useCount <= 0) continue;
        if (!in.source) {
            // The container's input is not wired straight to its output, just as buildLinks skips
            // a link from "*" to "*".
            if (!toOutput) want(inputs, nullptr, 0, destinationPort);
        } else if (in.source->junction) {
            expandJunction(in.source, inputs, destinationPort, toOutput, depth + 1);
        } else {
            // The producer is taken from its port 0, whatever source port the junction's record
            // names.
            want(inputs, in.source, 0, destinationPort);
        }
    }
}

// With A, junction J and B in this order, A wants the container's input, J wants A, B gets A
// through J, and the output wants B. A bypassed or out-of-order child is left out, which joins its
// neighbours directly.
void CAudioProcess::buildAutoChain() {
    CPtrList<CAudioProcessEntry>& chain = m_autoChain;
    chain.setCount(0);
    if (chain.capacity() < m_entries.count()) chain.setCapacity(m_entries.count());
    for (CAudioProcessEntry* entry : m_entries)
        if (!entry->definition->isOutOfOrder && !isBypassed(entry)) chain.add(entry);
    const int32_t n = chain.count();
    if (n == 0) return;

    // Junctions come first: the next loop expands their lists, which must be filled by then.
    for (int32_t i = 0; i < n; ++i) {
        CAudioProcessEntry* entry = chain[i];
        if (entry->junction) want(entry->inputs, i == 0 ? nullptr : chain[i - 1], 0, 0);
    }
    for (int32_t i = 0; i < n; ++i) {
        CAudioProcessEntry* entry = chain[i];
        if (entry->junction) continue;
        if (i > 0 && chain[i - 1]->junction)
            expandJunction(chain[i - 1], entry->inputs, 0, false, 0);
        else
            want(entry->inputs, i == 0 ? nullptr : chain[i - 1], 0, 0);
    }
    CAudioProcessEntry* last = chain[n - 1];
    if (last->junction)
        expandJunction(last, m_outputInputs, 0, true, 0);
    else
        want(m_outputInputs, last, 0, 0);
}

void CAudioProcess::buildLinks() {
    auto* def = dynamic_cast<CAudioProcessDef*>(m_definition);
    if (!def) return;
    // The chain and the explicit links add to the same lists; a connection asked for by both is
    // one record with a count of 2.
    if (def->isAutoLinks) buildAutoChain();

    for (const auto& group : def->getLinksByState()) {
        // A group with key -1 applies in each wiring, another one when some link state has the key
        // as its value. A trial takes in each group, because it measures room rather than a real
        // wiring.
        bool active = group.key == -1 || m_trial;
        for (int32_t i = 0; i < m_linkStates.count() && !active; ++i) active = m_linkStates[i]->value == group.key;
        if (!active || !group.value) continue;
        const CAudioProcessDef::LinkList& links = *group.value;

        // The first pass fills the junctions' lists, the second wires the other destinations. A
        // junction can thus be expanded even when the link feeding it stands later in the group.
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (const CAudioProcessLinkDef* link : links) {
                // One bypass state in force is enough to drop the link.
                bool skip = false;
                for (int32_t k = 0; k < link->bypassStateIds.count() && !skip; ++k)
                    skip = isStateInForce(link->bypassStateIds[k]);
                // "*" is the container's input as a source and its output as a destination; both
                // become a null entry.
                const bool fromInput = link->srcName.equals("*");
                const bool toOutput = link->dstName.equals("*");
                CAudioProcessEntry* source = fromInput ? nullptr : findEntry(link->srcName);
                CAudioProcessEntry* destination = toOutput ? nullptr : findEntry(link->dstName);
                if (skip || (fromInput && toOutput)) continue;
                // Unknown names and bypassed children drop the link without an error. Unlike in
                // the automatic chain, the neighbours of a bypassed child are not joined here.
                if (!fromInput && (!source || isBypassed(source))) continue;
                if (!toOutput && (!destination || isBypassed(destination))) continue;

                const bool intoJunction = destination && destination->junction;
                if (pass == 0) {
                    if (intoJunction) want(destination->inputs, source, link->srcPort, link->dstPort);
                    continue;
                }
                if (intoJunction) continue;
                CAudioProcessEntryInputs& inputs = destination ? destination->inputs : m_outputInputs;
                if (source && source->junction)
                    expandJunction(source, inputs, link->dstPort, toOutput, 0);
                else
                    want(inputs, source, link->srcPort, link->dstPort);
            }
        }
    }
}

// Follows the first wanted port-0 input back from each child. In the chain input, A, B the walk
// from B reaches A and then the null source, so B is fed. If A has no wanted port-0 input, the
// lists of both are zeroed. Inputs on other ports do not count as feeding.
void CAudioProcess::pruneUnfed() {
    const int32_t limit = m_entries.count();
    for (CAudioProcessEntry* start : m_entries) {
        const CAudioProcessEntry* at = start;
        bool fed = false;
        // A walk longer than the entry count has come round to an entry again:
        // that entry counts as not fed.
        for (int32_t steps = 0; at && steps < limit; ++steps) {
            const CAudioProcessEntryInput* feed = nullptr;
            for (const CAudioProcessEntryInput& in : at->inputs) {
                if (in.destinationPort == 0 && in.useCount >= 1) {
                    feed = &in;
                    break;
                }
            }
            if (!feed) break;
            if (!feed->source) {
                fed = true;
                break;
            }
            at = feed->source;
        }
        // Zeroing does not alter later walks: one that passes through this child would have ended
        // unfed further on. realizeLinks then tears down what had been made.
        if (!fed)
            for (CAudioProcessEntryInput& in : start->inputs) in.useCount = 0;
    }
}

// ---------------------------------------------------------------------------
// Room for every wiring

void CAudioProcess::clearWanted() {
    // This also forgets which connections are made, so it must run only while the children are
    // unlinked: during the trials of init and after unlinkAll has taken the links down.
    for (CAudioProcessEntry* entry : m_entries) entry->inputs.resize(0);
    m_outputInputs.resize(0);
}

void CAudioProcess::reserveWiring() {
    struct Feed {
        CAudioProcessEntry* source;  // null: the container's input
        CAudioProcessEntry* destination;
        int32_t port;
    };
    CArray<Feed> feeds;
    const int32_t states = m_bypassStates.count() < kTrialStates ? m_bypassStates.count() : kTrialStates;
    m_trial = true;
    // 3 bypass states give 8 trial wirings, the 12 of kTrialStates give 4096.
    for (uint32_t mask = 0; mask < (1u << states); ++mask) {
        m_trialStates = mask;
        clearWanted();
        buildLinks();
        for (CAudioProcessEntry* entry : m_entries) {
            if (entry->junction || !entry->instance) continue;
            // Collects each distinct feed once over the trials. pruneUnfed is not run, so the room
            // also covers connections that a real rebuild would prune.
            for (const CAudioProcessEntryInput& in : entry->inputs) {
                bool known = false;
                for (const Feed& f : feeds)
                    known = known || (f.source == in.source && f.destination == entry && f.port == in.destinationPort);
                if (!known) feeds.add(Feed{in.source, entry, in.destinationPort});
            }
        }
    }
    m_trial = false;
    // Trial records have counts above 0; left in place, they would look to the first rebuild like
    // connections already made.
    clearWanted();

    for (int32_t i = 0; i < feeds.count(); ++i) {
        const Feed& f = feeds[i];
        // The feeds of a port, and those of a source, are summed when the first of them comes up,
        // so each port and each source is reserved for once.
        bool firstOfPort = true;
        bool firstOfSource = true;
        for (int32_t j = 0; j < i; ++j) {
            firstOfPort = firstOfPort && !(feeds[j].destination == f.destination && feeds[j].port == f.port);
            firstOfSource = firstOfSource && feeds[j].source != f.source;
        }
        if (firstOfPort) {
            int32_t links = 0;
            for (const Feed& g : feeds) {
                if (g.destination != f.destination || g.port != f.port) continue;
                // One connection can take several links: a port fed by the container and by a
                // child whose linksPerOutput is 4 gets room for 5.
                links += g.source && g.source->instance ? g.source->instance->linksPerOutput() : 1;
            }
            f.destination->instance->makeInputRoom(f.port, links);
        }
        if (firstOfSource) {
            int32_t outputs = 0;
            for (const Feed& g : feeds) outputs += g.source == f.source ? 1 : 0;
            // The container's input reaches its children through port 0.
            CAudioProcessBase* producer = f.source ? f.source->instance : this;
            if (producer) producer->reserveOutputs(outputs);
        }
    }
    // With the nodes made here, acquireEntry later finds its node and has nothing to insert.
    m_liveEntries.findOrInsert(liveKey(nullptr));
    for (CAudioProcessEntry* entry : m_entries)
        if (!entry->junction) m_liveEntries.findOrInsert(liveKey(entry));
    if (m_sequence.capacity() < m_entries.count()) m_sequence.setCapacity(m_entries.count());
}

// ---------------------------------------------------------------------------
// Rebuild

void CAudioProcess::rebuild() {
    noteAudioWork(CAudioWork::kRebuild);
    // The current counts become the previous ones and counting starts again from 0, so
    // realizeLinks can act on the difference. Pruning must come before realizing, and the sequence
    // last, because it reads the use counts that realizeLinks leaves behind.
    for (const auto& node : m_entriesByName) {
        for (CAudioProcessEntryInput& in : node.value->inputs) {
            in.previousUseCount = in.useCount;
            in.useCount = 0;
        }
    }
    for (CAudioProcessEntryInput& in : m_outputInputs) {
        in.previousUseCount = in.useCount;
        in.useCount = 0;
    }
    buildLinks();
    pruneUnfed();
    // Junctions have no instance to link; their inputs take effect through the lists of their
    // consumers.
    for (const auto& node : m_entriesByName)
        if (!node.value->junction) realizeLinks(node.value.get(), node.value->inputs);
    realizeLinks(nullptr, m_outputInputs);
    buildSequence();
}

// A count going from 2 to 1 leaves the link alone, 1 to 0 tears it down, and 0 to 1 makes it.
void CAudioProcess::realizeLinks(CAudioProcessEntry* destination, CAudioProcessEntryInputs& inputs) {
    // Drop the unwanted records, tearing down those that were made.
    int32_t kept = 0;
    for (int32_t i = 0; i < inputs.count(); ++i) {
        const CAudioProcessEntryInput in = inputs[i];
        if (in.useCount > 0) {
            inputs[kept++] = in;
            continue;
        }
        // Wanted and pruned within the same rebuild, or idle before: nothing was linked and no use
        // was taken, so the record simply goes.
        if (in.previousUseCount <= 0) continue;
        CAudioProcessBase* target = destination ? destination->instance : nullptr;
        if (in.source) {
            if (CAudioProcessBase* producer = in.source->instance) {
                if (!destination)
                    removeOutputProcess(producer);
                else if (target)
                    producer->removeInput(target, in.destinationPort, in.sourcePort);
            }
            // Uses are given back even where an instance is missing, matching the acquires below.
            // The single link goes first, because this release may unlink the whole child.
            releaseEntry(in.source);
        } else if (target) {
            removePortInput(in.sourcePort, target, in.destinationPort);
        }
        releaseEntry(destination);
    }
    inputs.resize(kept);

    // Make the new ones.
    for (int32_t i = 0; i < inputs.count(); ++i) {
        const CAudioProcessEntryInput in = inputs[i];
        if (in.previousUseCount >= 1) continue;
        acquireEntry(destination);
        // Read after acquireEntry, which may just have created the instance. If there is none, the
        // use is counted but no link is made.
        CAudioProcessBase* target = destination ? destination->instance : nullptr;
        if (in.source) {
            acquireEntry(in.source);
            if (CAudioProcessBase* producer = in.source->instance) {
                if (!destination)
                    addOutputProcess(producer);
                else if (target)
                    producer->addInput(target, in.destinationPort, in.sourcePort);
            }
        } else if (target) {
            addPortInput(in.sourcePort, target, in.destinationPort);
        }
    }
}

// Places a live entry once its sources are placed and repeats until a pass places nothing. If the
// map yields B, A, container for a chain A, B, the first pass places A at 0, the second B at 1 and
// the container at 2, and the third ends the loop.
void CAudioProcess::buildSequence() {
    m_sequence.setCount(0);
    for (CAudioProcessEntry* entry : m_entries) entry->sequenceIndex = -1;
    int32_t number = 0;
    int32_t live = 0;
    for (const auto& node : m_liveEntries) {
        if (node.value <= 0) continue;
        ++live;
        // The first live child gets -2, the next -3; a child out of use keeps -1.
        if (CAudioProcessEntry* entry = liveEntry(node.key)) entry->sequenceIndex = -1 - ++number;
    }

    // Unplaced live entries hold -2 and below, placed ones their position.
    auto placed = [](const CAudioProcessEntry* e) { return e->sequenceIndex >= 0; };
    bool containerPlaced = false;
    int32_t placedCount = 0;
    for (bool progress = true; progress;) {
        progress = false;
        for (const auto& node : m_liveEntries) {
            CAudioProcessEntry* entry = liveEntry(node.key);
            if (node.value <= 0 || (entry ? placed(entry) : containerPlaced)) continue;
            const CAudioProcessEntryInputs& inputs = entry ? entry->inputs : m_outputInputs;
            bool ready = true;
            for (int32_t i = 0; i < inputs.count() && ready; ++i) ready = !inputs[i].source || placed(inputs[i].source);
            if (!ready) continue;
            progress = true;
            if (!entry) {
                containerPlaced = true;
            } else {
                // The index also counts the container and children without an instance, so it can
                // run ahead of the position in m_sequence.
                entry->sequenceIndex = placedCount;
                if (entry->instance) m_sequence.add(entry->instance);
            }
            ++placedCount;
        }
    }
    // Entries in a ring do not become ready. They and their dependants stay out of the sequence
    // and the mismatch is logged, while the rest still runs.
    if (placedCount == live) return;
    CString line("process seq err");
    if (!m_name.isEmpty()) {
        line.appendC(" // ");
        line.append(m_name);
    }
    logLine(line.toUtf8().c8());
}

}  // namespace qel
