// Parameter filters: a filter watches up to kMaxParams source parameters and,
// on every change of one of them, sets up to kMaxParams destination parameters
// through the normal parameter path. The definitions ("audio:param-filter-*")
// name the parameters; every process instance creates its own filter from them.
// Lock order: sources in list order, then destinations in list order; the
// changing parameter's lock is borrowed, never taken twice.
#pragma once

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamFilter;
class CAudioParamInfo;

// Declares one filter: "src" and "dst" are parameter names separated by
// ",", empty pieces skipped, kept as written (not trimmed, not resolved).
class CAudioParamFilterDef : public CObject {
public:
    // CObject::init, then at least one source and one destination name.
    [[nodiscard]] CErrorTrace* init() override;
    // A new filter of the matching class, not yet initialised; the caller
    // owns it.
    virtual CAudioParamFilter* createFilter() = 0;

    const CStringArray& getSrcNames() const { return m_srcNames; }
    const CStringArray& getDstNames() const { return m_dstNames; }

private:
    CStringArray m_srcNames;
    CStringArray m_dstNames;
};

// One locked parameter as handed to apply.
struct CAudioParamFilterRecord {
    CAudioParam* param = nullptr;
    const CAudioParamInfo* info = nullptr;
    const CAudioParamStorage* storage = nullptr;
    CAudioParamLock* lock = nullptr;
};

class CAudioParamFilter : public CCheckedObject, public CAudioParamFilterBinding {
public:
    static constexpr int32_t kMaxParams = 9;

    CAudioParamFilter() = default;
    // Unregisters an active filter from its sources.
    ~CAudioParamFilter() override;
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    // Checks the name counts against the class's needs (and kMaxParams),
    // then finds or creates every source and destination in `collector`
    // (after its name remapping), in name order.
    [[nodiscard]] virtual CErrorTrace* init(CAudioParamFilterDef* owner, CAudioParamCollector* collector,
                                            const CStringArray& srcNames, const CStringArray& dstNames);
    // Number of sources and destinations the class needs.
    virtual int32_t getSrcParamCount() const = 0;
    virtual int32_t getDstParamCount() const = 0;
    // Computes and sets the destinations; every record is locked. The
    // default fills the destinations from computeValues, element by element.
    virtual void apply(CAudioParamFilterRecord* srcs, int32_t srcCount, CAudioParamFilterRecord* dsts, int32_t dstCount,
                       const CAudioParamUpdate& update, const CAudioParamChangeContext& context);
    // Writes at most `capacity` values for one element (one per destination,
    // from the first) and returns how many. The base writes none.
    virtual int32_t computeValues(CAudioParamFilterRecord* srcs, int32_t srcCount, int32_t group, int32_t element,
                                  double* out, int32_t capacity);

    // Registers the filter on every source; each applies it once at once, so
    // the destinations take their derived values. After a successful init.
    void activate();
    // One change of a source: locks every source (borrowing `lock`) and
    // destination and applies, without undo data. Nothing happens while a
    // source or destination is not bound to its definition.
    void run(CAudioParamLock* lock, const CAudioParamUpdate& update, const CAudioParamChangeContext& context);
    void applySourceChange(CAudioParamLock* lock, const CAudioParamUpdate& update,
                           const CAudioParamChangeContext& context) override {
        run(lock, update, context);
    }

    bool isActive() const { return m_active; }
    CAudioParamFilterDef* getOwner() const { return m_owner; }
    int32_t getSrcCount() const { return m_sources.count(); }
    int32_t getDstCount() const { return m_destinations.count(); }
    CAudioParam* getSrc(int32_t i) const { return m_sources[i]; }
    CAudioParam* getDst(int32_t i) const { return m_destinations[i]; }

private:
    bool m_active = false;
    CAudioParamFilterDef* m_owner = nullptr;
    CAudioParamCollector* m_collector = nullptr;
    CArray<CAudioParam*> m_sources;
    CArray<CAudioParam*> m_destinations;
};

// Bypass from the groups' solo switches: 0 while some group's first value is
// 0.5 or more, else 1; written to group 0 of the destination.
class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
    int32_t getSrcParamCount() const override { return 1; }
    int32_t getDstParamCount() const override { return 1; }
    void apply(CAudioParamFilterRecord* srcs, int32_t srcCount, CAudioParamFilterRecord* dsts, int32_t dstCount,
               const CAudioParamUpdate& update, const CAudioParamChangeContext& context) override;
};

// Bypass from the mid/side pairing: 0 while some positive pair number occurs
// twice in the changed group (a group not stored counts none), else 1;
// written to that group, a whole-block change as a whole-block change.
class CAudioParamFilterBypassMS : public CAudioParamFilter {
public:
    int32_t getSrcParamCount() const override { return 1; }
    int32_t getDstParamCount() const override { return 1; }
    void apply(CAudioParamFilterRecord* srcs, int32_t srcCount, CAudioParamFilterRecord* dsts, int32_t dstCount,
               const CAudioParamUpdate& update, const CAudioParamChangeContext& context) override;
};

// "audio:param-filter-bypass-group-solo"
class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() override { return new CAudioParamFilterBypassGroupSolo(); }
};

// "audio:param-filter-bypass-ms"
class CAudioParamFilterBypassMSDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() override { return new CAudioParamFilterBypassMS(); }
};

}  // namespace qel
