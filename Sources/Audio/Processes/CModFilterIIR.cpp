/*
 * Runs a channel through a chain of filter sections whose coefficients come from a generator
 * picked by index. bindParams looks up the generator array and the point parameters once. prepare
 * compares the parameters with the values last used and, on a change, lets the generator fill the
 * section list and feeds each section to its state block. process then runs the block kernels in
 * order, each on the output of the one before. Sections hold coefficients and states hold running
 * memories; they match by index, so both lists are dropped together.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CFilterKernels.h"
#include "Audio/Processes/CModParam.h"
#include "Core/CErrorTrace.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"

namespace qel {

namespace {

// A parameter allocation that is a generator point.
const CString* pointName(const CAudioParamAllocDef* ref) {
    if (!ref) return nullptr;
    const CString& name = ref->paramName;
    // Null tells the caller to skip the allocation. pointNames and bindParams must both use this
    // test, or a name's position would no longer match its parameter's place in m_pointParams.
    return name.equals("count") || name.equals("index") || name.equals("points") ? nullptr : &name;
}

}  // namespace

CAudioProcessBase* CModFilterIIRDef::createInstance() { return new CModFilterIIR(); }

const CStringMap<int32_t>& CModFilterIIRDef::pointNames() {
    // Only accepted allocations advance the position: with "index", "freq", "count", "gain" in
    // that order, "freq" gets 0 and "gain" gets 1.
    std::call_once(m_pointNamesMade, [this] {
        int32_t position = 0;
        for (const auto& node : getParamAllocs())
            if (const CString* name = pointName(node.value)) m_pointNames.findOrInsert(*name)->value = position++;
    });
    return m_pointNames;
}

CModFilterIIRModule::~CModFilterIIRModule() { dropSections(); }

void CModFilterIIRModule::bindParams() {
    regModuleParam(owner, kParamIndex, &m_typeParam);
    // The look-ups are made once, where the worker is made (off the audio
    // thread for the workers a terminal makes ahead).
    if (!m_firstInit) return;
    m_firstInit = false;
    CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    if (def) {
        CAudioFilterGenArray* array = nullptr;
        // A failed look-up is printed and freed here, not returned. With m_genArray null,
        // updateCheck returns at once, no section is built and the input passes unfiltered.
        if (CErrorTrace* e = def->findObjectByAttr(&array, "gen-array", true)) errorTracePrintFree(e);
        m_genArray = array;
    }
    auto* process = dynamic_cast<CModFilterIIR*>(owner);
    if (!m_genArray && !(process && process->genArrayMissingLogged)) {
        if (process) process->genArrayMissingLogged = true;
        const CString path = def ? def->getAttrString("gen-array").toUtf8() : CString();
        const CString name = owner ? owner->getName().toUtf8() : CString();
        // Each string is cut at 1023 bytes, so both together with the fixed text fit in the
        // buffer.
        char line[2200];
        std::snprintf(line, sizeof(line), "The 'gen-array' '%.1023s' not found.%s%.1023s", path.c8(),
                      name.isEmpty() ? "" : " // ", name.isEmpty() ? "" : name.c8());
        logLine(line);
    }
    if (auto* filterDef = dynamic_cast<CModFilterIIRDef*>(def)) {
        m_pointNames = &filterDef->pointNames();
        // Walks the allocations in the order pointNames uses, so m_pointParams[k] is the parameter
        // whose name maps to k.
        for (const auto& node : def->getParamAllocs()) {
            if (!pointName(node.value)) continue;
            const CAudioParamStorage* storage = nullptr;
            regModuleParam(owner, node.value->index, &storage);
            m_pointParams.add(storage);
        }
    }
}

void CModFilterIIRModule::init() {
    dropSections();
    m_rebuildPending = true;
}

void CModFilterIIRModule::reset() {
    for (int32_t i = 0; i < m_sections.count && i < m_sections.sections.count(); ++i) {
        const auto* section = static_cast<const CAudioFilterSection*>(m_sections.sections[i]);
        if (!section || !section->kernels) continue;
        // rebuild stops early when the pool gives no block, so a section may still lack a state.
        // It gets an entry here and its block below.
        if (i >= m_states.count()) {
            const CDCDAWBiquadKernels* k = section->kernels;
            m_states.add(SectionState{nullptr, k->init, k->update, k->block, k->stateSize});
        }
        SectionState& s = m_states[i];
        const uint32_t size = static_cast<uint32_t>(section->kernels->stateSize);
        if (s.state && sampleBlockHeader(s.state)->capacity < size) {
            refBlockRelease(s.state);
            s.state = nullptr;
        }
        if (!s.state) s.state = static_cast<double*>(sampleBufferAcquire(bufferPool, size));
        if (s.state) runWithCoeffs(s.initKernel, s.state, section);
    }
}

void CModFilterIIRModule::prepare() {
    if (prepareNeeded) {
        // Dropping the states makes the coming rebuild start new ones with the init kernels
        // instead of updating the old.
        dropSections();
        m_rebuildPending = true;
    }
    updateCheck();
}

double CModFilterIIRModule::readParam(const CAudioParamStorage* s) const {
    return CModParam{s, false}.read(*this, 0.0);
}

int32_t CModFilterIIRModule::readTypeIndex() const {
    const double v = std::round(readParam(m_typeParam));
    // Written with a negation so that NaN fails as well; casting NaN or a value outside int32_t is
    // undefined. 2.6 gives 3, NaN gives -1.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return -1;
    return static_cast<int32_t>(v);
}

CDCDAWContext* CModFilterIIRModule::context() const { return owner ? owner->getKernelContext() : nullptr; }

void CModFilterIIRModule::updateCheck() {
    if (!m_genArray) return;
    const int32_t points = m_pointParams.count();
    // While a point parameter is missing or invalid nothing is updated: existing sections keep
    // their coefficients and a pending rebuild stays pending.
    for (int32_t i = 0; i < points; ++i)
        if (!m_pointParams[i] || !m_pointParams[i]->isValid()) return;

    bool changed = false;
    // The first pass takes all values without comparing and sizes m_pointValues, which the
    // comparing branch relies on.
    if (m_rebuildPending) {
        m_rebuildPending = false;
        m_typeIndex = readTypeIndex();
        m_gen = m_genArray->getItem(m_typeIndex);
        m_pointValues.resize(points);
        for (int32_t i = 0; i < points; ++i) m_pointValues[i] = readParam(m_pointParams[i]);
        changed = true;
    } else {
        const int32_t type = readTypeIndex();
        if (type != m_typeIndex) {
            m_typeIndex = type;
            m_gen = m_genArray->getItem(type);
            // The old states belong to another generator's sections, so they are not updated in
            // place; rebuild acquires new ones.
            dropSections();
            changed = true;
        }
        for (int32_t i = 0; i < points; ++i) {
            const double v = readParam(m_pointParams[i]);
            // NaN on either side never counts as a change.
            if (v < m_pointValues[i] || v > m_pointValues[i]) {
                m_pointValues[i] = v;
                changed = true;
            }
        }
    }
    // Without a generator for the index the states go too, and process hands the input through.
    if (!m_gen)
        dropSections();
    else if (changed)
        rebuild();
}

// Replaces the coefficients but keeps the states. A section that has a state gets the update
// kernel, a further one a new block and the init kernel: going from 2 sections to 3 updates states
// 0 and 1 and initialises state 2.
void CModFilterIIRModule::rebuild() {
    noteAudioWork(CAudioWork::kCoefficients);
    releaseFilterSections(m_sections.sections, m_sections.sections.count(), 0);
    m_sections.sections.setCount(0);
    m_sections.count = 0;
    // The position a name maps to is the index of its value in m_pointValues.
    const CAudioFilterPoints points{m_pointNames, m_pointValues.count(), m_pointValues.data()};
    m_gen->calcCoeffs(m_sections, points, context(), sampleRate);

    const int32_t n = m_sections.count < m_sections.sections.count() ? m_sections.count : m_sections.sections.count();
    if (n <= 0) return;
    // All sections are checked before a kernel runs, so an unusable one empties the chain instead
    // of leaving it half updated.
    for (int32_t j = 0; j < n; ++j) {
        const auto* section = static_cast<const CAudioFilterSection*>(m_sections.sections[j]);
        if (!section || !section->kernels) {
            dropSections();
            return;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        const auto* section = static_cast<const CAudioFilterSection*>(m_sections.sections[j]);
        if (j >= m_states.count()) {
            const CDCDAWBiquadKernels* k = section->kernels;
            double* state = static_cast<double*>(sampleBufferAcquire(bufferPool, static_cast<uint32_t>(k->stateSize)));
            // Without a block the chain stays shorter; process runs the states made so far.
            if (!state) return;
            m_states.add(SectionState{state, k->init, k->update, k->block, k->stateSize});
            runWithCoeffs(k->init, state, section);
        } else {
            runWithCoeffs(m_states[j].updateKernel, m_states[j].state, section);
        }
    }
}

// Gives the kernel its coefficients as one contiguous run: the combined table if the section has
// one, else numerator then denominator, copied to a pooled block. 3 and 2 values make 5 doubles,
// 40 bytes. That block is released right after the run, so it serves this one call only.
void CModFilterIIRModule::runWithCoeffs(const CDCDAWKernel* kernel, double* state, const CAudioFilterSection* section) {
    CDCDAWContext* ctx = context();
    if (!ctx || !state) return;
    if (section->combined) {
        ctx->run(kernel, section->combinedLength, state, section->combined, sampleRate);
        return;
    }
    const int32_t nb = section->numerator.count(), na = section->denominator.count();
    if (nb < 0 || na < 0) return;
    auto* coeffs = static_cast<double*>(sampleBufferAcquire(bufferPool, static_cast<uint32_t>(nb + na) * 8u));
    if (!coeffs) return;
    if (nb) std::memcpy(coeffs, section->numerator.data(), sizeof(double) * nb);
    if (na) std::memcpy(coeffs + nb, section->denominator.data(), sizeof(double) * na);
    ctx->run(kernel, nb + na, state, coeffs, sampleRate);
    refBlockRelease(coeffs);
}

void CModFilterIIRModule::dropSections() {
    for (int32_t i = 0; i < m_states.count(); ++i)
        if (m_states[i].state) refBlockRelease(m_states[i].state);
    m_states.resize(0);
    releaseFilterSections(m_sections.sections, m_sections.sections.count(), 0);
    m_sections.sections.setCount(0);
    m_sections.count = 0;
}

void CModFilterIIRModule::process() {
    const int32_t n = blockLength > 0 ? blockLength : 0;
    const uint32_t bytes = static_cast<uint32_t>(n) * 8u;
    CDCDAWContext* ctx = context();
    for (int32_t k = 0; k < outputCount; ++k) {
        double* in = inputs[k] ? inputs[k]->buffer : nullptr;
        if (!in) {
            // A missing input still gets a block of its own, filled with silence.
            auto* silent = static_cast<double*>(sampleBufferAcquire(bufferPool, bytes));
            if (silent) std::memset(silent, 0, bytes);
            outputs[k].buffer = silent;
            continue;
        }
        // The section chain filters the first channel; a whole-input worker
        // passes the others.
        double* current = in;
        if (k == 0 && ctx) {
            for (int32_t j = 0; j < m_states.count(); ++j) {
                // Each section writes to a new block, and the block it read is released unless it
                // is the input, which belongs to the sender. If the pool gives none, the chain
                // ends there and the last result goes out.
                auto* out = static_cast<double*>(sampleBufferAcquire(bufferPool, bytes));
                if (!out) break;
                ctx->run(m_states[j].blockKernel, n, out, m_states[j].state, current);
                if (current != in) refBlockRelease(current);
                current = out;
            }
        }
        // An unfiltered channel shares the input block; the extra reference lets outputs[k] be
        // released like a new block.
        if (current == in) refBlockRetain(in);
        outputs[k].buffer = current;
    }
}

}  // namespace qel
