// IIR filter ("audio:modFilterIIR"): filters its channel through a cascade of
// second-order sections made by a filter-coefficient generator. Parameter 0
// ("index") picks the generator from the definition's "gen-array"; the other
// parameters are the generator's named points. Sections are rebuilt only when
// the generator or a point value changes, and glide to new coefficients.
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CArray.h"
#include "Core/CMap.h"

namespace qel {

class CAudioFilterGenArray;
class CAudioParamStorage;

class CModFilterIIRModule : public CAudioModule {
public:
    static constexpr int32_t kParamIndex = 0;

    // One running section: its state block and the kernels that run it.
    struct SectionState {
        double* state;  // pooled reference-counted block
        const CDCDAWKernel* initKernel;
        const CDCDAWKernel* updateKernel;
        const CDCDAWKernel* blockKernel;
        int32_t stateSize;
    };

    CModFilterIIRModule() = default;
    ~CModFilterIIRModule() override;

    // First call: resolves the generator array and the point parameters.
    // Every call: drops the sections; the next prepare rebuilds.
    void init() override;
    // Clears the memories and glides of the sections; coefficients stay.
    void reset() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    int32_t getTypeIndex() const { return m_typeIndex; }
    CAudioFilterGen* getGenerator() const { return m_gen; }
    int32_t getStateCount() const { return m_states.count(); }
    const SectionState& getState(int32_t i) const { return m_states[i]; }
    int32_t getPointCount() const { return m_pointParams.count(); }

private:
    // Compares the parameters with the last values and rebuilds on a change.
    void updateCheck();
    void rebuild();
    void dropSections();
    // Runs a two-buffer kernel with the coefficients of a section.
    void runWithCoeffs(const CDCDAWKernel* kernel, double* state, const CAudioFilterSection* section);
    // The parameter's value for this worker's group and element.
    double readParam(const CAudioParamStorage* s) const;
    int32_t readTypeIndex() const;
    CDCDAWContext* context() const;

    // The definition look-ups of bindParams are still to be made.
    bool m_firstInit = true;
    bool m_rebuildPending = true;
    const CAudioParamStorage* m_typeParam = nullptr;
    CAudioFilterGenArray* m_genArray = nullptr;
    const CStringMap<int32_t>* m_pointNames = nullptr;  // the definition's
    CArray<const CAudioParamStorage*> m_pointParams;
    int32_t m_typeIndex = 0;
    CAudioFilterGen* m_gen = nullptr;
    CArray<double> m_pointValues;
    CArray<SectionState> m_states;
    CAudioFilterSectionList m_sections;
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {
public:
    // A missing generator array is logged by the first worker only.
    bool genArrayMissingLogged = false;
};

class CModFilterIIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;

    // The generator points' names by position among the point parameters
    // (the parameter allocations in order but "count", "index" and "points"),
    // shared by every worker; made by the first call (instances may be built
    // on several threads at once).
    const CStringMap<int32_t>& pointNames();

private:
    std::once_flag m_pointNamesMade;
    CStringMap<int32_t> m_pointNames;
};

}  // namespace qel
