/*
 * Runs the workers that do the signal processing of a terminal, normally one per input channel,
 * and swaps them without clicks when a smooth parameter changes. init binds the parameters and
 * stocks spare workers. prepare then either refits the workers to a new input format or reacts to
 * parameter changes, directly or through a crossfade from the old worker to a fresh one. process
 * runs the workers in the run list, mixes the pairs that are fading and hands the results to the
 * output links. Workers circulate between the holders and a retired list, which terminals of
 * several stack slots may share, so taking one seldom needs an allocation.
 */
#include "Audio/CAudioProcessTerminal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CLog.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The range test comes before the shift, which would be undefined for a negative bit or for 32 and
// above.
bool maskHasBit(uint32_t mask, int32_t bit) { return bit >= 0 && bit < 32 && ((mask >> bit) & 1u) != 0; }

// The output entries of a worker taken from its input channels.
void outputsFromInputs(CAudioModule* m) {
    // By default a worker has one output per input, with the same channel and group and the
    // latency of the input. This runs before the worker's init, which finds these defaults in
    // place. A null input gives channel 0 and the worker's own group.
    m->outputCount = m->inputCount;
    for (int32_t k = 0; k < m->inputCount; ++k) {
        const CAudioChannelDesc* in = m->inputs[k];
        m->outputs[k] =
            CAudioChannelDesc{in ? in->channel : 0, in ? in->group : m->group, m->inputLatency, 0, nullptr, nullptr};
    }
}

}  // namespace

void regModuleParam(CAudioProcessTerminalBase* owner, int32_t index, const CAudioParamStorage** field) {
    const CAudioParamBindingRecord* b = owner ? owner->findBinding(index) : nullptr;
    // An index without a binding leaves the caller's field as it was and only logs a line, so a
    // worker should start its fields at a defined value.
    if (b) {
        *field = b->storage;
        return;
    }
    const CString name = owner ? owner->getName().toUtf8() : CString();
    char line[1280];
    // The precision caps the name at 1023 characters, which leaves room in the line for the fixed
    // text and the index.
    std::snprintf(line, sizeof(line), "regModuleParam error %i%s%.1023s", static_cast<int>(index),
                  name.isEmpty() ? "" : " // ", name.isEmpty() ? "" : name.c8());
    logLine(line);
}

namespace {
// Static TLS: a new thread's first touch allocates nothing, also in a loaded module.
[[gnu::tls_model("initial-exec")]] thread_local CAudioWorkerReserves* t_reserves = nullptr;
}  // namespace

CAudioWorkerReserve* CAudioWorkerReserves::find(const CString& name, int32_t stackIndex) {
    // Name and stack index together form the key. A missing reserve is created and owned by the
    // list, so the result is not null and its pointer stays good as long as the list.
    for (CAudioWorkerReserve* r : m_reserves)
        if (r->stackIndex == stackIndex && r->name == name) return r;
    auto* r = poolNew<CAudioWorkerReserve>();
    r->name = name;
    r->stackIndex = stackIndex;
    m_reserves.add(r);
    return r;
}

CAudioWorkerReserves* CAudioWorkerReserves::current() { return t_reserves; }

// The earlier value is saved before it is replaced, so nested scopes hand back the outer reserve
// as they end.
CAudioWorkerReserveScope::CAudioWorkerReserveScope(CAudioWorkerReserves* reserves) : m_previous(t_reserves) {
    t_reserves = reserves;
}

CAudioWorkerReserveScope::~CAudioWorkerReserveScope() { t_reserves = m_previous; }

CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
    // The watch is ended before the members its callback may use are torn down.
    m_watchListener.listen(nullptr, nullptr);
    // The listeners point into the binding records.
    releaseParamBindings();
    m_bindings.clear();
    m_fading.clear();
    m_runList.clear();
    // A shared reserve is the stack's.
    m_ownRetired.clear();
    m_holders.clear();
    m_spareHolders.clear();
}

