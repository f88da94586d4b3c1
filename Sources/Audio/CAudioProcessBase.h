// The node of the audio processing graph: numbered input ports that own the
// links through which producers deliver pooled sample blocks, the output
// records and links of a producer, the per-block gathering of the inputs
// (latency compensation, mixing, pass-through) and the node's parameter
// bindings.
// Threads: connection operations, reset and destruction run while no block
// runs on the graph (set-up and stop, or inside a container's prepare);
// gatherInputs and releaseBlockBuffers run on the audio thread and allocate
// nothing outside the sample-block pool unless the configuration changed.
#pragma once

#include <cstdint>

#include "Audio/CDSPModDelay.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qel {

class CAudioEnv;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioParamStorage;
class CAudioProcessBase;
class CAudioProcessDefBase;
struct CAudioInputDelay;
struct CAudioParamListenerRecord;

// One channel of an output format, a link entry, a port slot or a mixing
// target.
struct CAudioChannelDesc {
    // Output format: code (channel in the low 4 bits, output port above).
    // Link entry and port slot: the channel number 0-15 (-1: slot not used).
    int32_t channel;
    int32_t group;
    int32_t latency;  // samples
    // Link entry: the producer's output port. Port slot: its source count.
    int32_t aux;
    // Mix chain of the node's slots with several sources.
    CAudioChannelDesc* next;
    // Sample block of the current block (null outside a block).
    double* buffer;
};

// Delivers a producer's channels into one input port of a consumer; owned by
// that port.
struct CAudioProcessLink {
    static constexpr int32_t kMaxEntries = 32;
    static constexpr int32_t kMaxCodes = 32;

    CAudioProcessLink() = default;
    CAudioProcessLink(const CAudioProcessLink&) = delete;
    CAudioProcessLink& operator=(const CAudioProcessLink&) = delete;
    ~CAudioProcessLink();

    // Takes a new format: nothing when rate, count and every entry are the
    // same; otherwise raises the consumer's change counter. A count above
    // kMaxEntries or a code outside 0..kMaxCodes - 1 is refused whole (logged,
    // nothing changed). Returns false when refused.
    bool setFormat(const CAudioChannelDesc* descs, int32_t count, double rate);
    // Back to the state of a new link: no format, no delay lines.
    void reuse();
    // The entry of a channel code, or null.
    CAudioChannelDesc* findEntry(int32_t code) const {
        return code >= 0 && code < kMaxCodes ? codeTable[code] : nullptr;
    }

    int32_t sourcePort = 0;
    int32_t* changeCounter = nullptr;
    double sampleRate = 1.0;
    int32_t entryCount = 0;
    CAudioChannelDesc entries[kMaxEntries] = {};
    CAudioChannelDesc* codeTable[kMaxCodes] = {};
    int32_t blockLength = 0;
    // Latency-compensation lines of the entries; owned.
    CPtrList<CAudioInputDelay, true> delays;
};

// A latency-compensation line of one link entry.
struct CAudioInputDelay {
    int32_t code = 0;
    int32_t group = 0;
    CAudioChannelDesc* entry = nullptr;
    CDSPModDelay line;
};

// Passes a port through to another process's input port; the link lives in
// the destination's port.
struct CAudioPassThrough {
    CAudioProcessBase* destination;
    int32_t destinationPort;
    CAudioProcessLink* link;
};

// An input port of a node; owned by the node.
struct CAudioProcessPort {
    static constexpr int32_t kMaxSlots = 16;

    explicit CAudioProcessPort(int32_t portNumber);
    CAudioProcessPort(const CAudioProcessPort&) = delete;
    CAudioProcessPort& operator=(const CAudioProcessPort&) = delete;

    // The pass-through record of a destination, or -1.
    int32_t findPassThrough(const CAudioProcessBase* destination, int32_t destinationPort) const;

    int32_t number;
    CPtrList<CAudioProcessLink, true> links;  // owned, in creation order
    CArray<CAudioPassThrough> passThrough;
    // Per slot, the descriptor whose block holds the slot's samples.
    CAudioChannelDesc* slotSource[kMaxSlots] = {};
    CAudioChannelDesc slots[kMaxSlots];
    int32_t slotCount = 0;
    int32_t changeCounter = 0;
    // Links the port was given room for at set-up by makeInputRoom (0: none);
    // such a port stays while it has no link.
    int32_t room = 0;
};

