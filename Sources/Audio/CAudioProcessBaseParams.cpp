// The node's parameter bindings: listeners on live parameters, fixed
// parameters from the definition, remap names and owned filters.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

namespace {

// Passed to errorTraceAdd as the place an error came from when a filter fails to initialise.
const char* const kAudioProcessBaseParamsSource = "Sources/Audio/CAudioProcessBase";

// What a fixed parameter without a definition reads: no groups, so every
// value reads as 0.
const CAudioParamStorage& zeroStorage() {
    // A function static, so its address stays valid and bindParamRef can hand it to value fields.
    static const CAudioParamStorage zeros{};
    return zeros;
}

}  // namespace

// Without a definition, or without an entry for the index, both fields keep what they held.
void CAudioProcessBase::bindParam(int32_t index, const CAudioParamStorage** valueField, uint32_t* maskField) {
    if (!m_definition) return;
    const CAudioParamAllocDef* ref = m_definition->findParamAlloc(index);
    if (ref) bindParamRef(ref, valueField, maskField);
}

// Node "a.b" with parameter "gain" gives "a.b.gain". A remapped or registered name gets a
// listener; otherwise the parameter is fixed and reads its defaults or 0.
void CAudioProcessBase::bindParamRef(const CAudioParamAllocDef* ref, const CAudioParamStorage** valueField,
                                     uint32_t* maskField) {
    if (!ref) return;
    CString fullName = m_name;
    fullName.appendChar('.');
    fullName.append(ref->paramName);
    // Tested before the definition, because a remapped name is listened to even if the definition
    // leaves the parameter unregistered or lacks it.
    if (m_collector && m_collector->isRemapped(fullName)) {
        listen(fullName, valueField, maskField, ref->useAllGroups, ref->useAllElements);
        return;
    }
    CAudioParamDef* def = m_definition ? m_definition->findParamDef(ref->paramName) : nullptr;
    if (def && def->isRegistered() && m_collector) {
        listen(fullName, valueField, maskField, ref->useAllGroups, ref->useAllElements);
        return;
    }
    if (maskField) {
        *maskField = 0;
        // The list keeps the address, so the mask field must not move while the list is in use.
        m_fixedParams.add(maskField);
    }
    // Points at the definition's own defaults, not at a copy, so the definition must outlive the
    // use of the field.
    if (valueField) *valueField = def ? &def->getInfo().defaultValues : &zeroStorage();
}

void CAudioProcessBase::addParamListener(const CString& name, const CAudioParamStorage** valueField,
                                         uint32_t* maskField, bool allGroups, bool allElements) {
    if (m_collector) listen(name, valueField, maskField, allGroups, allElements);
}

// Uses m_collector untested, so callers check it first. All records share m_changePending, and -1
// takes the place of the node's own group or stack index when all are wanted.
void CAudioProcessBase::listen(const CString& name, const CAudioParamStorage** valueField, uint32_t* maskField,
                               bool allGroups, bool allElements) {
    CAudioParam* param = m_collector->findParamRemapped(name);
    CAudioParamListenerRecord* r = param->addListener(valueField, &m_changePending, maskField,
                                                      allGroups ? -1 : m_groupIndex, allElements ? -1 : m_stackIndex);
    // Records go in at the front, so releaseParamBindings removes the newest first.
    r->processNext = m_listeners;
    m_listeners = r;
}

void CAudioProcessBase::registerRemap(const CString& oldName, const CString& newName) {
    if (!m_collector) return;
    m_collector->addRemap(oldName, newName);
    m_remapNames.add(oldName);
}

// Names resolve against the node name plus suffix: node "a.b", suffix ".eq" and name "gain" give
// "a.b.eq.gain".
CErrorTrace* CAudioProcessBase::addParamFilter(CAudioParamFilterDef* filterDef, const CString& suffix,
                                               CAudioProcessDefBase* processDef) {
    CAudioParamFilter* filter = filterDef->createFilter();
    CString base = m_name;
    if (!suffix.isEmpty()) base.append(suffix);
    CStringArray srcNames;
    CStringArray dstNames;
    const CStringArray* from[2] = {&filterDef->getSrcNames(), &filterDef->getDstNames()};
    CStringArray* to[2] = {&srcNames, &dstNames};
    for (int32_t k = 0; k < 2; ++k) {
        for (int32_t i = 0; i < from[k]->count(); ++i) {
            CString resolved;
            resolveParamPath(resolved, processDef, (*from[k])[i], base);
            to[k]->add(resolved);
        }
    }
    CErrorTrace* e = filter->init(filterDef, m_collector, srcNames, dstNames);
    // The filter is not in m_filters yet, so it has to be deleted here.
    if (e) {
        delete filter;
        return errorTraceAdd(e, kAudioProcessBaseParamsSource, __LINE__, m_name, CString::empty());
    }
    filter->activate();
    m_filters.add(filter);
    return nullptr;
}

void CAudioProcessBase::releaseParamBindings() {
    while (m_listeners) {
        CAudioParamListenerRecord* r = m_listeners;
        // The link is read before removeListener, after which r is not touched again.
        m_listeners = r->processNext;
        r->param->removeListener(r);
    }
    if (m_collector)
        for (int32_t i = 0; i < m_remapNames.count(); ++i) m_collector->releaseRemap(m_remapNames[i]);
    m_remapNames.destroy();
    m_filters.clear();
}

}  // namespace qel