CErrorTrace* CAudioProcessTerminalBase::init() {
    // Without parameters this stays -1, and newModule then sizes its flag list to zero.
    m_maxParamIndex = -1;
    m_bindings.clear();
    if (m_definition) {
        const CIntMap<CAudioParamAllocDef*>& allocs = m_definition->getParamAllocs();
        // The listeners keep pointers into the records: no growth after this.
        m_bindings.reserve(allocs.count());
        for (const auto& node : allocs) {
            const CAudioParamAllocDef* ref = node.value;
            if (!ref) continue;
            // The record is added first and bound afterwards, because the listener needs the
            // address of the stored record's fields and not of a temporary.
            CAudioParamBindingRecord& r = m_bindings.add(
                CAudioParamBindingRecord{ref->index, 0u, ref->isSmoothUpdate, ref->useAllGroups, nullptr});
            bindParamRef(ref, &r.storage, &r.changeMask);
            if (ref->index > m_maxParamIndex) m_maxParamIndex = ref->index;
        }
    }
    m_runList.setCount(0);
    m_runList.add(nullptr);
    m_runCount = 0;
    m_runListChanged = false;
    const double xfade = m_definition ? m_definition->getAttrDouble("xfade-length") : 0.0;
    m_xfadeLength = xfade > kMinXfadeLength ? xfade : kMinXfadeLength;
    // The reserve is looked up only after the bindings are complete, since findReserve compares
    // their storages with those the reserve was made for.
    CAudioWorkerReserve* reserve = findReserve();
    m_retired = reserve ? &reserve->modules : &m_ownRetired;
    makeSpareModules();
    // The own spares, or a shared reserve that this terminal is the first of.
    bool fills = !reserve;
    if (reserve && !reserve->made) {
        reserve->made = true;
        // The storages are noted for later terminals, which may share these workers only if they
        // are bound to the same ones.
        reserve->storages.reserve(m_bindings.count());
        for (const CAudioParamBindingRecord& b : m_bindings) reserve->storages.add(b.storage);
        fills = true;
    }
    // Only the terminal that has to fill a list can have deferred spares; one that joins a filled
    // reserve has nothing left to make.
    m_sparesDeferred = fills && m_env && m_env->deferSpares;
    if (fills && !m_sparesDeferred) fillSpares();
    return nullptr;
}

int32_t CAudioProcessTerminalBase::workerLimit() const {
    // A whole-input terminal and a stack level have one worker (a stack
    // level of a channel stack serves one channel); others one per channel.
    const bool single =
        m_definition && (m_definition->isTerminalWhole || (m_isStackMember && m_definition->isChannelStack));
    return single ? 1 : CAudioProcessPort::kMaxSlots;
}

void CAudioProcessTerminalBase::fillSpares() {
    // A shared reserve is topped up to a fixed count, however many terminals draw on it.
    if (sharesWorkers()) {
        while (m_retired->count() < CAudioWorkerReserve::kWorkers) m_retired->add(newModule());
        return;
    }
    // Each worker may have one more fading out; those in service already
    // (a main-thread run before the host's start) count, so that every one
    // fits the retired list when it retires.
    int32_t made = m_retired->count();
    for (const CAudioModuleHolder* h : m_holders) made += (h->current ? 1 : 0) + (h->previous ? 1 : 0);
    // Two workers per place cover a running one and one that is fading out. A whole-input terminal
    // with one worker in service and none retired therefore makes one more.
    for (; made < 2 * workerLimit(); ++made) m_retired->add(newModule());
}

void CAudioProcessTerminalBase::makeDeferredSpares() {
    if (!m_sparesDeferred) return;
    m_sparesDeferred = false;
    fillSpares();
}

void CAudioProcessTerminalBase::makeSpareModules() {
    // All lists get their final capacity here, before the first block, from the largest number of
    // workers this terminal can have.
    const int32_t workers = workerLimit();
    // Lists at their largest, so that the audio thread never grows them.
    m_holders.setCapacity(workers);
    // Each place can list its current and its previous worker, and one entry is for the closing
    // null: a limit of 1 needs 3.
    m_runList.setCapacity(2 * workers + 1);
    m_fading.setCapacity(workers);
    m_spareHolders.setCapacity(workers);
    while (m_holders.count() + m_spareHolders.count() < workers) m_spareHolders.add(poolNew<CAudioModuleHolder>());
    if (sharesWorkers()) {
        // Room for every worker of the depth coming back, also those made
        // beyond the reserve.
        if (m_retired->capacity() < 2 * CAudioWorkerReserve::kWorkers)
            m_retired->setCapacity(2 * CAudioWorkerReserve::kWorkers);
        return;
    }
    m_retired->setCapacity(2 * workers);
}

CAudioWorkerReserve* CAudioProcessTerminalBase::findReserve() {
    CAudioWorkerReserves* reserves = CAudioWorkerReserves::current();
    // Terminals with a single worker do not share, and neither do those created outside a reserve
    // scope.
    if (!reserves || !m_definition || m_definition->isTerminalWhole ||
        (m_isStackMember && m_definition->isChannelStack))
        return nullptr;
    CAudioWorkerReserve* reserve = reserves->find(m_name, m_stackIndex);
    // The first terminal to ask takes the reserve as it is; init then fills it and notes its
    // storages.
    if (!reserve->made) return reserve;
    if (reserve->storages.count() != m_bindings.count()) return nullptr;
    // Workers in the reserve were bound to the first terminal's storages. If one differs, a
    // borrowed worker would read the wrong parameter, so null is returned and the terminal uses
    // its own list.
    for (int32_t i = 0; i < m_bindings.count(); ++i)
        if (reserve->storages[i] != m_bindings[i].storage) return nullptr;
    return reserve;
}