// A connection made with addInput.
struct CAudioOutputRecord {
    CAudioProcessBase* destination;
    int32_t destinationPort;
    int32_t sourcePort;
};

// One entry of the node's pass-through list.
struct CAudioPassThroughEntry {
    CAudioProcessLink* link;  // null ends the list
    CAudioChannelDesc** slotSource;
    int32_t slotCount;
};

// A flag set once a time has passed (counted in blocks of the inputs).
struct CAudioTimedFlag {
    double remaining;  // seconds
    bool* flag;
    CAudioTimedFlag* next;
};

class CAudioProcessBase : public CCheckedObject {
public:
    static constexpr int32_t kMaxOutputs = 17;
    static constexpr int32_t kMaxFormatEntries = 32;
    // Delay-line segments, in samples.
    static constexpr int32_t kDelaySegmentLength = 1024;
    // Removed links kept for reuse, so that rewiring between processes that
    // were connected before takes nothing from the allocator.
    static constexpr int32_t kSpareLinks = 8;

    CAudioProcessBase();
    // Unregisters the parameter bindings, then destroys the ports with their
    // links and delay lines. Pass-through links in other processes are left
    // to their owners.
    ~CAudioProcessBase() override;
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    // Identity, set by createProcess; stackIndex already includes the
    // definition's shift.
    void setIdentity(const CString& name, CAudioProcessDefBase* definition, CAudioEnv* env,
                     CAudioParamCollector* collector, int32_t groupIndex, int32_t stackIndex, CSampleBufferPool* pool,
                     bool isStackMember);

    // ---- virtual operations ----
    [[nodiscard]] virtual CErrorTrace* init();
    // Restarts every input delay line.
    virtual void reset();
    // The input format or a bound parameter changed (see gatherInputs).
    virtual void prepare();
    // One block: gatherInputs, the work, releaseBlockBuffers.
    virtual void process();
    // Removes every outgoing connection and pass-through; incoming links stay.
    virtual void unlinkAll();
    // Called once by createProcess before init.
    virtual void bindParams();
    // A stack column leaving service (audio thread): the workers below go
    // back to their spares and are fitted again when it next runs. The base
    // does nothing.
    virtual void releaseWorkers();
    // Main thread, before blocks run: what the environment deferred while the
    // process was made (group slots of stacks, shared spare workers). The base
    // does nothing.
    virtual void makeDeferredSpares();
    // Main thread, when the host sets a sample rate: what the blocks will
    // look up at that rate is made now (filter coefficients). The base does
    // nothing.
    virtual void prepareRate(double rate);

    // ---- connections (graph set-up) ----
    // The port of that number, created when missing.
    CAudioProcessPort* getPort(int32_t number);
    // The port of that number, or null.
    CAudioProcessPort* findPort(int32_t number) const;
    // Called on the consumer: a new link into the port (created when
    // missing), owned by that port. A link removed earlier is reused.
    CAudioProcessLink* addOutputLink(int32_t port, int32_t sourcePort);
    // Main thread: spare links (at most the spare-link limit, kSpareLinks unless reserveInputLinks raised it) for the
    // links that addOutputLink will make, so that it takes none from the pool.
    void makeSpareLinks(int32_t count);
    // While wiring: room for `count` more links into an existing port (the
    // port's list and the incoming list) and, the first time a count above
    // the spare limit is asked, as many spare links, kept however many come
    // back; a later rewiring on the audio thread that adds them takes
    // nothing from the allocator. Nothing for a port that makeInputRoom sized.
    void reserveInputLinks(int32_t port, int32_t count);
    // Main thread, before the port is wired: room for `count` links into the
    // port in all, from every producer that can come to feed it (the port is
    // made when missing), with a spare link for each link of every sized
    // port, so that no later wiring of the port allocates.
    void makeInputRoom(int32_t port, int32_t count);
    // Main thread: room for `count` output records and as many pass-throughs
    // of port 0, here and in the output processes.
    virtual void reserveOutputs(int32_t count);
    // The links one output record of this node can come to make into its
    // destination's port: one from a direct-output node, else at most one
    // per channel it hands on.
    virtual int32_t linksPerOutput() const { return m_directOutput ? 1 : CAudioProcessPort::kMaxSlots; }
    // Called on the consumer: removes a link made by addOutputLink from the
    // port; raises the change counter.
    void removeOutputLink(int32_t port, CAudioProcessLink* link) { destroyInputLink(port, link); }
    // Called on the producer. A direct-output node refuses more than
    // kMaxOutputs records (logged, nothing changed).
    void addInput(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort);
    void removeInput(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort);
    // Passes the input port through to another process without copying.
    void addPortInput(int32_t port, CAudioProcessBase* destination, int32_t destinationPort);
    void removePortInput(int32_t port, CAudioProcessBase* destination, int32_t destinationPort);
    // Containers: inner processes whose output is this process's output.
    void addOutputProcess(CAudioProcessBase* process);
    void removeOutputProcess(CAudioProcessBase* process);

