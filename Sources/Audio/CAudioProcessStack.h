// The process made for a stacked definition: one slot per channel group of
// its input, each slot a chain of levels of the definition's own process
// (one instance per level, or one per channel of the group with
// "is-channel-stack"). The depth of a slot follows the definition's
// "stack-param" for the slot's group.
// Every level up to the parameter's largest value is created with its
// column and kept wired in series; a depth change only moves the stack's
// output to another level and resets the levels that come back, so it
// creates, destroys and allocates nothing on the audio thread. Levels above
// the depth are not run; what their first level is handed is dropped.
// Slots and columns that a change of the input format removes are kept,
// unlinked, for the next slot of their group and the next column of their
// slot; init makes one column ahead for every group the stack can see (its
// own group only inside a stack level), so that a format change only links
// and unlinks. A channel stack's further columns are made when needed.
// Level containers are wired and every level instance gets room for the
// stack's output records at init; a new output record sizes its destination
// for a link from every column, so that regrouping and depth changes only
// fill room made before.
// Threads: init, reset, unlinkAll and destruction while no block runs;
// prepare (with the rebuild) and process on the audio thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace qel {

class CAudioWorkerReserves;

// One input port of the stack as a slot sees it.
struct CAudioStackPortRecord {
    int32_t port = 0;
    CAudioProcessPort* stackPort = nullptr;
    bool seen = false;
    // Channels of the slot's group at that port, in the order first found.
    int32_t channels[CAudioProcessPort::kMaxSlots] = {};
    int32_t channelCount = 0;
};

// One instance of a level; at level 0 also its link per port record (null
// where the record has no channels).
struct CAudioStackHolder {
    CAudioStackHolder() = default;
    CAudioStackHolder(const CAudioStackHolder&) = delete;
    CAudioStackHolder& operator=(const CAudioStackHolder&) = delete;
    ~CAudioStackHolder() { delete instance; }

    CAudioProcessBase* instance = nullptr;
    CArray<CAudioProcessLink*> links;
    // The instance was in a column before (it is reset when it comes back).
    bool used = false;
};

struct CAudioStackLevel {
    CPtrList<CAudioStackHolder, true> holders;  // column order
    // Unlinked holders of removed (or prepared) columns.
    CPtrList<CAudioStackHolder, true> spares;
};

struct CAudioStackSlot {
    static constexpr int32_t kChannels = CAudioProcessPort::kMaxSlots;

    int32_t group = 0;
    CPtrList<CAudioStackPortRecord, true> portRecords;
    // Records of ports that went away, kept for the next port.
    CPtrList<CAudioStackPortRecord, true> spareRecords;
    int32_t columnOfChannel[kChannels] = {};
    int32_t channelUses = 0;
    int32_t portsOfChannel[kChannels] = {};
    int32_t channelOfColumn[kChannels] = {};
    int32_t columnCount = 0;
    // Every level the depth may reach, level 0 first.
    CPtrList<CAudioStackLevel, true> levels;
    // Levels in the chain: the slot's depth.
    int32_t depth = 0;
};

class CAudioProcessStack : public CAudioProcessBase {
public:
    // The largest depth a stack builds, whatever its parameter says.
    static constexpr int32_t kMaxDepth = 32;
    // Groups a stack outside a stack level makes a column for at init.
    static constexpr int32_t kPreparedGroups = 8;

    CAudioProcessStack();
    ~CAudioProcessStack() override;

