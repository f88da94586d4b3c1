/*
 * Derives the values of destination parameters from source parameters whenever a source changes.
 * The definition splits its attributes into name lists; a filter resolves such names to parameters
 * in init, and activate then registers it with each source. On a change, run locks both sides,
 * fills one record per parameter and calls apply, which computes values and writes them through
 * setValues. The general apply works element by element through computeValues, while the two
 * bypass filters replace it and write a single switch value. The destructor undoes the
 * registration.
 */
#include "Audio/CAudioParamFilter.h"

#include <algorithm>
#include <new>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorTrace.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

// Names of a ","-separated list, empty pieces skipped, pieces not trimmed.
void splitNames(const CString& text, CStringArray& out) {
    out.clear();
    text.split(',', out, false, true);
}

// Up to kMaxParams scoped locks built in place on the caller's stack and
// released in reverse order.
class CLockTable {
public:
    CLockTable() = default;
    // A copy would run the destructor of each lock a second time.
    CLockTable(const CLockTable&) = delete;
    CLockTable& operator=(const CLockTable&) = delete;
    ~CLockTable() { releaseAll(); }

    // The table does not check for room: the caller must push no more than kMaxParams locks. The
    // count rises only after construction, so releaseAll never destroys a slot that was not built.
    CAudioParamLock* push(CAudioParam* param, CAudioParamLock* parent) {
        CAudioParamLock* l = new (m_slots[m_count]) CAudioParamLock(param, parent);
        ++m_count;
        return l;
    }
    void releaseAll() {
        while (m_count > 0) {
            --m_count;
            reinterpret_cast<CAudioParamLock*>(m_slots[m_count])->~CAudioParamLock();
        }
    }

private:
    // Raw storage lets a lock be built only when it is pushed; alignas is needed because a plain
    // byte array promises no suitable alignment.
    alignas(CAudioParamLock) unsigned char m_slots[CAudioParamFilter::kMaxParams][sizeof(CAudioParamLock)];
    int32_t m_count = 0;
};

// Locks `param` (borrowing `held` when it is the parameter that `held`
// locks) and fills the record; false when the parameter is not bound.
bool lockRecord(CLockTable& locks, CAudioParam* param, CAudioParamLock* held, CAudioParamFilterRecord& record) {
    // The caller of run already holds this parameter's lock, so the new lock is given that one as
    // its parent. The lock must be in place before info and storage are read.
    CAudioParamLock* parent = held && held->param == param ? held : nullptr;
    record.param = param;
    record.lock = locks.push(param, parent);
    record.info = param->getInfo();
    record.storage = &param->getStorage();
    return record.info && record.storage->isValid();
}

// Sets group `group` (or the whole block), element 0 of a destination to one
// switch value. Only number destinations of element size 1 are set: the value
// table holds one double.
void setSwitch(CAudioParamFilterRecord& dst, int32_t group, double value, void* source,
               const CAudioParamChangeContext& context) {
    // A destination of another shape is left unchanged, without an error.
    if (dst.info->elementSize != 1 || dst.info->dataType != CAudioParamStorage::kNumber) return;
    CAudioParamUpdate u;
    u.group = group;
    u.first = 0;
    u.count = 1;
    u.resize = true;
    u.source = source;
    u.elementSize = dst.info->elementSize;
    u.dataType = dst.info->dataType;
    u.singleGroup = dst.info->isSingleGroup;
    u.singleElement = dst.info->isSingleElement;
    // Points at this call's own argument, so the pointer is good only until setSwitch returns.
    u.values = &value;
    dst.param->setValues(u, dst.lock, context);
}

}  // namespace

CErrorTrace* CAudioParamFilterDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    splitNames(getAttrString("src"), m_srcNames);
    // Because empty pieces are dropped, an attribute of only commas counts as no names. Blanks are
    // kept, so "a, b" yields "a" and " b".
    if (m_srcNames.count() == 0)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
    splitNames(getAttrString("dst"), m_dstNames);
    if (m_dstNames.count() == 0)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
    return nullptr;
}

CAudioParamFilter::~CAudioParamFilter() {
    // A filter whose init failed or that was never activated is not registered anywhere, so there
    // is nothing to remove. The locks taken here are held until all sources are done.
    if (m_active) {
        CLockTable locks;
        for (int32_t i = 0; i < m_sources.count(); ++i) {
            CAudioParamLock* l = locks.push(m_sources[i], nullptr);
            m_sources[i]->removeFilter(this, l);
        }
    }
}