void CAudioProcessTerminalBase::releaseWorkers() {
    // Pending timed flags point into the holders, so they go before dropHolder rebuilds those in
    // place.
    dropTimedFlags();
    endAllCrossfades();
    while (m_holders.count() > 0) {
        CAudioModuleHolder* h = m_holders[m_holders.count() - 1];
        retire(h->current);
        // The worker now belongs to the retired list; clearing the pointer leaves the holder with
        // no claim on it when dropHolder destroys it.
        h->current = nullptr;
        dropHolder(m_holders.count() - 1);
    }
    // The output list and the run list point to workers that are now retired, and may soon serve
    // another terminal, so both are emptied at once.
    m_outputListCount = 0;
    rebuildRunList();
    m_runListChanged = false;
    m_workerCount.store(0, std::memory_order_relaxed);
    // With no workers left, the next prepare must fit them again even if the input format has not
    // changed.
    m_refitPending = true;
    m_changePending = 1;
}

CAudioParam* CAudioProcessTerminalBase::findBoundParam(int32_t index) const {
    const CAudioParamAllocDef* ref = m_definition ? m_definition->findParamAlloc(index) : nullptr;
    if (!ref || !m_collector) return nullptr;
    // The full name is the terminal's name, a dot and the parameter's name, as in "eq.gain" for a
    // terminal "eq" with a parameter "gain".
    CString name = m_name;
    name.appendChar('.');
    name.append(ref->paramName);
    return m_collector->findParamRemapped(name);
}

void CAudioProcessTerminalBase::watchParam(int32_t index) {
    if (CAudioParam* param = findBoundParam(index)) {
        m_watchedParam = param;
        m_watchListener.listen(m_collector, m_watchedParam);
    }
    // Called even when no parameter was found, so that the state derived from it is set up from
    // the start.
    onWatchedParamChange();
}

double CAudioProcessTerminalBase::watchedValue(double fallback) const {
    if (!m_watchedParam) return fallback;
    // The lock is held while the storage is checked and read. Only the first value of group 0 is
    // used; an empty or invalid storage gives the fallback.
    CAudioParamLock lock(m_watchedParam, nullptr);
    const CAudioParamStorage& s = m_watchedParam->getStorage();
    if (s.isValid() && s.getElementSize() >= 1 && s.getGroupCount() > 0 && s.getElementCount(0) > 0)
        return s.getValue(0, 0, 0);
    return fallback;
}

const CAudioParamBindingRecord* CAudioProcessTerminalBase::findBinding(int32_t index) const {
    // The pointer returned leads into m_bindings and is good until init fills that list again.
    for (const CAudioParamBindingRecord& b : m_bindings)
        if (b.index == index) return &b;
    return nullptr;
}

void CAudioProcessTerminalBase::findInputChannels(CAudioChannelDesc** result, CAudioChannelDesc* const* wanted,
                                                  int32_t count, int32_t portId) const {
    CAudioProcessPort* port = findPort(portId);
    for (int32_t i = 0; i < count; ++i) {
        result[i] = nullptr;
        const CAudioChannelDesc* w = wanted[i];
        if (!port || !w) continue;
        CAudioChannelDesc* sameGroup = nullptr;
        for (int32_t s = 0; s < port->slotCount; ++s) {
            CAudioChannelDesc* slot = &port->slots[s];
            if (slot->group != w->group) continue;
            if (slot->channel == w->channel) {
                result[i] = slot;
                break;
            }
            // Remembers a channel of the right group in case the exact one is missing; with
            // several, the last one looked at stays.
            sameGroup = slot;
        }
        // Only a request for one channel accepts another of its group. If channel 1 is wanted and
        // the port has only channel 0 of that group, a single request gets channel 0, while in a
        // request for two that place stays null.
        if (!result[i] && count == 1) result[i] = sameGroup;
    }
}

// ---------------------------------------------------------------------------
// Workers

CAudioModule* CAudioProcessTerminalBase::acquireModule() {
    const int32_t n = m_retired->count();
    // New workers are made only when the list is empty. Otherwise the one retired last is taken,
    // which needs no allocation.
    if (n == 0) return newModule();
    CAudioModule* m = (*m_retired)[n - 1];
    m_retired->setCount(n - 1);
    if (m->owner != this) {
        // From a level of another group slot: the same storages and depth.
        m->owner = this;
        m->env = m_env;
        m->bufferPool = m_sampleBufferPool;
        m->element = m_stackIndex;
    }
    return m;
}

CAudioModuleHolder* CAudioProcessTerminalBase::takeHolder() {
    const int32_t n = m_spareHolders.count();
    if (n == 0) return poolNew<CAudioModuleHolder>();
    CAudioModuleHolder* h = m_spareHolders[n - 1];
    m_spareHolders.setCount(n - 1);
    return h;
}

