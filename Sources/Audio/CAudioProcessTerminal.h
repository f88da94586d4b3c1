// A terminal process: a leaf of the graph that runs one worker (CAudioModule)
// per channel of its input port 0, or one for all channels ("is-terminal-whole"),
// publishes the workers' outputs to its output links, tells the workers which
// bound parameters changed, and replaces a worker by a fresh instance with a
// raised-cosine crossfade when a change cannot be applied smoothly.
// Threads: init runs where the graph is built; prepare (through gatherInputs),
// process and reset on the audio thread. Workers leaving service go to the
// retired list and are reused last in, first out; they are destroyed only
// with the process, or with the stack whose reserve holds them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Filters/CFilterKernels.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;
class CAudioParamStorage;
struct CAudioVizSlot;

// Gain oscillator of one faded channel: a steps through 0.5 cos(pi j / N).
struct CAudioFadeOscillator {
    double a;
    double b;
    double k;
};

// One served channel (or the whole input): its worker, the worker fading out
// and the state of the running crossfade. Pooled; owns both workers.
struct CAudioModuleHolder {
    CAudioModuleHolder() = default;
    CAudioModuleHolder(const CAudioModuleHolder&) = delete;
    CAudioModuleHolder& operator=(const CAudioModuleHolder&) = delete;
    ~CAudioModuleHolder() {
        delete previous;
        delete current;
    }

    CAudioModule* current = nullptr;
    CAudioModule* previous = nullptr;
    bool isFading = false;
    // Set by a timed flag of the process once the fade has been passed.
    bool fadeDone = false;
    bool restartPending = false;
    int32_t delayLeft = 0;  // samples of the old worker before the fade
    int32_t fadeLeft = 0;   // samples of fade left
    CArray<CAudioFadeOscillator> oscillators;
};

// Spare workers that the terminals of one name and stack index share across
// the group slots of a stack: every channel of the stack's input, as many
// fading out and as many taken before the slot that gives them up has
// retired them.
struct CAudioWorkerReserve {
    static constexpr int32_t kWorkers = 3 * CAudioProcessPort::kMaxSlots;

    CString name;
    int32_t stackIndex = 0;
    COwnedPtrArray<CAudioModule> modules;
    // The bound storages of the terminal that made the workers; a terminal
    // with other storages keeps its own spares.
    CArray<const CAudioParamStorage*> storages;
    bool made = false;
};

// The reserves of one level of a stack, which owns them and destroys them
// after its levels. While a scope is open on a thread, the terminals made
// there share its reserves.
class CAudioWorkerReserves {
public:
    CAudioWorkerReserve* find(const CString& name, int32_t stackIndex);
    static CAudioWorkerReserves* current();

private:
    CPtrList<CAudioWorkerReserve, true> m_reserves;
};

class CAudioWorkerReserveScope {
public:
    explicit CAudioWorkerReserveScope(CAudioWorkerReserves* reserves);
    ~CAudioWorkerReserveScope();
    CAudioWorkerReserveScope(const CAudioWorkerReserveScope&) = delete;
    CAudioWorkerReserveScope& operator=(const CAudioWorkerReserveScope&) = delete;

private:
    CAudioWorkerReserves* m_previous;
};

// One parameter the definition allocates; the listener writes changeMask and
// storage.
struct CAudioParamBindingRecord {
    int32_t index;
    uint32_t changeMask;  // bit per channel group
    bool smooth;
    bool allGroups;
    const CAudioParamStorage* storage;
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    static constexpr int32_t kMaxOutputList = 32;
    // Shortest crossfade, seconds.
    static constexpr double kMinXfadeLength = 0.0001;

    CAudioProcessTerminalBase() = default;
    ~CAudioProcessTerminalBase() override;

    // Binds the definition's parameter allocations in ascending index and
    // reads "xfade-length". Never fails.
    [[nodiscard]] CErrorTrace* init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void releaseWorkers() override;
    // The spare workers this terminal left unmade at init.
    void makeDeferredSpares() override;
    bool sharesWorkers() const { return m_retired != &m_ownRetired; }
    // A new worker of the family's class.
    virtual CAudioModule* createModule() = 0;

    // The binding of a parameter index, or null.
    const CAudioParamBindingRecord* findBinding(int32_t index) const;
    // For each wanted slot, the slot of port `portId` with the same channel
    // and group (with one wanted slot and no exact match: the port's last
    // slot of that group), else null; all null without such a port.
    void findInputChannels(CAudioChannelDesc** result, CAudioChannelDesc* const* wanted, int32_t count,
                           int32_t portId) const;

    int32_t getHolderCount() const { return m_holders.count(); }
    // The holders after the latest fit, for the main thread.
    int32_t workerCount() const { return m_workerCount.load(std::memory_order_relaxed); }
    CAudioModuleHolder* getHolder(int32_t i) const { return m_holders[i]; }
    int32_t getRetiredCount() const { return m_retired->count(); }
    CAudioModule* getRetired(int32_t i) const { return (*m_retired)[i]; }
    int32_t getFadingCount() const { return m_fading.count(); }
    // Null-terminated.
    CAudioModule* const* getRunList() const { return m_runList.begin(); }
    int32_t getRunCount() const { return m_runCount; }
    int32_t getOutputListCount() const { return m_outputListCount; }
    int32_t getFadeLength() const { return m_fadeLength; }
    double getXfadeLength() const { return m_xfadeLength; }
    int32_t getMaxParamIndex() const { return m_maxParamIndex; }
    int32_t getBindingCount() const { return m_bindings.count(); }
    const CAudioParamBindingRecord& getBinding(int32_t i) const { return m_bindings[i]; }
    // The kernel context every worker of this process shares (audio thread).
    CDCDAWContext* getKernelContext() { return &m_kernelContext; }
    // The visualisation slot of the terminal's name for workers that post
    // records, taken on the main thread when the terminal is made (see
    // CModStatsTerminal): workers started on the audio thread read it here.
    CAudioVizSlot* vizSlot = nullptr;

protected:
    // Declared first: outlives the workers' kernel states.
    CDCDAWContext m_kernelContext;

