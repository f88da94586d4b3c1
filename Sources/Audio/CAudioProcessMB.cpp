/*
 * Splits the input into frequency bands by building a small graph of filter processes and running
 * one instance of the definition per band. init only binds the parameters and finds the filter
 * definitions; prepare does the building, turning the parameters into a band count and the linked
 * inputs into a port set, adjusting the bands to both and then flattening the graph into
 * m_sequence. process, reset and unlinkAll just walk that null-terminated list. The bands own the
 * sub-processes and the list only borrows them, so it must be rebuilt after each change to the
 * bands.
 */
#include "Audio/CAudioProcessMB.h"

#include <cmath>
#include <initializer_list>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

const char* const kAudioProcessMBSource = "Sources/Audio/CAudioProcessMB";

// The elements are taken by reference so that the array itself holds null afterwards.
void destroyAll(CArray<CAudioProcessBase*>& processes) {
    for (CAudioProcessBase*& p : processes) {
        delete p;
        p = nullptr;
    }
}

// The per-port arrays of different bands can differ in length, so a port beyond the end counts as
// having no process.
inline CAudioProcessBase* at(const CArray<CAudioProcessBase*>& processes, int32_t port) {
    return port >= 0 && port < processes.count() ? processes[port] : nullptr;
}

// Makes room for a port id in the per-port arrays of a band.
void growBand(CAudioProcessMBBand* band, int32_t count) {
    // Only grows; unwireTo does the shortening. The four arrays keep one common length, so a port
    // id valid for one is valid for all, and the wiring code relies on new entries being zero or
    // null.
    if (band->ports.count() >= count) return;
    band->ports.resize(count);
    band->pre.resize(count);
    band->lp.resize(count);
    band->hp.resize(count);
}

// The process definition an attribute names, or null.
CAudioProcessDefBase* findDefinition(const CObject* owner, const char* attribute) {
    const CString path = owner->getAttrString(attribute);
    // Null stands for an empty attribute, for a path that finds nothing and for an object that is
    // not a process definition. The callers treat all three as "stage not used".
    return path.isEmpty() ? nullptr : dynamic_cast<CAudioProcessDefBase*>(owner->findObject(path));
}

}  // namespace

CAudioProcessMBBand::~CAudioProcessMBBand() {
    // The module goes first because it is the end of the chain that the other processes feed.
    delete module;
    module = nullptr;
    destroyAll(hp);
    destroyAll(lp);
    destroyAll(pre);
}

CAudioProcessMB::CAudioProcessMB() { m_directOutput = false; }

CAudioProcessMB::~CAudioProcessMB() {
    // The listeners write into this object's fields.
    releaseParamBindings();
    // The list holds plain pointers to processes that the bands destroy, so it is emptied before
    // them.
    m_sequence.clear();
    m_bands.clear();
}

// ---------------------------------------------------------------------------
// Set-up

CErrorTrace* CAudioProcessMB::init() {
    if (m_definition->multibandFreqParam.isEmpty())
        return errorTraceAdd(nullptr, kAudioProcessMBSource, __LINE__, m_name,
                             "@qelstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute "
                             "defined.");
    if (m_definition->multibandCountParam.isEmpty())
        return errorTraceAdd(nullptr, kAudioProcessMBSource, __LINE__, m_name,
                             "@qelstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute "
                             "defined.");
    CString name;
    // Relative paths hang below this process's name: with m_name "fx.eq", "freq" resolves to
    // "fx.eq.freq" and "/freq" to "freq".
    resolveParamPath(name, m_definition, m_definition->multibandFreqParam, m_name);
    addParamListener(name, &m_freqParam, &m_freqChanged, false, true);
    resolveParamPath(name, m_definition, m_definition->multibandCountParam, m_name);
    addParamListener(name, &m_countParam, &m_countChanged, false, false);

    // Leaves a valid empty list, so that reset, process and unlinkAll can walk it before the first
    // prepare.
    m_sequence.setCount(0);
    m_sequence.add(nullptr);

    m_preDef = findDefinition(m_definition, "multiband-pre");
    // Unlike the pre and hp definitions, which may be null and then change the wiring, a missing
    // low-pass definition ends init.
    CErrorTrace* e = m_definition->findObjectByAttr(&m_lpDef, "multiband-lp", true);
    if (e) return errorTraceAdd(e, kAudioProcessMBSource, __LINE__, m_name, CString::empty());
    m_hpDef = findDefinition(m_definition, "multiband-hp");

    // The names are shared by all bands; the band number passed as the stack index tells the
    // instances apart.
    m_lpName = m_name.concat(CString(".lp"));
    m_hpName = m_name.concat(CString(".hp"));
    m_preName = m_name.concat(CString(".pre"));
    m_modName = m_name.concat(CString(".mod"));

    CStringArray items;
    m_definition->getAttrString("multiband-pt-ports").split(',', items, false, true);
    // Entries that are not numbers of 0 or more are dropped without an error: "1, 2,x,-3" leaves
    // ports 1 and 2.
    for (int32_t i = 0; i < items.count(); ++i) {
        bool ok = false;
        const int32_t port = items[i].trim().toInt(0, &ok);
        if (ok && port >= 0) m_passPorts.add(port);
    }
    return nullptr;
}