void CAudioProcessTerminalBase::dropHolder(int32_t index) {
    CAudioModuleHolder* h = m_holders[index];
    // Removal through CPtrArray leaves the holder itself alive, as it is rebuilt in place and kept
    // as a spare.
    static_cast<CPtrArray&>(m_holders).removeAt(index);
    // As a new one; the pool block stays with the terminal.
    h->~CAudioModuleHolder();
    new (h) CAudioModuleHolder();
    m_spareHolders.add(h);
}

CAudioModule* CAudioProcessTerminalBase::newModule() {
    CAudioModule* m = createModule();
    if (m_definition && m_definition->isTerminalWhole) m->reserveAllChannels();
    // The owner must be set before bindParams, because regModuleParam looks up the bindings
    // through it.
    m->owner = this;
    m->env = m_env;
    m->bufferPool = m_sampleBufferPool;
    m->element = m_stackIndex;
    // Flags are addressed by parameter index, so indices 0 and 5 need six entries. Those no
    // parameter of the worker claims stay null, and setParamFlags passes over them.
    const int32_t n = m_maxParamIndex + 1;
    m->paramChanged.setCapacity(n > 0 ? n : 1);
    m->paramChanged.setCount(n);
    for (int32_t i = 0; i < n; ++i) m->setParamFlag(i, nullptr);
    m->bindParams();
    return m;
}

void CAudioProcessTerminalBase::retire(CAudioModule* module) {
    if (!module) return;
    // Blocks still held by the outputs go back to the pool now, because the worker may wait in the
    // list for a long time.
    for (int32_t k = 0; k < module->outputCount; ++k) {
        if (module->outputs[k].buffer) refBlockRelease(module->outputs[k].buffer);
        module->outputs[k].buffer = nullptr;
    }
    // Flags are cleared so that the next user of this worker does not inherit changes meant for
    // the last one.
    setParamFlags(module, false);
    module->prepareNeeded = false;
    module->paramsChanged = false;
    m_retired->add(module);
}

void CAudioProcessTerminalBase::setParamFlags(CAudioModule* module, bool value) {
    // The flags live in the worker and are reached by pointer. An index beyond the worker's list,
    // or one without a flag, is skipped.
    for (const CAudioParamBindingRecord& b : m_bindings) {
        if (b.index < module->paramChanged.count() && module->paramChanged[b.index])
            *module->paramChanged[b.index] = value;
    }
}

void CAudioProcessTerminalBase::prepareAll(CAudioModule* module) {
    // With every flag raised the worker works out all its settings and not just the changed ones,
    // as a new or recycled worker needs.
    setParamFlags(module, true);
    module->prepareNeeded = true;
    module->paramsChanged = true;
    module->prepare();
    setParamFlags(module, false);
    module->prepareNeeded = false;
    module->paramsChanged = false;
}

void CAudioProcessTerminalBase::fitModules() {
    CAudioProcessPort* port = getPort(0);
    // New holders are collected so that their init can wait until inputs, rate and latency are in
    // place.
    CAudioModuleHolder* created[CAudioProcessPort::kMaxSlots];
    int32_t createdCount = 0;

    // One worker takes the whole port. Its channel is -1 as it stands for no single one, and the
    // inputs are cut to what it has room for.
    if (m_definition && m_definition->isTerminalWhole) {
        if (m_holders.count() == 0) {
            CAudioModuleHolder* h = takeHolder();
            h->current = acquireModule();
            h->current->group = m_groupIndex;
            h->current->channel = -1;
            m_holders.add(h);
            created[createdCount++] = h;
            m_runListChanged = true;
        }
        for (CAudioModuleHolder* h : m_holders) {
            CAudioModule* m = h->current;
            m->inputCount = port->slotCount < m->channelCapacity() ? port->slotCount : m->channelCapacity();
            for (int32_t k = 0; k < m->inputCount; ++k) m->inputs[k] = &port->slots[k];
        }
    } else {
        int32_t position[CAudioProcessPort::kMaxSlots];
        int32_t groupOf[CAudioProcessPort::kMaxSlots];
        // Maps each channel to its slot at the port, -1 meaning absent. If a channel occurs twice
        // the later slot wins.
        for (int32_t c = 0; c < CAudioProcessPort::kMaxSlots; ++c) position[c] = -1;
        for (int32_t s = 0; s < port->slotCount; ++s) {
            const int32_t c = port->slots[s].channel;
            if (c < 0 || c >= CAudioProcessPort::kMaxSlots) continue;
            position[c] = s;
            groupOf[c] = port->slots[s].group;
        }
        bool served[CAudioProcessPort::kMaxSlots] = {};
        // Workers stay with their channel and keep their state across a format change. From
        // channels 0, 1 to 1, 2, the worker of 0 is retired, that of 1 stays, and channel 2 takes
        // one from the retired list, usually the one just put there.
        for (int32_t i = 0; i < m_holders.count();) {
            CAudioModuleHolder* h = m_holders[i];
            const int32_t c = h->current->channel;
            if (c < 0 || c >= CAudioProcessPort::kMaxSlots || position[c] < 0 || served[c]) {
                retire(h->previous);
                h->previous = nullptr;
                retire(h->current);
                h->current = nullptr;
                dropHolder(i);
                m_runListChanged = true;
                // The index is not advanced, because dropHolder moved the next holder into this
                // place.
                continue;
            }
            served[c] = true;
            // A channel may have moved to another group; the worker stays, but from now on follows
            // that group's parameter values.
            h->current->group = groupOf[c];
            ++i;
        }
        for (int32_t c = 0; c < CAudioProcessPort::kMaxSlots; ++c) {
            if (position[c] < 0 || served[c]) continue;
            CAudioModuleHolder* h = takeHolder();
            h->current = acquireModule();
            h->current->group = groupOf[c];
            h->current->channel = c;
            m_holders.add(h);
            created[createdCount++] = h;
            m_runListChanged = true;
        }
        for (CAudioModuleHolder* h : m_holders) {
            CAudioModule* m = h->current;
            m->inputCount = 1;
            // Every holder left serves a channel that is present, so position is not -1 here.
            m->inputs[0] = &port->slots[position[m->channel]];
        }
    }

    for (CAudioModuleHolder* h : m_holders) {
        CAudioModule* m = h->current;
        m->sampleRate = m_inputSampleRate;
        m->inputLatency = m_latency;
        outputsFromInputs(m);
    }
    // Only new workers are initialised; doing it to the others would cost them their running
    // state.
    for (int32_t i = 0; i < createdCount; ++i) created[i]->current->init();
    // Relaxed order is enough for a reader that wants only the number, as no other data is
    // published with it.
    m_workerCount.store(m_holders.count(), std::memory_order_relaxed);
}