    // Fits the holders to the slots of port 0 and initialises new workers.
    void fitModules();
    // A worker from the retired list, or a new one bound to the process.
    CAudioModule* acquireModule();
    // A new worker bound to the process.
    CAudioModule* newModule();
    // A holder from the spares (a new one only when none is left).
    CAudioModuleHolder* takeHolder();
    // Removes the holder at index, its workers gone, and keeps it as a spare.
    void dropHolder(int32_t index);
    // Main thread: room in the lists for the workers (and one more each for a
    // crossfade) that the terminal can come to need, and as many holders as it
    // can serve at once.
    void makeSpareModules();
    // Main thread: those workers made ahead into the retired list (a shared
    // reserve is filled by the first terminal of it).
    void fillSpares();
    // The most workers the terminal serves at once.
    int32_t workerLimit() const;
    // The reserve of the open scope that this process shares, or null: its
    // workers serve one channel each and it binds the same storages.
    CAudioWorkerReserve* findReserve();
    void retire(CAudioModule* module);
    // True when a crossfade runs on the holder afterwards.
    bool startCrossfade(CAudioModuleHolder* holder);
    // Ends a crossfade at once: the previous worker retires.
    void endCrossfade(CAudioModuleHolder* holder);
    void endAllCrossfades();
    void mixCrossfade(CAudioModuleHolder* holder);
    void describeOutputs();
    void rebuildOutputList();
    void rebuildRunList();
    void publishOutputs();
    // Main thread: follows the parameter the definition allocates at `index`
    // (once per process): onWatchedParamChange runs now and after every
    // change of its record.
    void watchParam(int32_t index);
    // Main thread: the record of the parameter the definition allocates at
    // `index`, or null.
    CAudioParam* findBoundParam(int32_t index) const;
    // Main thread: value 0 of group 0 of the watched parameter, else
    // `fallback`.
    double watchedValue(double fallback) const;
    virtual void onWatchedParamChange() {}
    // Runs the workers of the null-terminated list (their block length set),
    // one after the other unless the family knows better.
    virtual void runModules(CAudioModule* const* list);
    // Drops the pending timed flags of the node.
    void dropTimedFlags();
    // Single-source slots get the block of their source, so that every slot
    // holds the current block.
    void refreshSlotBlocks();
    // Sets or clears every bound parameter's flag of a worker.
    void setParamFlags(CAudioModule* module, bool value);
    // Every flag set, prepare, every flag cleared.
    void prepareAll(CAudioModule* module);

    CAudioChannelDesc* m_outputList[kMaxOutputList] = {};
    int32_t m_outputListCount = 0;
    bool m_outputFormatChanged = false;
    bool m_outputListChanged = false;
    bool m_runListChanged = false;
    COwnedPtrArray<CAudioModuleHolder> m_holders;
    // Holders out of service, so that the audio thread takes none from the pools.
    COwnedPtrArray<CAudioModuleHolder> m_spareHolders;
    CPtrList<CAudioModule> m_runList;
    int32_t m_runCount = 0;
    COwnedPtrArray<CAudioModule> m_ownRetired;
    // The own list, or a reserve shared with other levels.
    COwnedPtrArray<CAudioModule>* m_retired = &m_ownRetired;
    // The workers were released: the next prepare fits them again.
    bool m_refitPending = false;
    // The spare workers wait for makeDeferredSpares.
    bool m_sparesDeferred = false;
    CPtrList<CAudioModuleHolder> m_fading;
    int32_t m_fadeLength = 0;
    double m_xfadeLength = kMinXfadeLength;
    int32_t m_maxParamIndex = -1;
    CArray<CAudioParamBindingRecord> m_bindings;
    std::atomic<int32_t> m_workerCount{0};

private:
    class CWatchListener : public CUpdateListener {
    public:
        explicit CWatchListener(CAudioProcessTerminalBase* owner) : m_owner(owner) {}
        void update(const CUpdateRecord*) override { m_owner->onWatchedParamChange(); }

    private:
        CAudioProcessTerminalBase* m_owner;
    };

    CAudioParam* m_watchedParam = nullptr;
    CWatchListener m_watchListener{this};
};

// A terminal whose workers are of class Module.
template <class Module>
class CAudioProcessTerminal : public CAudioProcessTerminalBase {
public:
    CAudioModule* createModule() override { return new Module(); }
};

// Stores the storage of the owner's binding of `index` at `field`; without
// such a binding logs "regModuleParam error <index>" and leaves it unchanged.
void regModuleParam(CAudioProcessTerminalBase* owner, int32_t index, const CAudioParamStorage** field);

}  // namespace qel
