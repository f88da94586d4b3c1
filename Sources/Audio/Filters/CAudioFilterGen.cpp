/*
 * Builds and frees the second-order sections that filter generators produce. A list's count may be
 * reset to 0 while its old section pointers stay in the array; appending then replaces them slot
 * by slot, and releaseFilterSections frees what is left. Point values are looked up by name
 * through an index map.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"

namespace qel {

void releaseFilterSections(CPtrArray& sections, int32_t count, int32_t from) {
    if (from < 0) from = 0;
    if (count > sections.count()) count = sections.count();
    for (int32_t i = count - 1; i >= from; --i) {
        CAudioFilterSection* s = static_cast<CAudioFilterSection*>(sections[i]);
        if (!s) continue;
        // The shared block loses just this section's reference before the section goes back to the
        // pool.
        if (s->combined) refBlockRelease(s->combined);
        poolDelete(s);
        sections[i] = nullptr;
    }
}

bool CAudioFilterPoints::find(const CString& name, double& value) const {
    if (!names || !values) return false;
    const int32_t* pos = names->get(name);
    if (!pos || *pos < 0 || *pos >= count) return false;
    value = values[*pos];
    return true;
}

CAudioFilterSection* CAudioFilterGen::appendSection(CAudioFilterSectionList& list, double b0, double b1, double b2,
                                                    double a0, double a1, double a2) {
    CAudioFilterSection* s = appendEmptySection(list);
    // a0 must not be 0. With a0 = 2, b0 = 1 is stored as 0.5; the denominator starts at a1 because
    // a0 has become 1.
    s->numerator.add(b0 / a0);
    s->numerator.add(b1 / a0);
    s->numerator.add(b2 / a0);
    s->denominator.add(a1 / a0);
    s->denominator.add(a2 / a0);
    return s;
}

CAudioFilterSection* CAudioFilterGen::appendEmptySection(CAudioFilterSectionList& list) {
    CAudioFilterSection* s = poolNew<CAudioFilterSection>();
    // A count outside the array is pulled back in, so the append leaves no gap.
    if (list.count < 0) list.count = 0;
    if (list.count > list.sections.count()) list.count = list.sections.count();
    if (list.count < list.sections.count()) {
        // A stale section left in the slot by the previous call.
        releaseFilterSections(list.sections, list.count + 1, list.count);
        list.sections[list.count] = s;
    } else {
        list.sections.add(s);
    }
    ++list.count;
    return s;
}

void CAudioFilterBypassGen::calcCoeffs(CAudioFilterSectionList&, const CAudioFilterPoints&, CDCDAWContext*, double) {}

}  // namespace qel