bool CAudioProcessTerminalBase::startCrossfade(CAudioModuleHolder* h) {
    // On a restart the worker that has faded out is retired first, and the one it faded to becomes
    // the new previous one.
    if (h->previous) {
        retire(h->previous);
        h->previous = nullptr;
    }
    CAudioModule* old = h->current;
    // The old worker plays on with the settings it has. A raised flag would have it prepared for
    // the new values and spoil the fade.
    setParamFlags(old, false);
    old->paramsChanged = false;
    old->prepareNeeded = false;
    h->previous = old;
    CAudioModule* fresh = acquireModule();
    h->current = fresh;
    m_outputListChanged = true;
    m_runListChanged = true;

    fresh->group = old->group;
    fresh->channel = old->channel;
    fresh->sampleRate = old->sampleRate;
    fresh->inputLatency = old->inputLatency;
    fresh->inputCount = old->inputCount;
    // The new worker reads the same input slots, so both process the same signal during the fade.
    for (int32_t k = 0; k < old->inputCount; ++k) fresh->inputs[k] = old->inputs[k];
    outputsFromInputs(fresh);
    fresh->init();
    prepareAll(fresh);

    // Mixing pairs outputs by position, so it makes sense only if count, channels and groups
    // agree.
    bool same = fresh->outputCount == old->outputCount;
    for (int32_t k = 0; same && k < fresh->outputCount; ++k)
        same = fresh->outputs[k].channel == old->outputs[k].channel && fresh->outputs[k].group == old->outputs[k].group;
    // With different outputs the new worker takes over at once. False tells the caller not to put
    // this holder in m_fading, or to take it out.
    if (!same) {
        retire(h->previous);
        h->previous = nullptr;
        h->isFading = false;
        // The outputs are no longer those announced.
        m_outputFormatChanged = true;
        return false;
    }

    const int32_t n = m_fadeLength;
    h->isFading = true;
    h->fadeDone = false;
    h->restartPending = false;
    h->oscillators.resize(fresh->outputCount);
    // Start values for a cosine made without calling cos per sample: a is the present value, b the
    // one before, and k * a - b the next, giving 0.5 * cos(pi * j / n). For n = 4 a runs 0.5,
    // 0.354, 0, -0.354, so the old worker's gain a + 0.5 runs 1, 0.854, 0.5, 0.146.
    const CAudioFadeOscillator osc =
        n > 0 ? CAudioFadeOscillator{0.5, 0.5 * std::sin(kPi / 2 - kPi / n), 2 * std::cos(kPi / n)}
              : CAudioFadeOscillator{0.5, 0.5, 0.0};
    for (int32_t k = 0; k < fresh->outputCount; ++k) h->oscillators[k] = osc;
    int32_t largest = 0;
    for (int32_t k = 0; k < fresh->outputCount; ++k) {
        if (fresh->outputs[k].latency > largest) largest = fresh->outputs[k].latency;
        // A new latency has to be announced to the consumers even though the channels are the
        // same.
        if (fresh->outputs[k].latency != old->outputs[k].latency) m_outputFormatChanged = true;
    }
    // The new worker's output is late by its own latency, so the old one plays alone until then.
    // With 100 at the input and 164 at the output, the fade starts 64 samples later.
    h->delayLeft = largest > m_latency ? largest - m_latency : 0;
    h->fadeLeft = n;
    const double rate = m_inputSampleRate > 0.0 ? m_inputSampleRate : 1.0;
    // The time is in seconds: 64 samples of delay and 480 of fade at 48000 Hz give about 0.0113 s.
    // Once the flag is up, prepare ends the fade.
    addTimedFlag((h->delayLeft + n) / rate, &h->fadeDone);
    return true;
}

