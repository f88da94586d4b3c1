/*
 * Keeps a set of spectrum slots and turns them into child views, so that new parameter values,
 * export names and label lists show up on screen. Parameter updates enter at updateParamState,
 * which picks a route by comparing against the pointers stored in onRegisterUIParam. The import
 * route changes the slots, then runs the colour route, which fills the label list and refreshes
 * the views through updateSlotView. The static route waits for its five parameters and handles one
 * slot after another. Snapshots and reference curves go the other way: they are written to the
 * static data parameter, then the slot is enabled.
 */
#include "UI/Controls/CSpectrumContainer.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CRounding.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListAudio.h"
#include "UI/CParamBridge.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumCurve.h"

namespace qel {

namespace {

constexpr double kSpectrumContainerDbPerLn = 8.685889638065035;  // 20 / ln 10

// Element `i` of the parameter (current group unless given), to the nearest
// integer.
int32_t intValue(CUIParam* param, int32_t i, int32_t group = -1) { return roundToInt32(param->getValues(i, group)[0]); }

// Unrounded, unlike intValue, for callers that apply their own threshold.
double plainValue(CUIParam* param, int32_t i) { return param->getValues(i, -1)[0]; }

// The colour name of `index` in the swatch, empty without one.
CString colorText(CColorSwatch* swatch, int32_t index) {
    const CString* name = swatch ? swatch->findColorName(index) : nullptr;
    return name ? *name : CString();
}

}  // namespace

// Needs f above 0, since the logarithms have no finite value at 0. The kinds are offset so that
// they pass through about -45 dB at 1000 Hz.
double CSpectrumContainer::referenceLevel(int32_t kind, double f) {
    const double q = f * f;
    // A natural logarithm, not a count of octaves. The slope factors below make up for it by
    // including 1 / ln 2: 4.328 x ln 2 = 3 dB per octave, so kind 1 gives -45 dB at 1000 Hz and
    // -48 dB at 2000 Hz. Kinds 2 and 3 fall by 6 and 4.5 dB per octave.
    const double octaves = std::log(f / 1000.0);
    switch (kind) {
        case 0:
            return -45.0;
        case 1:
            return -4.32808512266689 * octaves - 45.0;
        case 2:
            return -8.65617024533378 * octaves - 45.0;
        case 3:
            return -6.4921276840003355 * octaves - 45.0;
        // The A-weighting curve, with the corner frequencies already squared (424.36 = 20.6
        // squared). Weighting formulas of this form lie slightly below 0 dB at 1000 Hz, here by
        // about 2 dB, hence -43 instead of -45.
        case 4: {
            const double t =
                148840000.0 * q * q / ((q + 424.36) * std::sqrt((q + 11599.29) * (q + 544496.41)) * (q + 148840000.0));
            return kSpectrumContainerDbPerLn * std::log(t) - 43.0;
        }
        // The B-weighting curve; the smaller offset again brings 1000 Hz to about -45 dB.
        case 5: {
            const double t = 148840000.0 * f * q / ((q + 424.36) * std::sqrt(q + 25122.25) * (q + 148840000.0));
            return kSpectrumContainerDbPerLn * std::log(t) - 44.83;
        }
        // The C-weighting curve, with just the outer two corners of the A curve.
        case 6: {
            const double t = 148840000.0 * q / ((q + 424.36) * (q + 148840000.0));
            return kSpectrumContainerDbPerLn * std::log(t) - 44.94;
        }
        // A fall of 4.5 dB per octave, bent down at both ends: the fraction is about one half, or
        // -6 dB, at 40 Hz (1600 = 40 squared) and at 11500 Hz.
        default: {
            const double u = 132250000.0 * q / ((q + 132250000.0) * (q + 1600.0));
            return -6.4921276840003355 * octaves - 44.94 + kSpectrumContainerDbPerLn * std::log(u);
        }
    }
}

CSpectrumContainer::CSpectrumContainer() = default;

CSpectrumContainer::~CSpectrumContainer() = default;

// Adds and removes at the end, so the slots that remain keep their index and state. Removing a
// slot does not release its views; deactivate it through updateSlotView first.
void CSpectrumContainer::resizeSlots(CSlotArray& slots, int32_t n) {
    while (slots.count() > n && slots.count() > 0) slots.removeAt(slots.count() - 1);
    while (slots.count() < n) slots.add(poolNew<CSpectrumSlot>());
}

// Slots are sized and marked here, but no view is made yet: initChilds does that for the main,
// extra and import slots, and updateStaticSlots for the static ones.
CErrorTrace* CSpectrumContainer::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    m_colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    m_colorSwatch.setReportMissing(true);
    m_importSlotCount = getAttrInt("import-slot-count");
    // Just a starting size: updateImportSlots adds slots when the parameter has more elements.
    if (m_importSlotCount >= 0) resizeSlots(m_importSlots, m_importSlotCount);
    m_useUnderlay = getAttrBool("use-underlay");
    m_vizExchange.init(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    m_vizExchange.setReportMissing(true);
    // The exchange's event arrives here under the second name, which registerHandlers ties to
    // onUpdateSlotNames.
    m_vizExchange.listen(CString("export-slot-names-changed"), CString("update-slot-names"));

    // The main slot keeps exportSlot at -1, which also marks it as not imported when
    // createSpectrumView picks the z-index.
    m_mainSlot.isActive = true;
    m_mainSlot.secondaryVizName = getAttrString("viz-name-extra");
    const CString extraSelector = getAttrString("group-selector-extra");
    // Without a selector the extra slot stays inactive, and updateSlotView makes no views for it.
    if (!extraSelector.isEmpty()) {
        m_extraSlot.groupSelector = extraSelector;
        m_extraSlot.isActive = true;
        m_extraSlot.secondaryVizName = m_mainSlot.secondaryVizName;
    }
    const int32_t staticCount = getAttrInt("static-spectrum-count-max");
    resizeSlots(m_staticSlots, staticCount > 0 ? staticCount : 0);
    for (CSpectrumSlot* slot : m_staticSlots) slot->isStatic = true;

    bindList(m_importList, "export-specimport-list", "specimport-list-ready");
    bindList(m_staticList, "export-specstatic-list", "specstatic-list-ready");
    return nullptr;
}

void CSpectrumContainer::bindList(CTarget<CObject*>& list, const char* attrName, const char* readyEvent) {
    list.init(this, CString(), CString(), nullptr, CString(attrName));
    const CString path = getAttrString(attrName);
    // The list may be created after this view. Updates that ran before it existed could not fill
    // in labels, so the ready event has to start the filling again.
    if (!list.resolve() && !path.isEmpty()) listenObject(resolveName(path), CString("view-ready"), CString(readyEvent));
}

CErrorTrace* CSpectrumContainer::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // Static slots are left out, because their views depend on parameters that may not be
    // registered yet.
    return QEL_PASS_OBJ(updateSlotViews(), getFullName());
}

