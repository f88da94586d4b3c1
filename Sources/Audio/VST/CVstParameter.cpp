/*
 * Holds normalised values within 0..1 and finds parameters by position or id. The container pairs
 * an owning vector in insertion order with an id-sorted index of positions into it. The two must
 * change together, or an id would lead to the wrong parameter.
 */
#include "Audio/VST/CVstParameter.h"

#include <algorithm>
#include <cmath>

namespace qel {
namespace vst {

CVstParameter::CVstParameter(const ParameterInfo& info, ParamValue initial) : m_info(info), m_valueNormalized(0.0) {
    // NaN fails this comparison as a negative value does, so both leave the 0.0 set above; 1.7 is
    // stored as 1.0.
    if (initial > 0.0) m_valueNormalized.store(initial < 1.0 ? initial : 1.0, std::memory_order_relaxed);
}

bool CVstParameter::setNormalized(ParamValue v) {
    // Must come before the clamp, which lets NaN through; NaN also differs from itself, so every
    // call would count as a change.
    if (std::isnan(v)) return false;
    v = std::clamp(v, 0.0, 1.0);
    if (v == m_valueNormalized.load(std::memory_order_relaxed)) return false;
    m_valueNormalized.store(v, std::memory_order_relaxed);
    changed();
    return true;
}

ParamValue CVstParameter::inRange(ParamValue v) const {
    return std::isnan(v) ? m_info.defaultNormalizedValue : std::clamp(v, 0.0, 1.0);
}

bool CVstParameterContainer::addParameter(CVstParameter* parameter) {
    std::unique_ptr<CVstParameter> owned(parameter);
    if (!owned) return false;
    const ParamID id = owned->getId();
    // One search serves both the duplicate test and the insertion: with ids 5 and 9, adding 7
    // stops at 9 and inserts before it.
    auto at = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                               [](const CIndexEntry& e, ParamID key) { return e.id < key; });
    if (at != m_byId.end() && at->id == id) return false;
    m_byId.insert(at, CIndexEntry{id, static_cast<int32>(m_parameters.size())});
    m_parameters.push_back(std::move(owned));
    return true;
}

CVstParameter* CVstParameterContainer::getParameterByIndex(int32 index) const {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return m_parameters[static_cast<size_t>(index)].get();
}

CVstParameter* CVstParameterContainer::getParameter(ParamID id) const {
    auto at = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                               [](const CIndexEntry& e, ParamID key) { return e.id < key; });
    if (at == m_byId.end() || at->id != id) return nullptr;
    return m_parameters[static_cast<size_t>(at->index)].get();
}

void CVstParameterContainer::removeAll() {
    m_byId.clear();
    m_parameters.clear();
}

}  // namespace vst
}  // namespace qel