void CAudioProcessTerminalBase::endCrossfade(CAudioModuleHolder* h) {
    // The holder is not taken out of m_fading here; that is left to the caller, who may be walking
    // the list.
    h->isFading = false;
    h->restartPending = false;
    h->oscillators.resize(0);
    retire(h->previous);
    h->previous = nullptr;
    m_runListChanged = true;
}

void CAudioProcessTerminalBase::endAllCrossfades() {
    for (CAudioModuleHolder* h : m_fading) endCrossfade(h);
    m_fading.setCount(0);
}

void CAudioProcessTerminalBase::dropTimedFlags() {
    // The entries move to the free list for reuse, and none of them can raise fadeDone in a holder
    // that has since been given a new task.
    while (m_timedFlags) {
        CAudioTimedFlag* t = m_timedFlags;
        m_timedFlags = t->next;
        t->next = m_freeTimedFlags;
        m_freeTimedFlags = t;
    }
    m_timedFlagsTail = nullptr;
}

// ---------------------------------------------------------------------------
// Preparation

void CAudioProcessTerminalBase::prepare() {
    if (m_reconfigured || m_refitPending) {
        noteAudioWork(CAudioWork::kRebuild);
        m_refitPending = false;
        // Fades end before the fitting, so that each holder has just one worker when channels are
        // matched.
        endAllCrossfades();
        fitModules();
        m_outputFormatChanged = true;
        dropTimedFlags();
        // The length is turned into samples for the new rate: 0.01 s at 48000 Hz gives 480.
        m_fadeLength = static_cast<int32_t>(roundHalfAway(m_inputSampleRate * m_xfadeLength));
        // Workers that stayed are prepared as well, since rate, latency or group may have changed
        // for them.
        for (CAudioModuleHolder* h : m_holders) prepareAll(h->current);
    } else {
        bool changed = false;
        bool crossfade = m_definition && m_definition->isSmoothUpdate;
        for (const CAudioParamBindingRecord& b : m_bindings) {
            if (b.changeMask == 0) continue;
            changed = true;
            // One changed smooth parameter is enough to turn the whole update into a crossfade for
            // the workers it touches, including changes to parameters that are not smooth.
            if (b.smooth) crossfade = true;
            const bool holdsValues = b.storage && b.storage->getGroupCount() > 0;
            for (CAudioModuleHolder* h : m_holders) {
                CAudioModule* m = h->current;
                bool affected = b.allGroups;
                if (!affected) {
                    // A parameter with a single group, or without values, reports its change in
                    // bit 0; otherwise the bit is the worker's group.
                    const int32_t bit = holdsValues ? (b.storage->isSingleGroup() ? 0 : m->group) : 0;
                    affected = maskHasBit(b.changeMask, bit);
                }
                if (!affected) continue;
                if (b.index < m->paramChanged.count() && m->paramChanged[b.index]) *m->paramChanged[b.index] = true;
                m->paramsChanged = true;
            }
        }
        if (changed) {
            for (CAudioModuleHolder* h : m_holders) {
                CAudioModule* m = h->current;
                if (!m->paramsChanged) continue;
                if (!crossfade) {
                    m->prepare();
                    m->prepareNeeded = false;
                    m->paramsChanged = false;
                } else if (!h->isFading) {
                    if (startCrossfade(h)) m_fading.add(h);
                } else {
                    // A change in the middle of a fade waits for its end. However many arrive,
                    // they lead to one restart, and because startCrossfade prepares its new worker
                    // in full, it picks up the latest values.
                    h->restartPending = true;
                    m->paramsChanged = false;
                }
            }
            // Flags are lowered only after all workers have been handled; left up, they would mark
            // the same change again at the next update.
            for (CAudioModuleHolder* h : m_holders) setParamFlags(h->current, false);
        }
    }

    for (int32_t i = 0; i < m_fading.count();) {
        CAudioModuleHolder* h = m_fading[i];
        if (!h->fadeDone) {
            ++i;
        } else if (!h->restartPending) {
            endCrossfade(h);
            m_fading.removeAt(i);
        } else if (startCrossfade(h)) {
            // The holder keeps its place in the list for the second fade. In the two branches that
            // remove it the index stays, as the next entry moves up.
            ++i;
        } else {
            m_fading.removeAt(i);
        }
    }

    if (m_outputFormatChanged) {
        m_outputFormatChanged = false;
        // describeOutputs rebuilds the output list itself, so a pending rebuild is settled by it.
        m_outputListChanged = false;
        describeOutputs();
    }
    if (m_outputListChanged) {
        m_outputListChanged = false;
        rebuildOutputList();
    }
    // The run list comes last, because both the changes and the ended fades above can alter which
    // workers run.
    if (m_runListChanged) {
        m_runListChanged = false;
        rebuildRunList();
    }
}