    // ---- output format (filled by the process in prepare) ----
    void clearOutputFormat() { m_outputFormatCount = 0; }
    // Appends an entry; refused beyond kMaxFormatEntries or for a code
    // outside 0..31 (false, logged).
    bool addOutputFormatEntry(int32_t code, int32_t group, int32_t latency);
    void setOutputSampleRate(double rate) { m_outputSampleRate = rate; }
    // setFormat of every output link with the output format.
    void updateOutputLinks();

    // ---- one block (audio thread) ----
    void gatherInputs();
    void releaseBlockBuffers();

    // A flag set to true at the first block start at which `seconds` have
    // passed; prepare runs every block while one is pending.
    void addTimedFlag(double seconds, bool* flag);

    // ---- parameter binding ----
    // Binds the definition's parameter reference of that index; nothing
    // when there is none.
    void bindParam(int32_t index, const CAudioParamStorage** valueField, uint32_t* maskField);
    void bindParamRef(const CAudioParamAllocDef* ref, const CAudioParamStorage** valueField, uint32_t* maskField);
    // A listener on a fully resolved parameter name.
    void addParamListener(const CString& name, const CAudioParamStorage** valueField, uint32_t* maskField,
                          bool allGroups, bool allElements);
    // The collector's remap entry old -> new, released on destruction.
    void registerRemap(const CString& oldName, const CString& newName);
    // Creates, initialises and activates a filter of the definition, owned
    // by the node. On an error nothing is kept.
    [[nodiscard]] CErrorTrace* addParamFilter(CAudioParamFilterDef* filterDef, const CString& suffix,
                                              CAudioProcessDefBase* processDef);

    // ---- accessors ----
    const CString& getName() const { return m_name; }
    CAudioProcessDefBase* getDefinition() const { return m_definition; }
    CAudioEnv* getEnv() const { return m_env; }
    CAudioParamCollector* getCollector() const { return m_collector; }
    CSampleBufferPool* getSampleBufferPool() const { return m_sampleBufferPool; }
    int32_t getGroupIndex() const { return m_groupIndex; }
    int32_t getStackIndex() const { return m_stackIndex; }
    bool isStackMember() const { return m_isStackMember; }
    // Inside a stack level: the process only ever sees its own group.
    bool isGroupBound() const { return m_groupBound; }
    void setGroupBound(bool bound) { m_groupBound = bound; }
    bool isDirectOutput() const { return m_directOutput; }
    int32_t getChangeCounter() const { return m_changeCounter; }
    void raiseChangeCounter() { ++m_changeCounter; }
    double getInputSampleRate() const { return m_inputSampleRate; }
    int32_t getLatency() const { return m_latency; }
    int32_t getBlockLength() const { return m_blockLength; }
    bool isReconfigured() const { return m_reconfigured; }
    bool isChangePending() const { return m_changePending != 0; }
    int32_t getPortCount() const { return m_ports.count(); }
    CAudioProcessPort* getPortAt(int32_t i) const { return m_ports[i]; }
    int32_t getOutputCount() const { return m_outputs.count(); }
    const CAudioOutputRecord& getOutput(int32_t i) const { return m_outputs[i]; }
    // The link of output record i (direct-output nodes), or null.
    CAudioProcessLink* getOutputLink(int32_t i) const { return i >= 0 && i < kMaxOutputs ? m_outputLinks[i] : nullptr; }
    int32_t getOutputProcessCount() const { return m_outputProcesses.count(); }
    CAudioProcessBase* getOutputProcess(int32_t i) const { return m_outputProcesses[i]; }
    int32_t getOutputFormatCount() const { return m_outputFormatCount; }
    const CAudioChannelDesc& getOutputFormatEntry(int32_t i) const { return m_outputFormat[i]; }
    double getOutputSampleRate() const { return m_outputSampleRate; }
    // Null-terminated lists.
    CAudioProcessLink* const* getIncomingLinks() const { return m_incomingLinks.data(); }
    const CAudioPassThroughEntry* getPassThroughList() const { return m_passThroughList.data(); }
    CAudioInputDelay* const* getInputDelays() const { return m_inputDelays.data(); }
    CAudioChannelDesc* getMixChain() const { return m_mixHead; }
    int32_t getTimedFlagCount() const;

protected:
    // Reconfigures the ports from their links; true when anything changed.
    bool updateInputFormat();
    // Pairs the delayed entries with the links' delay lines; `force`
    // rebuilds every line.
    void updateInputDelays(bool force);
    void applyChanges();
    void runInputDelay(CAudioInputDelay* delay);