    // Binds "stack-param" (when set) for the stack's group and stack index
    // and takes its range, clamped to 0..kMaxDepth; always succeeds.
    [[nodiscard]] CErrorTrace* init() override;
    // The input delay lines, then every instance in run order.
    void reset() override;
    // Rebuilds after a change of the input format or of the depth.
    void prepare() override;
    // Hands the input blocks to the first levels by reference and runs the
    // instances.
    void process() override;
    // unlinkAll of every instance, then the base.
    void unlinkAll() override;
    void releaseWorkers() override;
    // The deferred spares of every level instance, then the prepared slots
    // of the groups that have none yet.
    void makeDeferredSpares() override;
    // prepareRate of every level instance, in service or kept.
    void prepareRate(double rate) override;
    // The base, then every level instance, in service or kept.
    void reserveOutputs(int32_t count) override;
    // A link from every column the stack may have: at most one column per
    // input channel, inside a stack level one slot.
    int32_t linksPerOutput() const override;

    // ---- inspection ----
    int32_t getSlotCount() const { return m_slots.count(); }
    const CAudioStackSlot* getSlot(int32_t i) const { return m_slots[i]; }
    // The instance of a slot at a level and column, or null.
    CAudioProcessBase* getInstance(int32_t slot, int32_t level, int32_t column) const;
    // Levels made per column (the depth's upper bound) and the lower bound.
    int32_t getLevelCount() const { return m_levelCount; }
    int32_t getMinDepth() const { return m_minDepth; }
    // Null-terminated run order.
    CAudioProcessBase* const* getRunList() const { return m_runList.data(); }
    int32_t getDistributionCount() const { return m_distribution.count() - 1; }

protected:
    // Room in the destination for a link from every column the stack may
    // have.
    void outputAdded(CAudioProcessBase* destination, int32_t destinationPort) override;

private:
    // A level-0 link entry and the stack's slot source that feeds it.
    struct Feed {
        CAudioProcessLink* link;  // null ends the list
        CAudioChannelDesc** source;
        CAudioChannelDesc* entry;
    };

    void updateSlots();
    void updatePorts(CAudioStackSlot* slot);
    void updateDepth(CAudioStackSlot* slot);
    void buildRunList();
    void buildDistribution();
    // Capacities for the lists that a depth change rebuilds.
    void reserveLists();

    void addChannel(CAudioStackSlot* slot, int32_t channel);
    void removeChannel(CAudioStackSlot* slot, int32_t channel);
    void addColumn(CAudioStackSlot* slot, int32_t channel);
    void removeColumn(CAudioStackSlot* slot, int32_t column);
    void removePortRecord(CAudioStackSlot* slot, int32_t index);
    // Ends a slot: its output levels leave the stack's outputs and its
    // columns go to the spares, unlinked; the slot is kept for its group.
    void retireSlot(CAudioStackSlot* slot);
    // A kept slot of the group, else a new one.
    CAudioStackSlot* takeSlot(int32_t group);
    // Main thread: a kept slot of the group with one column of spares.
    void prepareSlot(int32_t group);
    CAudioProcessBase* createLevel(const CAudioStackSlot* slot, int32_t level);
    // Columns a slot can have: one per channel in a channel stack, else one.
    int32_t columnsPerSlot() const;
    // f with every level instance of every slot, in service or kept.
    template <class F>
    void forEachLevelInstance(F f) const;
    // The depth the parameter asks for the group, clamped to the range.
    int32_t targetDepth(int32_t group) const;

    const CAudioParamStorage* m_depthParam = nullptr;
    uint32_t m_depthChanged = 0;
    int32_t m_minDepth = 1;
    int32_t m_levelCount = 1;
    CPtrList<CAudioStackSlot, true> m_slots;
    CPtrList<CAudioStackSlot, true> m_spareSlots;
    CArray<CAudioProcessBase*> m_runList;
    CArray<Feed> m_distribution;
    // Links into the first level above the depth of each column: what the
    // last running level hands them is released after the block.
    CArray<CAudioProcessLink*> m_dropLinks;
    // Per level, the spare workers its instances in the group slots share
    // (empty when the stack prepares one slot).
    CPtrList<CAudioWorkerReserves, true> m_workerReserves;
    // Slots of further groups wait for makeDeferredSpares.
    bool m_slotsDeferred = false;
};

}  // namespace qel