CErrorTrace* CAudioParamFilter::init(CAudioParamFilterDef* owner, CAudioParamCollector* collector,
                                     const CStringArray& srcNames, const CStringArray& dstNames) {
    m_owner = owner;
    m_collector = collector;
    const int32_t ns = srcNames.count();
    const int32_t nd = dstNames.count();
    if (ns < getSrcParamCount())
        return QEL_ERROR(
            "@qelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 defined "
            "in the param filter (required %2).",
            CString::fromInt(ns), CString::fromInt(getSrcParamCount()));
    // The lock tables and the record arrays in run have a fixed size of kMaxParams. The counts are
    // checked before the lists are filled, so a filled list always fits them.
    if (ns > kMaxParams)
        return QEL_ERROR(
            "@qelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in the param "
            "filter.",
            CString::fromInt(ns));
    if (nd < getDstParamCount())
        return QEL_ERROR(
            "@qelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
            "defined in the param filter (required %2).",
            CString::fromInt(nd), CString::fromInt(getDstParamCount()));
    if (nd > kMaxParams)
        return QEL_ERROR(
            "@qelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 defined "
            "in the param filter.",
            CString::fromInt(nd));
    if (!collector) return QEL_ERROR("@qelstr_CAudioParamFilter_init_NoCollector No parameter collector.");
    m_sources.clear();
    m_destinations.clear();
    for (int32_t i = 0; i < ns; ++i) m_sources.add(collector->findParamRemapped(srcNames[i]));
    for (int32_t i = 0; i < nd; ++i) m_destinations.add(collector->findParamRemapped(dstNames[i]));
    return nullptr;
}

// Must follow a successful init; a second call does nothing. All sources and then all destinations
// are locked before the first registration, in the same order as in run, and the active flag is
// set while they are still held.
void CAudioParamFilter::activate() {
    if (m_active) return;
    CLockTable srcLocks;
    CLockTable dstLocks;
    CAudioParamLock* held[kMaxParams];
    for (int32_t i = 0; i < m_sources.count(); ++i) held[i] = srcLocks.push(m_sources[i], nullptr);
    for (int32_t i = 0; i < m_destinations.count(); ++i) dstLocks.push(m_destinations[i], nullptr);
    for (int32_t i = 0; i < m_sources.count(); ++i) m_sources[i]->addFilter(this, held[i]);
    m_active = true;
    dstLocks.releaseAll();
    srcLocks.releaseAll();
}

void CAudioParamFilter::run(CAudioParamLock* lock, const CAudioParamUpdate& update,
                            const CAudioParamChangeContext& context) {
    CLockTable srcLocks;
    CLockTable dstLocks;
    CAudioParamFilterRecord srcs[kMaxParams];
    CAudioParamFilterRecord dsts[kMaxParams];
    const int32_t ns = m_sources.count();
    const int32_t nd = m_destinations.count();
    bool bound = true;
    // Stops at the first unbound parameter. Then nothing is applied, and only the locks taken so
    // far are released.
    for (int32_t i = 0; i < ns && bound; ++i) bound = lockRecord(srcLocks, m_sources[i], lock, srcs[i]);
    for (int32_t i = 0; i < nd && bound; ++i) bound = lockRecord(dstLocks, m_destinations[i], lock, dsts[i]);
    if (bound) {
        CAudioParamChangeContext derived = context;
        // The context is copied so that the destination writes carry no undo data while the
        // caller's own context keeps its pointer.
        derived.undoData = nullptr;
        apply(srcs, ns, dsts, nd, update, derived);
    }
    dstLocks.releaseAll();
    srcLocks.releaseAll();
}

// Returning 0 means no value was computed, so apply gives each destination its fallback. An
// override fills out with up to the given number of values and returns how many it set.
int32_t CAudioParamFilter::computeValues(CAudioParamFilterRecord*, int32_t, int32_t, int32_t, double*, int32_t) {
    return 0;
}