CAudioProcessBase* CAudioProcessMB::createSub(CAudioProcessDefBase* definition, const CString& name, int32_t band) {
    if (!definition) return nullptr;
    CAudioProcessBase* process = nullptr;
    // The band number is passed as the stack index. The two true flags mark a stack member and a
    // multiband band, for which createProcess registers no remappings, parameters or filters. On
    // failure the pointer stays null or is reset to null, so the caller gets null and the band
    // runs without that stage.
    CErrorTrace* e = definition->createProcess(&process, name, m_env, m_collector, m_groupIndex, band,
                                               m_sampleBufferPool, true, true);
    if (e) errorTracePrintFree(e);
    return process;
}

// ---------------------------------------------------------------------------
// Virtual operations

void CAudioProcessMB::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* const* p = getSequence(); *p; ++p) (*p)->reset();
}

void CAudioProcessMB::process() {
    gatherInputs();
    // The pass-through links already hold their own references.
    releaseBlockBuffers();
    // List order is processing order: buildSequence puts each source ahead of the processes it
    // feeds, so they read this block's output.
    for (CAudioProcessBase* const* p = getSequence(); *p; ++p) (*p)->process();
}

void CAudioProcessMB::unlinkAll() {
    for (CAudioProcessBase* const* p = getSequence(); *p; ++p) (*p)->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

int32_t CAudioProcessMB::computeBandCount() const {
    // Kept as a double: it only bounds the count, whatever the stored value.
    double requested = 1.0;
    const CAudioParamStorage* count = m_countParam;
    // With no usable storage, or with neither group values nor defaults, the request stays at one
    // band.
    if (count && count->isValid() && count->getElementSize() >= 1) {
        const int32_t group = count->isSingleGroup() ? 0 : m_groupIndex;
        if (count->getElementCount(group) > 0)
            requested = roundHalfAway(count->getGroupValues(group)[0]);
        else if (count->getDefaultCount() > 0)
            requested = roundHalfAway(count->getDefaults()[0]);
    }

    const double* freqs = nullptr;
    int32_t freqCount = 0;
    int32_t stride = 1;
    const CAudioParamStorage* freq = m_freqParam;
    if (freq && freq->isValid() && freq->getElementSize() >= 1) {
        stride = freq->getElementSize();
        const int32_t group = freq->isSingleGroup() ? 0 : m_groupIndex;
        freqCount = freq->getElementCount(group);
        if (freqCount > 0) {
            freqs = freq->getGroupValues(group);
        } else {
            // Defaults are stored flat, so the division counts whole elements only.
            freqCount = freq->getDefaultCount() / stride;
            freqs = freq->getDefaults();
        }
    }

    // Each accepted crossover adds one band, so n crossovers give n + 1 bands and the result is at
    // least 1. At 48000 Hz with a request of 4 and frequencies 200, 2000 and 30000, the first two
    // are accepted and the third stops the loop at the 24000 limit, giving 3 bands.
    const double nyquist = 0.5 * m_inputSampleRate;
    int32_t bands = 1;
    double previous = 0.0;
    for (int32_t i = 0; i < freqCount && bands < requested; ++i) {
        const double f = freqs[static_cast<size_t>(i) * stride];
        // The negated comparison also stops at NaN. Equal neighbours are accepted; a falling
        // frequency ends the list, and the later ones are ignored even if they would fit.
        if (!(f < nyquist) || (i > 0 && f < previous)) break;
        previous = f;
        ++bands;
    }
    return bands;
}

void CAudioProcessMB::prepare() {
    // This early return keeps unchanged blocks free of allocation and rewiring.
    if (!m_reconfigured && m_freqChanged == 0 && m_countChanged == 0) return;
    const int32_t count = computeBandCount();

    // Port 0 and every port that something feeds.
    int32_t highest = 0;
    for (CAudioProcessPort* port : m_ports)
        if (port->links.count() > 0 && port->number > highest) highest = port->number;
    // Shrinking to nothing first discards the marks of the previous pass. With links on ports 0
    // and 3 the set becomes 1, 0, 0, 1. It is a member because addBand wires new bands from it.
    m_portSet.resize(0);
    m_portSet.resize(highest + 1);
    for (CAudioProcessPort* port : m_ports)
        if (port->number >= 0 && (port->number == 0 || port->links.count() > 0)) m_portSet[port->number] = 1;

    // Ports going away are unwired from the last band down (a band feeds the
    // next one); new ports are wired from the first band up.
    for (int32_t b = m_bands.count() - 1; b >= 0; --b) unwireTo(m_bands[b], m_portSet);
    for (CAudioProcessMBBand* band : m_bands) wireTo(band, m_portSet);
    // Runs after the existing bands match the port set, since added bands wire themselves from it.
    // The sequence comes last, because removed bands leave dangling pointers in the old one.
    setBandCount(count);
    buildSequence();
}

// ---------------------------------------------------------------------------
// Wiring

bool CAudioProcessMB::isPassPort(int32_t port) const {
    for (int32_t p : m_passPorts)
        if (p == port) return true;
    return false;
}

CAudioProcessBase* CAudioProcessMB::previousHp(const CAudioProcessMBBand* band, int32_t port) const {
    // Band 0 has no predecessor; its filters take the process's own input instead.
    if (band->index < 1 || band->index > m_bands.count()) return nullptr;
    return at(m_bands[band->index - 1]->hp, port);
}

// Links one input port to the band. With a high-pass definition the bands form a chain: band 0
// filters the input, each middle band filters the previous band's hp output, and the last band
// takes that output unfiltered. For three bands: input to lp0 and hp0, hp0 to lp1 and hp1, hp1 to
// module 2. Without one, each band low-passes the full input by itself. A single band gets the
// input directly in both cases.
void CAudioProcessMB::wirePort(CAudioProcessMBBand* band, int32_t port) {
    growBand(band, port + 1);
    // Marked even if a sub-process cannot be created below, so wireTo does not try again until the
    // port has been unwired.
    band->ports[port] = 1;
    CAudioProcessBase* module = band->module;
    // Pass-through ports reach every band's module unfiltered under the same port number.
    if (isPassPort(port)) {
        addPortInput(port, module, port);
        return;
    }
    // True for bands that need an lp process: all but the last, and without a high-pass definition
    // also the last one, unless it is the only band.
    const bool lowPass = !band->last || (!m_hpDef && band->index != 0);
    if (lowPass && m_hpDef) {
        CAudioProcessBase* lp = band->lp[port] = createSub(m_lpDef, m_lpName, band->index);
        CAudioProcessBase* hp = band->hp[port] = createSub(m_hpDef, m_hpName, band->index);
        if (band->index == 0) {
            addPortInput(port, lp, 0);
            addPortInput(port, hp, 0);
        } else if (CAudioProcessBase* source = previousHp(band, port)) {
            source->addInput(lp, 0, 0);
            source->addInput(hp, 0, 0);
        }
        // If lp or pre is missing, the module gets nothing on this port. The hp link made above
        // stays, so later bands are still fed.
        if (!lp) return;
        if (m_preDef) {
            CAudioProcessBase* pre = band->pre[port] = createSub(m_preDef, m_preName, band->index);
            if (!pre) return;
            lp->addInput(pre, 0, 0);
            pre->addInput(module, port, 0);
        } else {
            lp->addInput(module, port, 0);
        }
    } else if (lowPass) {
        CAudioProcessBase* lp = band->lp[port] = createSub(m_lpDef, m_lpName, band->index);
        addPortInput(port, lp, 0);
        if (lp) lp->addInput(module, port, 0);
    } else if (m_hpDef && band->index != 0) {
        if (CAudioProcessBase* source = previousHp(band, port)) source->addInput(module, port, 0);
    } else {
        addPortInput(port, module, port);
    }
}

// Undoes wirePort for one port and destroys its filters. The next band must already be unwired
// from this port, because its links are removed through this band's hp process; callers therefore
// work from the last band down.
void CAudioProcessMB::unwirePort(CAudioProcessMBBand* band, int32_t port) {
    if (port >= band->ports.count() || !band->ports[port]) return;
    band->ports[port] = 0;
    CAudioProcessBase* module = band->module;
    if (isPassPort(port)) {
        removePortInput(port, module, port);
        return;
    }
    // Must be the same test as in wirePort, or the wrong links would be removed. It gives the same
    // answer because index and last are set once in addBand and the definitions in init.
    const bool lowPass = !band->last || (!m_hpDef && band->index != 0);
    CAudioProcessBase* lp = band->lp[port];
    CAudioProcessBase* hp = band->hp[port];
    CAudioProcessBase* pre = band->pre[port];
    if (lowPass && m_hpDef) {
        if (pre) {
            pre->removeInput(module, port, 0);
            if (lp) lp->removeInput(pre, 0, 0);
        } else if (lp) {
            lp->removeInput(module, port, 0);
        }
        if (band->index == 0) {
            removePortInput(port, hp, 0);
            removePortInput(port, lp, 0);
        } else if (CAudioProcessBase* source = previousHp(band, port)) {
            source->removeInput(hp, 0, 0);
            source->removeInput(lp, 0, 0);
        }
    } else if (lowPass) {
        if (lp) lp->removeInput(module, port, 0);
        removePortInput(port, lp, 0);
    } else if (m_hpDef && band->index != 0) {
        if (CAudioProcessBase* source = previousHp(band, port)) source->removeInput(module, port, 0);
    } else {
        removePortInput(port, module, port);
    }
    // Deleted only after the explicit links are gone; unlinkAll then drops whatever links remain,
    // so that no neighbour keeps a pointer to a deleted process.
    for (CAudioProcessBase** slot : {&band->pre[port], &band->lp[port], &band->hp[port]}) {
        if (!*slot) continue;
        (*slot)->unlinkAll();
        delete *slot;
        *slot = nullptr;
    }
}

void CAudioProcessMB::unwireTo(CAudioProcessMBBand* band, const CArray<uint8_t>& set) {
    for (int32_t p = band->ports.count() - 1; p >= 0; --p)
        if (band->ports[p] && !(p < set.count() && set[p])) unwirePort(band, p);
    // Cuts only the unused tail; gaps stay, since the index is the port id. Ports 1, 0, 1 with a
    // set holding just port 0 shrink to length 1.
    int32_t count = band->ports.count();
    while (count > 0 && !band->ports[count - 1]) --count;
    // The processes of the dropped ports went with their unwiring.
    band->ports.resize(count);
    band->pre.resize(count);
    band->lp.resize(count);
    band->hp.resize(count);
}

void CAudioProcessMB::wireTo(CAudioProcessMBBand* band, const CArray<uint8_t>& set) {
    // Skips ports that are already wired, so existing filters and their state survive a
    // reconfiguration.
    for (int32_t p = 0; p < set.count(); ++p)
        if (set[p] && !(p < band->ports.count() && band->ports[p])) wirePort(band, p);
}

void CAudioProcessMB::addBand(bool last) {
    auto* band = poolNew<CAudioProcessMBBand>();
    band->index = m_bands.count();
    band->last = last;
    m_bands.add(band);
    // The module has to exist before wireTo, which links the filters to it.
    band->module = createSub(m_definition, m_modName, band->index);
    wireTo(band, m_portSet);
    addOutputProcess(band->module);
}

void CAudioProcessMB::removeLastBand() {
    const int32_t i = m_bands.count() - 1;
    if (i < 0) return;
    CAudioProcessMBBand* band = m_bands[i];
    // The filters come off while the module and the previous band still exist, as unwirePort needs
    // both.
    for (int32_t p = band->ports.count() - 1; p >= 0; --p) unwirePort(band, p);
    if (band->module) {
        removeOutputProcess(band->module);
        band->module->unlinkAll();
    }
    // Destroys the band and its module, which is why the module has just left the outputs and been
    // unlinked.
    m_bands.removeAt(i);
}

// Keeps as many bands as possible, but replaces one whose wiring depends on being last or alone.
// Expects a count of at least 1, which computeBandCount ensures; an equal count changes nothing.
void CAudioProcessMB::setBandCount(int32_t count) {
    const int32_t current = m_bands.count();
    if (count < current) {
        // With a high-pass definition, going from 4 to 2 removes bands 3, 2 and 1 and adds a new
        // band 1 wired as last. Without one, band 1 already has the right wiring and stays. Going
        // to 1 always rebuilds band 0, whose input must then be unfiltered.
        const int32_t lowest = count < 2 || m_hpDef ? count - 1 : count;
        while (m_bands.count() > lowest) removeLastBand();
        if (count == 1 || m_hpDef) addBand(true);
    } else if (count > current) {
        // The old last band has no hp to feed a successor, and a single band has no lp either.
        // Going from 2 to 4 with a high-pass definition replaces band 1 and adds bands 2 and 3,
        // only the latter marked last.
        if (current == 1 || (m_hpDef && current >= 1)) removeLastBand();
        while (m_bands.count() < count) addBand(m_bands.count() == count - 1);
    }
}

void CAudioProcessMB::buildSequence() {
    m_sequence.setCount(0);
    for (const CAudioProcessMBBand* band : m_bands) {
        // Within a band lp comes before pre, which it feeds, and the module follows both; hp comes
        // ahead of the next band's filters. Null entries must be skipped, as a null would end the
        // list early. Three bands on one port with pre and hp give lp, pre, hp, module twice, then
        // the last module.
        for (const CArray<CAudioProcessBase*>* list : {&band->lp, &band->pre, &band->hp})
            for (CAudioProcessBase* p : *list)
                if (p) m_sequence.add(p);
        if (band->module) m_sequence.add(band->module);
    }
    m_sequence.add(nullptr);
}

}  // namespace qel