// --- views

CErrorTrace* CSpectrumContainer::updateSlotViews() {
    if (CErrorTrace* e = updateSlotView(m_extraSlot)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = updateSlotView(m_mainSlot)) return QEL_PASS_OBJ(e, getFullName());
    for (CSpectrumSlot* slot : m_importSlots)
        if (CErrorTrace* e = updateSlotView(*slot)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Brings the views in line with the slot in up to three steps: release views that no longer fit,
// update the ones that remain, or create them anew. A new colour just sets attributes, while an
// import slot going from export slot 0 to 2 loses its views and gets new ones in the same call.
CErrorTrace* CSpectrumContainer::updateSlotView(CSpectrumSlot& slot) {
    // The export slot is handed over at creation only, so another one needs new views.
    if (slot.appliedExportSlot != slot.exportSlot || !slot.isActive) {
        for (CSpectrum** view : {&slot.primaryView, &slot.secondaryView}) {
            if (*view) (*view)->releaseChildBridged();
            *view = nullptr;
        }
        // appliedExportSlot may be out of date from here on. That does no harm, because a null
        // primaryView leads to creation once the slot is active again.
        if (!slot.isActive) return nullptr;
    }
    // State that can change during a view's life must be set both here and in createSpectrumView;
    // otherwise it is right on new views only, or on old ones only.
    if (slot.primaryView) {
        for (CSpectrum* view : {slot.primaryView, slot.secondaryView}) {
            if (!view) continue;
            CErrorTrace* e = view->setAttrInt(CString("is-hidden"), slot.isVisible ? 0 : 1, true);
            if (!e) e = view->setAttrInt(CString("color-index"), slot.colorIndex, true);
            if (!e) e = view->setAttrInt(CString("is-filled"), slot.isFilled ? 1 : 0, true);
            if (!e) e = view->setAttrInt(CString("is-imported"), slot.isImported ? 1 : 0, true);
            if (!e) e = view->setAttrDouble(CString("gain-shift"), slot.gainShift, true);
            if (e) return QEL_PASS_OBJ(e, getFullName());
        }
        return nullptr;
    }
    if (CErrorTrace* e = createSpectrumView(&slot.primaryView, slot, CString(), slot.isStatic))
        return QEL_PASS_OBJ(e, getFullName());
    // A static slot shows one stored curve and gets no secondary view.
    if (!slot.secondaryVizName.isEmpty() && !slot.isStatic)
        if (CErrorTrace* e = createSpectrumView(&slot.secondaryView, slot, slot.secondaryVizName, false))
            return QEL_PASS_OBJ(e, getFullName());
    // Set last: if creation fails after a change of export slot, the numbers still differ, so the
    // next call releases what was made and tries again.
    slot.appliedExportSlot = slot.exportSlot;
    return nullptr;
}

// Collects the attributes before the child exists, so the view has them from its creation. The
// group selector, viz name, export slot and static flag are set nowhere else, so changing them on
// a slot has no effect on existing views.
CErrorTrace* CSpectrumContainer::createSpectrumView(CSpectrum** view, const CSpectrumSlot& slot,
                                                    const CString& secondaryVizName, bool isStatic) {
    CAttrMap attrs;
    attrs.setInt(CString("is-hidden"), slot.isVisible ? 0 : 1);
    attrs.setInt(CString("color-index"), slot.colorIndex);
    attrs.setInt(CString("is-filled"), slot.isFilled ? 1 : 0);
    attrs.setInt(CString("is-imported"), slot.isImported ? 1 : 0);
    attrs.setInt(CString("export-slot"), slot.exportSlot);
    attrs.setInt(CString("export-group"), -1);
    attrs.setDouble(CString("gain-shift"), slot.gainShift);
    // Imported spectra get index 1; the main, extra and static ones, with exportSlot at -1, get
    // 100.
    attrs.setText(CString("z-index"), CString(slot.exportSlot >= 0 ? "1 ^" : "100 ^"));
    if (!slot.groupSelector.isEmpty()) attrs.setText(CString("group-selector"), slot.groupSelector);
    if (!secondaryVizName.isEmpty()) {
        attrs.setInt(CString("is-secondary"), 1);
        attrs.setString(CString("viz-name"), secondaryVizName);
    }
    if (isStatic) {
        attrs.setInt(CString("is-static"), 1);
        attrs.setString(CString("viz-name"), CString());
    }
    // Compared after the call to see whether a child was added in spite of an error. Without this
    // no slot would point to that child, and updateSlotView could never release it.
    const int32_t before = getChildCount();
    CErrorTrace* e = createChild(view, getAttrString("spectrum-tag"), CString("spectrum"), true, &attrs);
    // A child that failed its own steps stays in the tree: the slot keeps it.
    if (e && getChildCount() > before) *view = dynamic_cast<CSpectrum*>(getChild(getChildCount() - 1));
    return QEL_PASS_OBJ(e, getFullName());
}

// --- UI params

void CSpectrumContainer::onRegisterUIParam(CUIParam* param) {
    // Pairs each parameter name with the member that remembers it. A new role needs a row here and
    // a branch in updateParamState; parameters with other names are ignored.
    const struct {
        const char* name;
        CUIParam* CSpectrumContainer::*member;
    } roles[] = {
        {"ui-param-import-slots", &CSpectrumContainer::m_importSlotsParam},
        {"ui-param-import-color", &CSpectrumContainer::m_importColorParam},
        {"ui-param-spec-underlay-group", &CSpectrumContainer::m_underlayGroupParam},
        {"ui-param-static-color", &CSpectrumContainer::m_staticColorParam},
        {"ui-param-static-data", &CSpectrumContainer::m_staticDataParam},
        {"ui-param-static-enable", &CSpectrumContainer::m_staticEnableParam},
        {"ui-param-static-name", &CSpectrumContainer::m_staticNameParam},
        {"ui-param-static-shift", &CSpectrumContainer::m_staticShiftParam},
    };
    const CString name = param->getName();
    for (const auto& role : roles)
        if (name.equals(role.name)) this->*role.member = param;
}

CErrorTrace* CSpectrumContainer::onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) {
    return updateParamState(param, first, count);
}

// The range of changed elements is not used: each route reads its parameters again in full, so
// callers may pass 0, 0.
CErrorTrace* CSpectrumContainer::updateParamState(CUIParam* param, int32_t, int32_t) {
    // Null is a normal case: onUpdateSlotNames passes the import parameter even if none has been
    // registered.
    if (!param) return nullptr;
    CErrorTrace* e = nullptr;
    // The underlay group affects nothing but the extra slot's colour, so its branch runs the
    // colour route again, provided that parameter is known.
    if (param == m_importColorParam)
        e = updateImportColors(param);
    else if (param == m_importSlotsParam)
        e = updateImportSlots(param);
    else if (param == m_underlayGroupParam)
        e = m_importColorParam ? updateParamState(m_importColorParam, 0, 0) : nullptr;
    else if (param == m_staticColorParam || param == m_staticDataParam || param == m_staticEnableParam ||
             param == m_staticNameParam || param == m_staticShiftParam)
        e = updateStaticSlots();
    return QEL_PASS_OBJ(e, getFullName());
}

// Element 0 colours the main slot and element 1 the extra slot, unless the underlay is used.
// Import slots get their colours from the export options in updateImportSlots instead.
CErrorTrace* CSpectrumContainer::updateImportColors(CUIParam* param) {
    const int32_t elements = param->getElementCount();
    const int32_t n = m_importSlots.count() + 2 > elements ? m_importSlots.count() + 2 : elements;
    for (int32_t i = 0; i < n && i < 2; ++i) {
        const int32_t v = intValue(param, i);
        if (i == 0) {
            m_mainSlot.colorIndex = v;
        } else if (!m_useUnderlay) {
            m_extraSlot.colorIndex = v;
        } else {
            if (!m_underlayGroupParam)
                return QEL_ERROR_OBJ(getFullName(),
                                     "@qelstr_CSpectrumContainer_updateParamState_NoUnderlayGroup Unable to find "
                                     "underlay group UI parameter.");
            // The group value counts from 1, and 0 means none: 3 reads element 0 of group 2, while
            // 0 gives colour index 0.
            const int32_t g = intValue(m_underlayGroupParam, 0);
            m_extraSlot.colorIndex = g > 0 ? intValue(param, 0, g - 1) : 0;
        }
    }
    // Runs even when no colour has changed, because updateImportSlots relies on this call to show
    // its new slots.
    if (CErrorTrace* e = updateImportList()) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(updateSlotViews(), getFullName());
}

// Changes the slots only; labels and views follow through the colour route at the end.
CErrorTrace* CSpectrumContainer::updateImportSlots(CUIParam* param) {
    const int32_t elements = param->getElementCount();
    const int32_t n = m_importSlots.count() > elements ? m_importSlots.count() : elements;
    for (CSpectrumSlot* slot : m_importSlots) slot->isActive = false;
    CVizExchange* exchange = m_vizExchange.getChecked();
    for (int32_t i = 0; i < n; ++i) {
        // Values count from 1, with 0 for an unused slot: 3 becomes export slot 2, and 0 becomes
        // -1 and leaves the slot inactive.
        const int32_t v = intValue(param, i);
        if (i >= m_importSlots.count()) resizeSlots(m_importSlots, i + 1);
        CSpectrumSlot& slot = *m_importSlots[i];
        // Copied on each pass, because slots added just above start without a secondary name.
        slot.secondaryVizName = m_mainSlot.secondaryVizName;
        slot.exportSlot = v - 1;
        slot.isActive = v > 0;
        slot.isImported = true;
        CString title;
        // -1 stands for an option that was not given; the slot then keeps the colour or fill it
        // had.
        int32_t color = -1, fill = -1;
        CDynListAudio::parseOptions(exchange, v - 1, title, &color, &fill);
        if (color >= 0) slot.colorIndex = color;
        if (fill >= 0) slot.isFilled = fill != 0;
    }
    // Until the colour parameter is registered, the new slot state stays unshown; a later colour
    // update picks it up.
    return m_importColorParam ? QEL_PASS_OBJ(updateParamState(m_importColorParam, 0, 0), getFullName()) : nullptr;
}

// --- lists

CErrorTrace* CSpectrumContainer::updateImportList() {
    CObject* list = m_importList.resolve();
    if (!list || !m_importSlotsParam || !m_importColorParam) return nullptr;
    // The old labels are all replaced. Each is hidden before its release, so it stops showing even
    // if it is removed later.
    for (int32_t i = 0; i < list->getChildCount(); ++i) {
        CObject* label = list->getChild(i);
        if (CErrorTrace* e = label->setAttrInt(CString("is-hidden"), 1, true)) return QEL_PASS_OBJ(e, getFullName());
        label->releaseChildBridged();
    }
    CVizExchange* exchange = m_vizExchange.getChecked();
    CColorSwatch* swatch = m_colorSwatch.getChecked();
    const CString tag = getAttrString("export-label-tag");
    for (CSpectrumSlot* slot : m_importSlots) {
        if (!slot->isActive || !slot->isVisible) continue;
        CString title;
        int32_t color = -1, fill = -1;
        CDynListAudio::parseOptions(exchange, slot->exportSlot, title, &color, &fill);
        CAttrMap attrs;
        attrs.setString(CString("color"), colorText(swatch, color));
        attrs.setInt(CString("is-filled"), fill != 0 ? 1 : 0);
        CObject* label = nullptr;
        CErrorTrace* e = list->createChild(&label, tag, CString("label"), true, &attrs);
        // Another instance's name: shown as it stands, never expanded.
        if (!e) e = label->setAttributeLiteral(CString("title"), title, true);
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// Creates or updates the static views, loads their curves, and then matches the label list to the
// curves that are shown.
CErrorTrace* CSpectrumContainer::updateStaticSlots() {
    // The parameters register one by one, so nothing happens until all five are known.
    if (!m_staticColorParam || !m_staticDataParam || !m_staticEnableParam || !m_staticNameParam || !m_staticShiftParam)
        return nullptr;
    CObject* list = m_staticList.resolve();
    CStringArray names, colors;
    for (int32_t i = 0; i < m_staticSlots.count(); ++i) {
        CSpectrumSlot& slot = *m_staticSlots[i];
        // A static slot stays active and is merely hidden when disabled, so its view is kept for
        // the next time it is enabled.
        slot.isActive = true;
        slot.isVisible = plainValue(m_staticEnableParam, i) >= 0.5;
        slot.colorIndex = intValue(m_staticColorParam, i);
        CString shift;
        // The shift is read as text and parsed; text that is not a number counts as 0 dB.
        m_staticShiftParam->getValueText(i, shift);
        bool ok = false;
        const double gain = shift.toDouble(&ok);
        slot.gainShift = ok ? gain : 0.0;
        if (CErrorTrace* e = updateSlotView(slot)) return QEL_PASS_OBJ(e, getFullName());
        CSpectrum* view = slot.primaryView;
        if (!view) continue;
        // Has to follow updateSlotView, which makes the view that receives the data.
        if (CErrorTrace* e = view->loadFromParam(m_staticDataParam, i)) return QEL_PASS_OBJ(e, getFullName());
        const CSpectrumCurve* curve = view->getCurve();
        // Only a visible view with a single present channel gets a label, so label and slot
        // indices can differ: with slots 0 and 2 shown, slot 2 has label 1. Name and colour are
        // added together below to keep both arrays in step.
        if (!list || !curve || curve->getChannelCount() != 1 || !curve->present[0] || !slot.isVisible) continue;
        m_staticNameParam->getValueText(i, *names.addNew());
        colors.add(colorText(view->getColorSwatch(), view->getAttrInt("color-index")));
    }
    // The views are finished by now; onSpecstaticListReady runs the whole method again once the
    // list exists.
    if (!list) return nullptr;
    while (list->getChildCount() > names.count()) list->getChild(0)->destroy();
    const CString tag = getAttrString("export-label-tag");
    while (list->getChildCount() < names.count()) {
        CObject* label = nullptr;
        if (CErrorTrace* e = list->createChild(&label, tag, CString("label"), true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    // Labels are reused and surplus ones go from the front, so the ones left may carry another
    // slot's text. Title and colour are therefore set on each of them.
    for (int32_t i = 0; i < names.count(); ++i) {
        CObject* label = list->getChild(i);
        // A name from a preset or the user: shown as it stands.
        CErrorTrace* e = label->setAttributeLiteral(CString("title"), names[i], true);
        if (!e) e = label->setAttribute(CString("color"), colors[i], true);
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// --- events

CErrorTrace* CSpectrumContainer::onFreeze(CAttrMap* attrs) {
    // Pointers to the slots are gathered so that one loop can serve them all. The first view that
    // fails ends the loop, and later views do not get the event.
    CPtrList<CSpectrumSlot> slots;
    slots.add(&m_mainSlot);
    slots.add(&m_extraSlot);
    for (CSpectrumSlot* slot : m_importSlots) slots.add(slot);
    for (CSpectrumSlot* slot : slots)
        for (CSpectrum* view : {slot->primaryView, slot->secondaryView})
            if (view)
                if (CErrorTrace* e = view->runEvent(CString("freeze"), attrs)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CSpectrumContainer::onSpecimportListReady() { return QEL_PASS_OBJ(updateImportList(), getFullName()); }

CErrorTrace* CSpectrumContainer::onSpecstaticListReady() { return QEL_PASS_OBJ(updateStaticSlots(), getFullName()); }

CErrorTrace* CSpectrumContainer::onUpdateSlotNames() {
    // Runs the full import route, since the exchange's options hold colour and fill as well as the
    // title.
    return QEL_PASS_OBJ(updateParamState(m_importSlotsParam, 0, 0), getFullName());
}

// --- static slots

CSpectrum* CSpectrumContainer::getStaticSpectrum(int32_t index) const {
    if (index < 0 || index >= m_staticSlots.count()) return nullptr;
    // Null as well while updateStaticSlots has not yet made the view.
    return m_staticSlots[index]->primaryView;
}

bool CSpectrumContainer::hasMainSpectrumData(bool isSecondary) const {
    const CSpectrum* view = isSecondary ? m_mainSlot.secondaryView : m_mainSlot.primaryView;
    return view && view->hasData();
}

// Writes to the parameter and leaves the slot alone; isVisible follows when the update comes back
// through updateStaticSlots.
void CSpectrumContainer::enableStaticSlot(int32_t slot) {
    if (!m_staticEnableParam) return;
    CUIParamValues on;
    on[0] = 1.0;
    m_staticEnableParam->setValues(slot, -1, on);
}

CErrorTrace* CSpectrumContainer::takeSnapshot(int32_t slot, bool isSecondary) {
    CSpectrum* source = isSecondary ? m_mainSlot.secondaryView : m_mainSlot.primaryView;
    if (!source || !m_staticDataParam) return nullptr;
    // Stored before the slot is enabled, so the slot does not become visible with its former
    // curve. Without a source view or data parameter nothing is written, and that is no error.
    if (CErrorTrace* e = source->storeToParam(m_staticDataParam, slot)) return QEL_PASS_OBJ(e, getFullName());
    enableStaticSlot(slot);
    return nullptr;
}

bool CSpectrumContainer::buildReferenceSpectrum(int32_t kind, CAudioVizDataSpectrum& record) {
    constexpr int32_t kBlock = 4096;
    if (kind < 0 || kind >= kReferenceKinds) return false;
    // A block of 4096 samples has 2049 bins, from 0 Hz up to half the sample rate.
    if (!record.values.setCount(kBlock / 2 + 1)) return false;
    record.sampleRate = 44100.0;
    record.blockSize = kBlock;
    record.spectrumType = 2;
    record.typeTime = 60.0;
    record.window = 0;
    // Bins are 44100 / 4096 = 10.77 Hz apart, so bin 1 is at 10.77 Hz and bin 2048 at 22050 Hz.
    for (int32_t i = 1; i <= kBlock / 2; ++i) record.values[i] = referenceLevel(kind, i * 44100.0 / kBlock);
    // Bin 0 stands for 0 Hz, where referenceLevel has no finite result, so it repeats its
    // neighbour.
    record.values[0] = record.values[1];
    return true;
}

CErrorTrace* CSpectrumContainer::setReferenceSpectrum(int32_t slot, int32_t kind) {
    if (!m_staticDataParam) return nullptr;
    CAudioVizDataSpectrum record;
    if (!buildReferenceSpectrum(kind, record)) return nullptr;
    CSpectrumData data;
    data.fromVizData(record, CString("1"), CString("C"), false);
    CByteBuffer bytes;
    // The parameter takes bytes, so the record is wrapped in a data set and serialised. If that
    // fails, neither the data nor the enable state is touched.
    if (CErrorTrace* e = CDataSet::saveBuffer(data, bytes)) return QEL_PASS_OBJ(e, getFullName());
    m_staticDataParam->setDataItem(slot, 0, bytes);
    enableStaticSlot(slot);
    return nullptr;
}

void CSpectrumContainer::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    // These names must match the strings given to listen and bindList in init, or the events find
    // no handler.
    QEL_BIND_EVENT_ATTRS(info, CSpectrumContainer, "freeze", onFreeze);
    QEL_BIND_EVENT(info, CSpectrumContainer, "specimport-list-ready", onSpecimportListReady);
    QEL_BIND_EVENT(info, CSpectrumContainer, "specstatic-list-ready", onSpecstaticListReady);
    QEL_BIND_EVENT(info, CSpectrumContainer, "update-slot-names", onUpdateSlotNames);
}

}  // namespace qel