void CAudioProcessTerminalBase::describeOutputs() {
    setOutputSampleRate(m_inputSampleRate);
    clearOutputFormat();
    for (CAudioModuleHolder* h : m_holders) {
        const CAudioModule* m = h->current;
        for (int32_t k = 0; k < m->outputCount; ++k)
            addOutputFormatEntry(m->outputs[k].channel, m->outputs[k].group, m->outputs[k].latency);
    }
    rebuildOutputList();
    // The links are updated last, when rate, channels and latencies are complete.
    updateOutputLinks();
}

void CAudioProcessTerminalBase::rebuildOutputList() {
    m_outputListCount = 0;
    for (CAudioModuleHolder* h : m_holders) {
        CAudioModule* m = h->current;
        // Only current workers are listed, because mixCrossfade leaves its result in their
        // outputs. Entries beyond the list's size are left out, and publishOutputs drops their
        // blocks.
        for (int32_t k = 0; k < m->outputCount && m_outputListCount < kMaxOutputList; ++k)
            m_outputList[m_outputListCount++] = &m->outputs[k];
    }
}

void CAudioProcessTerminalBase::rebuildRunList() {
    m_runList.setCount(0);
    for (CAudioModuleHolder* h : m_holders) {
        m_runList.add(h->current);
        // A worker that is fading out runs next to its successor until the fade ends, since the
        // mix needs both signals.
        if (h->isFading && h->previous) m_runList.add(h->previous);
    }
    m_runCount = m_runList.count();
    m_runList.add(nullptr);
}

// ---------------------------------------------------------------------------
// One block

void CAudioProcessTerminalBase::refreshSlotBlocks() {
    for (CAudioProcessPort* port : m_ports) {
        for (int32_t s = 0; s < port->slotCount; ++s) {
            CAudioChannelDesc* source = port->slotSource[s];
            // Workers read the port's slots directly, so a slot fed from elsewhere gets that
            // source's block for this run. Only the pointer is copied, without a reference of its
            // own.
            if (source != &port->slots[s]) port->slots[s].buffer = source ? source->buffer : nullptr;
        }
    }
}

void CAudioProcessTerminalBase::process() {
    gatherInputs();
    refreshSlotBlocks();
    if (m_runCount > 0) {
        // Workers fading out are in the list too and need the same length, as the mix reads both
        // blocks sample by sample.
        for (CAudioModule* const* m = m_runList.begin(); *m; ++m) (*m)->blockLength = m_blockLength;
        runModules(m_runList.begin());
        // Mixing has to wait until all workers have run, and publishing until the mix has replaced
        // the current outputs.
        for (CAudioModuleHolder* h : m_fading) mixCrossfade(h);
        publishOutputs();
    }
    // The input blocks are released last, because the workers read them during the run.
    releaseBlockBuffers();
}

void CAudioProcessTerminalBase::runModules(CAudioModule* const* list) {
    for (; *list; ++list) (*list)->process();
}