void CAudioParamFilter::apply(CAudioParamFilterRecord* srcs, int32_t srcCount, CAudioParamFilterRecord* dsts,
                              int32_t dstCount, const CAudioParamUpdate& update,
                              const CAudioParamChangeContext& context) {
    // A whole-block change is computed from group 0, but the update sent on keeps its whole-block
    // mark.
    const int32_t group = update.group == CAudioParamUpdate::kWholeBlock ? 0 : update.group;
    if (group < 0 || update.first < 0 || update.count < 0) return;
    int32_t n = update.count;
    // A resizing update is stretched to the end of the longest source. With first 2, count 1 and a
    // source of 5 elements, n becomes 3 and elements 2 to 4 are computed.
    if (update.resize) {
        for (int32_t i = 0; i < srcCount; ++i) {
            const int32_t have = srcs[i].storage->getElementCount(group);
            if (update.first + n < have) n = have - update.first;
        }
    }
    if (n <= 0 || int64_t(update.first) + n > CAudioParamStorage::kMaxElements) return;
    // Everything is computed before anything is written, so no result depends on a destination
    // this call has already changed. Rows are elements and columns are destinations: with 2
    // destinations, row 3, column 1 is entry 3 * 2 + 1 = 7.
    CArray<double> table;
    table.resize(n * dstCount);
    double out[kMaxParams];
    for (int32_t j = 0; j < n; ++j) {
        const int32_t element = update.first + j;
        int32_t k = computeValues(srcs, srcCount, group, element, out, kMaxParams);
        // Keeps the count within the columns of the table, whatever computeValues returns.
        if (k < 0) k = 0;
        if (k > dstCount) k = dstCount;
        for (int32_t d = 0; d < dstCount; ++d) {
            double v = 0.0;
            if (d < k) {
                v = out[d];
            } else {
                const CAudioParamStorage& s = *dsts[d].storage;
                const int32_t e = s.getElementSize();
                // A destination without a computed value keeps the one it has. Past its stored
                // elements it takes the default row of that element, or row 0 when there are fewer
                // rows: with 4 defaults of size 1, element 2 reads index 2 and element 6 reads
                // index 0. Without a full default row it gets 0.
                if (element < s.getElementCount(group)) {
                    v = s.getValue(group, element, 0);
                } else if (e > 0 && s.getDefaultCount() >= e) {
                    const int32_t rows = s.getDefaultCount() / e;
                    v = s.getDefaults()[element < rows ? static_cast<size_t>(element) * e : 0];
                }
            }
            table[j * dstCount + d] = v;
        }
    }
    CArray<double> values;
    values.resize(n);
    for (int32_t d = 0; d < dstCount; ++d) {
        const CAudioParamInfo* info = dsts[d].info;
        // The table holds one number per element.
        if (info->elementSize != 1 || info->dataType != CAudioParamStorage::kNumber) continue;
        for (int32_t j = 0; j < n; ++j) values[j] = table[j * dstCount + d];
        // Group, first element, resize flag and source carry over from the triggering update; the
        // fields below describe this destination. The data pointer is cleared because only plain
        // numbers are written.
        CAudioParamUpdate u = update;
        u.count = n;
        u.elementSize = info->elementSize;
        u.dataType = info->dataType;
        u.singleGroup = info->isSingleGroup;
        u.singleElement = info->isSingleElement;
        u.values = values.data();
        u.data = nullptr;
        dsts[d].param->setValues(u, dsts[d].lock, context);
    }
}

// Looks at the first element of every stored group, whichever group has changed, since one group's
// value alone can't decide the result. First values of 0, 0 and 1 give 0.0; with none at 0.5 or
// above the result is 1.0. It goes to group 0 of the first destination.
void CAudioParamFilterBypassGroupSolo::apply(CAudioParamFilterRecord* srcs, int32_t srcCount,
                                             CAudioParamFilterRecord* dsts, int32_t dstCount,
                                             const CAudioParamUpdate& update, const CAudioParamChangeContext& context) {
    if (srcCount < 1 || dstCount < 1) return;
    const CAudioParamStorage& s = *srcs[0].storage;
    double result = 1.0;
    if (s.getElementSize() >= 1) {
        for (int32_t g = 0; g < s.getGroupCount(); ++g) {
            if (s.getElementCount(g) >= 1 && s.getValue(g, 0, 0) >= 0.5) {
                result = 0.0;
                break;
            }
        }
    }
    setSwitch(dsts[0], 0, result, update.source, context);
}

// Writes 0.0 when two elements of the group share a positive number, otherwise 1.0. Values 0, 2,
// 1, 2 leave 1, 2, 2 after sorting, so a pair is found; 1, 2, 3 has none. Zero and negative
// numbers mean unpaired and are dropped, so two zeros don't match.
void CAudioParamFilterBypassMS::apply(CAudioParamFilterRecord* srcs, int32_t srcCount, CAudioParamFilterRecord* dsts,
                                      int32_t dstCount, const CAudioParamUpdate& update,
                                      const CAudioParamChangeContext& context) {
    if (srcCount < 1 || dstCount < 1) return;
    const int32_t group = update.group == CAudioParamUpdate::kWholeBlock ? 0 : update.group;
    const CAudioParamStorage& s = *srcs[0].storage;
    // A group that is not stored has no elements: no pair is counted.
    const int32_t n = s.getElementSize() >= 1 && group >= 0 && group < s.getGroupCount() ? s.getElementCount(group) : 0;
    // The positive pair numbers, sorted: a pair is complete when one repeats.
    CArray<int64_t> used;
    used.reserve(n > 0 ? n : 1);
    for (int32_t i = 0; i < n; ++i) {
        const int64_t k = roundToInt64(s.getValue(group, i, 0));
        if (k > 0) used.add(k);
    }
    // The loop below compares neighbours only, so equal numbers must be brought together first.
    std::sort(used.begin(), used.end());
    bool paired = false;
    for (int32_t i = 1; i < used.count() && !paired; ++i) paired = used[i] == used[i - 1];
    // The change's own group: a whole-block change stays one.
    setSwitch(dsts[0], update.group, paired ? 0.0 : 1.0, update.source, context);
}

}  // namespace qel
