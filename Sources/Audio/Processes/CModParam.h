// One parameter of an analysis worker: the storage that regModuleParam hands
// out and the change flag the terminal sets before prepare (and clears
// after), read by the rule all analysis workers share.
#pragma once

#include <cmath>
#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminal.h"

namespace qel {

struct CModParam {
    const CAudioParamStorage* storage = nullptr;
    bool changed = false;

    // Value 0 of the worker's element of its group (group 0 of a
    // single-group, element 0 of a single-element parameter); the default at
    // that element, else the first default, where the group or element is
    // missing; `fallback` when the storage holds no values.
    double read(const CAudioModule& worker, double fallback) const {
        const CAudioParamStorage* s = storage;
        if (!s || !s->isValid()) return fallback;
        const int32_t group = s->isSingleGroup() ? 0 : worker.group;
        const int32_t element = s->isSingleElement() ? 0 : worker.element;
        const int32_t size = s->getElementSize();
        if (size < 1) return fallback;
        if (group >= 0 && element >= 0 && element < s->getElementCount(group))
            return s->getGroupValues(group)[static_cast<size_t>(element) * size];
        const int32_t rows = s->getDefaultCount() / size;
        if (rows < 1) return fallback;
        return s->getDefaults()[static_cast<size_t>(element >= 0 && element < rows ? element : 0) * size];
    }
    // The value rounded to the nearest integer, halves away from zero, and
    // clamped to lo..hi.
    int32_t readStep(const CAudioModule& worker, int32_t fallback, int32_t lo, int32_t hi) const {
        const double v = std::round(read(worker, fallback));
        if (!(v >= lo)) return lo;
        if (v > hi) return hi;
        return static_cast<int32_t>(v);
    }
};

// Points the worker's change flags at `params` and fetches their storages.
template <int32_t N>
void bindModParams(CAudioModule& worker, CModParam (&params)[N]) {
    for (int32_t i = 0; i < N; ++i) {
        worker.setParamFlag(i, &params[i].changed);
        regModuleParam(worker.owner, i, &params[i].storage);
    }
}

}  // namespace qel