void CAudioProcessTerminalBase::mixCrossfade(CAudioModuleHolder* h) {
    CAudioModule* p = h->previous;
    CAudioModule* c = h->current;
    if (!h->isFading || !p) return;
    const int32_t n = m_blockLength;
    const int32_t channels = c->outputCount < p->outputCount ? c->outputCount : p->outputCount;
    double* mixed[CAudioModule::kMaxOutputs];
    for (int32_t k = 0; k < channels; ++k) {
        // The size is in bytes, eight for each double.
        mixed[k] = static_cast<double*>(sampleBufferAcquire(m_sampleBufferPool, static_cast<uint32_t>(n) * 8u));
        if (!mixed[k]) {
            // If a buffer cannot be had, those already taken go back, and the current worker's
            // output is published unmixed for this block.
            for (int32_t j = 0; j < k; ++j) refBlockRelease(mixed[j]);
            return;
        }
    }
    int32_t pos = 0;
    // A block is cut into up to three parts: old worker alone, fade, new worker alone. With 64
    // samples of delay, a fade of 480 and a block of 512, the first 64 are copied, 448 are faded
    // and 32 are left for the next block.
    while (pos < n) {
        const int32_t left = n - pos;
        if (h->delayLeft > 0) {
            const int32_t m = h->delayLeft < left ? h->delayLeft : left;
            h->delayLeft -= m;
            for (int32_t k = 0; k < channels; ++k) {
                // An output without a block counts as silence, here and in the other two parts.
                const double* from = p->outputs[k].buffer;
                if (from)
                    std::memcpy(mixed[k] + pos, from + pos, sizeof(double) * static_cast<size_t>(m));
                else
                    std::memset(mixed[k] + pos, 0, sizeof(double) * static_cast<size_t>(m));
            }
            pos += m;
        } else if (h->fadeLeft > 0) {
            const int32_t m = h->fadeLeft < left ? h->fadeLeft : left;
            h->fadeLeft -= m;
            for (int32_t k = 0; k < channels; ++k) {
                CAudioFadeOscillator& o = h->oscillators[k];
                const double* from = p->outputs[k].buffer;
                const double* to = c->outputs[k].buffer;
                double* out = mixed[k] + pos;
                double a = o.a;
                double b = o.b;
                for (int32_t j = 0; j < m; ++j) {
                    const double x = from ? from[pos + j] : 0.0;
                    const double y = to ? to[pos + j] : 0.0;
                    // The two gains always add up to 1, so a signal that both workers render alike
                    // passes at constant level.
                    out[j] = (a + 0.5) * x + (0.5 - a) * y;
                    const double next = o.k * a - b;
                    b = a;
                    a = next;
                }
                // The oscillator's state is stored back, so the curve goes on smoothly in the next
                // block.
                o.a = a;
                o.b = b;
            }
            pos += m;
        } else {
            // The fade can run out before prepare sees fadeDone; until then the new worker's
            // signal is copied unchanged.
            for (int32_t k = 0; k < channels; ++k) {
                const double* to = c->outputs[k].buffer;
                if (to)
                    std::memcpy(mixed[k] + pos, to + pos, sizeof(double) * static_cast<size_t>(left));
                else
                    std::memset(mixed[k] + pos, 0, sizeof(double) * static_cast<size_t>(left));
            }
            pos = n;
        }
    }
    // The mix takes the place of the current worker's blocks, where publishOutputs finds it.
    // Clearing the previous worker's pointers keeps retire from releasing them again.
    for (int32_t k = 0; k < channels; ++k) {
        if (c->outputs[k].buffer) refBlockRelease(c->outputs[k].buffer);
        if (p->outputs[k].buffer) refBlockRelease(p->outputs[k].buffer);
        p->outputs[k].buffer = nullptr;
        c->outputs[k].buffer = mixed[k];
    }
    // Outputs the current worker has beyond the old one's are not mixed.
    for (int32_t k = channels; k < p->outputCount; ++k) {
        if (p->outputs[k].buffer) refBlockRelease(p->outputs[k].buffer);
        p->outputs[k].buffer = nullptr;
    }
}

void CAudioProcessTerminalBase::publishOutputs() {
    CAudioProcessLink* links[kMaxOutputs];
    int32_t linkCount = 0;
    for (int32_t i = 0; i < m_outputs.count() && i < kMaxOutputs; ++i)
        if (m_outputLinks[i]) links[linkCount++] = m_outputLinks[i];
    for (int32_t i = 0; i < m_outputListCount; ++i) {
        CAudioChannelDesc* out = m_outputList[i];
        double* block = out->buffer;
        // The block is taken from the worker first, so the final loop over all outputs does not
        // release it a second time.
        out->buffer = nullptr;
        if (!block) continue;
        if (linkCount == 0) {
            refBlockRelease(block);
            continue;
        }
        // The worker's own reference serves the first link, and each further link needs one more:
        // three links take two retains.
        for (int32_t l = 1; l < linkCount; ++l) refBlockRetain(block);
        for (int32_t l = 0; l < linkCount; ++l) {
            CAudioChannelDesc* entry = links[l]->findEntry(out->channel);
            if (entry)
                entry->buffer = block;
            else
                refBlockRelease(block);
        }
    }
    // The length is set even on links that got no block, so their readers know how long the
    // silence is.
    for (int32_t l = 0; l < linkCount; ++l) links[l]->blockLength = m_blockLength;
    // Outputs past the list (more than kMaxOutputList in all) are dropped.
    for (CAudioModuleHolder* h : m_holders) {
        CAudioModule* m = h->current;
        for (int32_t k = 0; k < m->outputCount; ++k) {
            if (m->outputs[k].buffer) refBlockRelease(m->outputs[k].buffer);
            m->outputs[k].buffer = nullptr;
        }
    }
}

void CAudioProcessTerminalBase::reset() {
    CAudioProcessBase::reset();
    // Timed flags go first, so that none fires for a fade that is ended below.
    dropTimedFlags();
    for (CAudioModuleHolder* h : m_holders) h->current->reset();
    // Fades are cut short and the old workers retired; only the current ones, just reset, carry
    // on.
    endAllCrossfades();
    // The run list still names the retired workers, so it is rebuilt now and not left for the next
    // prepare.
    if (m_runListChanged) {
        m_runListChanged = false;
        rebuildRunList();
    }
}

}  // namespace qel
