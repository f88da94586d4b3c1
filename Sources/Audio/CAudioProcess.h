// The container process made from an "audio:process-def" definition: named
// child processes wired from the definition's automatic chain and link
// definitions, kept in step with the link-state and bypass-state parameters,
// and run so that every producer precedes its consumers. It forwards its
// output to inner processes (directOutput false).
// Threads: init runs on the main thread and makes every child; prepare (with
// the rebuild, which links and unlinks children), process and reset run on
// the audio thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkStateDef;
struct CAudioProcessBypassState;
struct CAudioProcessEntry;
struct CAudioProcessLinkState;

// One wanted connection into a child (or into the container's output).
struct CAudioProcessEntryInput {
    CAudioProcessEntry* source;  // null: the container's input
    int32_t sourcePort;
    int32_t destinationPort;
    // How often the current wiring asks for it.
    int32_t useCount;
    // The use count of the last rebuild; above 0: the connection is made.
    int32_t previousUseCount;
};

using CAudioProcessEntryInputs = CArray<CAudioProcessEntryInput>;

// A child of the container; owned by the container's name map.
struct CAudioProcessEntry {
    CAudioProcessEntry() = default;
    CAudioProcessEntry(const CAudioProcessEntry&) = delete;
    CAudioProcessEntry& operator=(const CAudioProcessEntry&) = delete;
    ~CAudioProcessEntry();

    CString fullName;
    // Definition of class "audio:modNode": never instantiated, its inputs are
    // handed on to its consumers.
    bool junction = false;
    CAudioProcessDefBase* definition = nullptr;
    // Made by the container's init; null after a failed creation.
    CAudioProcessBase* instance = nullptr;
    // The creation at init failed (and was logged); the instance was in use.
    bool initFailed = false;
    bool used = false;
    CAudioProcessEntryInputs inputs;
    int32_t sequenceIndex = 0;  // scratch of the ordering
};

class CAudioProcess : public CAudioProcessBase {
public:
    CAudioProcess();
    // Frees the sequence, the maps, the state records, then the entries with
    // their instances (destroyed without unlinking).
    ~CAudioProcess() override;

    // Requires a CAudioProcessDef; adds every child definition that is not a
    // prototype, then one record per link state and per bypass state, makes
    // every child and gives the children room for every connection that
    // some state of the bypass states can ask for (reserveWiring).
    [[nodiscard]] CErrorTrace* init() override;
    // The input delay lines, then every process of the sequence.
    void reset() override;
    // Re-evaluates the link states and looks at the bypass-state masks;
    // rebuilds the wiring when anything changed.
    void prepare() override;
    // Gathers (handing the input on to the children), releases, then runs
    // the sequence.
    void process() override;
    // unlinkAll of every live child, then the base; every child counts as
    // unused and the next prepare rebuilds the wiring from nothing.
    void unlinkAll() override;
    // releaseWorkers of every child.
    void releaseWorkers() override;
    void makeDeferredSpares() override;
    // prepareRate of every child.
    void prepareRate(double rate) override;

    // A new child entry (no instance yet); a taken name is an error.
    [[nodiscard]] CErrorTrace* addProcess(CAudioProcessDefBase* definition, const CString& name);
    void addLinkState(CAudioProcessLinkStateDef* definition);
    void addBypassState(CAudioProcessBypassStateDef* definition);

    // Raises the use count of an entry (null: the container itself); the
    // first use of a child resets its instance (or creates the one that init
    // failed to make, logging a creation error).
    void acquireEntry(CAudioProcessEntry* entry);
    // Lowers the use count; at zero a child's instance is unlinked (and kept).
    void releaseEntry(CAudioProcessEntry* entry);
    // The instance of a child, logging a creation error.
    void createInstance(CAudioProcessEntry* entry);
    // Recomputes the wanted connections, prunes the unfed children, makes
    // and tears down connections whose use count went to or from 0 and
    // rebuilds the processing sequence.
    void rebuild();

    // ---- inspection ----
    CAudioProcessEntry* findEntry(const CString& name) const;
    int32_t getEntryCount() const { return m_entries.count(); }
    CAudioProcessEntry* getEntry(int32_t i) const { return m_entries[i]; }
    const CAudioProcessEntryInputs& getOutputInputs() const { return m_outputInputs; }
    // The use count in the live map (null: the container), 0 when not live.
    int32_t getUseCount(const CAudioProcessEntry* entry) const;
    int32_t getSequenceCount() const { return m_sequence.count(); }
    CAudioProcessBase* getSequenceAt(int32_t i) const { return m_sequence[i]; }
    bool isDirty() const { return m_dirty; }
    // The entry's bypass state holds.
    bool isBypassed(const CAudioProcessEntry* entry) const;

private:
    using LiveMap = CIntMap<int32_t, uintptr_t>;
    // Bypass states whose combinations reserveWiring tries; later ones stay
    // out of force in its trials.
    static constexpr int32_t kTrialStates = 12;

    // Main thread, at init: wires in trial every combination of the bypass
    // states with every link group active, and gives each child's ports
    // room for a link from every producer that some combination connects
    // (from every column of a stack) and each producer room for its output
    // records; the wanted lists keep the room their largest trial took, the
    // live map a node for every child. A rebuild on the audio thread then
    // links and unlinks within that room.
    void reserveWiring();
    // Empties every wanted list (keeping its room).
    void clearWanted();

    // Raises the use count of {source, ports} in a list, or appends it.
    static void want(CAudioProcessEntryInputs& inputs, CAudioProcessEntry* source, int32_t sourcePort,
                     int32_t destinationPort);
    // A junction's inputs, as wanted by a destination port of a list
    // (toOutput: the container's output list).
    void expandJunction(const CAudioProcessEntry* junction, CAudioProcessEntryInputs& inputs, int32_t destinationPort,
                        bool toOutput, int32_t depth);
    bool isStateInForce(int32_t id) const;
    void buildAutoChain();
    void buildLinks();
    // Zeroes the inputs of children whose chain of port-0 inputs does not
    // reach the container's input.
    void pruneUnfed();
    // destination null: the container's output.
    void realizeLinks(CAudioProcessEntry* destination, CAudioProcessEntryInputs& inputs);
    void buildSequence();

    CAudioProcessEntryInputs m_outputInputs;
    CStringMap<CAutoPtr<CAudioProcessEntry>> m_entriesByName;
    CPtrList<CAudioProcessEntry> m_entries;  // definition order
    CPtrList<CAudioProcessLinkState, true> m_linkStates;
    CPtrList<CAudioProcessBypassState, true> m_bypassStates;
    CIntMap<CAudioProcessBypassState*> m_bypassStatesById;
    bool m_dirty = false;
    LiveMap m_liveEntries;
    CPtrList<CAudioProcessBase> m_sequence;
    // buildAutoChain's list; kept so that a rebuild on the audio thread
    // reuses its storage.
    CPtrList<CAudioProcessEntry> m_autoChain;
    // During reserveWiring: bit i puts m_bypassStates[i] in force.
    bool m_trial = false;
    uint32_t m_trialStates = 0;
};

}  // namespace qel