    // Combines the sources of a mixed slot into a new block.
    void mixSlot(CAudioChannelDesc* slot, CAudioChannelDesc* const* sources);
    void rebuildIncomingLinks();
    void rebuildPassThroughList();
    // A non-direct-output node got an output record; the base does nothing.
    virtual void outputAdded(CAudioProcessBase* destination, int32_t destinationPort);
    // Removes a link from one of this node's ports and keeps it for reuse
    // (up to kSpareLinks or the count reserveInputLinks asked, others are
    // destroyed); raises the change counter.
    void destroyInputLink(int32_t port, CAudioProcessLink* link);
    // Removes the listeners, releases the remap names and destroys the
    // filters.
    void releaseParamBindings();
    void listen(const CString& name, const CAudioParamStorage** valueField, uint32_t* maskField, bool allGroups,
                bool allElements);

    bool m_directOutput = true;
    CSampleBufferPool* m_sampleBufferPool = nullptr;
    CString m_name;
    CAudioProcessDefBase* m_definition = nullptr;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_collector = nullptr;
    int32_t m_groupIndex = 0;
    bool m_isStackMember = false;
    bool m_groupBound = false;
    int32_t m_stackIndex = 0;
    CAudioProcessPort* m_port0 = nullptr;
    CPtrList<CAudioProcessPort, true> m_ports;  // port 0 first
    CPtrList<CAudioProcessLink, true> m_spareLinks;
    int32_t m_spareLinkLimit = kSpareLinks;
    double m_inputSampleRate = 1.0;
    int32_t m_latency = 0;
    bool m_reconfigured = false;
    int32_t m_blockLength = 0;
    CPtrList<CAudioProcessBase> m_outputProcesses;
    CAudioProcessLink* m_outputLinks[kMaxOutputs] = {};
    CArray<CAudioOutputRecord> m_outputs;
    double m_outputSampleRate = 44100.0;
    CAudioChannelDesc m_outputFormat[kMaxFormatEntries] = {};
    int32_t m_outputFormatCount = 0;
    int32_t m_changeCounter = 1;
    CArray<CAudioProcessLink*> m_incomingLinks;
    CArray<CAudioPassThroughEntry> m_passThroughList;
    // Sources of the mixed slots, slot after slot in the order they were
    // chained (the chain runs the other way).
    CArray<CAudioChannelDesc*> m_mixSources;
    int32_t m_mixSourceTotal = 0;
    CAudioChannelDesc* m_mixHead = nullptr;
    CArray<CAudioInputDelay*> m_inputDelays;
    // Per channel number, the sources met while reconfiguring.
    CArray<CAudioChannelDesc*> m_channelSources[CAudioProcessPort::kMaxSlots];

    // Parameter bindings: listener records newest first (through
    // processNext), masks of fixed parameters, remembered remap names and
    // owned filters.
    CAudioParamListenerRecord* m_listeners = nullptr;
    CArray<uint32_t*> m_fixedParams;
    CStringArray m_remapNames;
    CPtrList<CAudioParamFilter, true> m_filters;

    bool m_allParamsChanged = false;
    uint8_t m_changePending = 0;
    CAudioTimedFlag* m_timedFlags = nullptr;
    CAudioTimedFlag* m_timedFlagsTail = nullptr;
    CAudioTimedFlag* m_freeTimedFlags = nullptr;
};

}  // namespace qel
