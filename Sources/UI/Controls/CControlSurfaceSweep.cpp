/*
 * Runs a temporary band on a control surface from begin() to end(). begin() gathers the groups,
 * asks the surface for a point in each and swaps the unit captions; end() removes those points and
 * puts captions and layer back. The points map links the two, as end() removes only what it
 * records. The calls must alternate: a second begin() would forget the first points and save "Hz"
 * and "dB" as the titles to restore.
 */
#include "UI/Controls/CControlSurfaceSweep.h"

#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

namespace {

void addOnce(CArray<int32_t>& list, int32_t value) {
    for (int32_t v : list)
        if (v == value) return;
    list.add(value);
}

}  // namespace

void CControlSurfaceSweep::init(CControlSurfaceBase* owner) {
    surface = owner;
    if (!surface) return;
    filterType = surface->getAttrInt(CString("temp-point-filter-mode"));
    // With -1 the target stays unbound, which is fine because begin() returns before it resolves
    // the groups.
    if (filterType != -1) {
        audioGroups.init(surface, CString(), CString(), nullptr, CString("temp-point-audio-groups"));
        audioGroups.setReportMissing(true);
    }
    const int32_t found = surface->findLayerByName(surface->getAttrString(CString("temp-point-layer-name")));
    // An unknown name leaves layer unchanged, -1 by default, and begin() then stays on the current
    // layer.
    if (found >= 0) layer = found;
}

void CControlSurfaceSweep::collectGroups() {
    groups.clear();
    if (!surface) return;
    if (CValueList* list = audioGroups.resolve()) {
        const CStringArray& texts = list->getTexts();
        for (int32_t i = 0; i < texts.count(); ++i) {
            const CString& text = texts[i];
            const int32_t at = text.findLast(CString(";"));
            if (at < 0) continue;
            // "Main;2" yields "2" and so group 1; addOnce drops a group that several items name.
            addOnce(groups, text.substring(at + 1).toInt() - 1);
        }
    }
    if (CUIParam* count = surface->layerParam(surface->currentLayer, kRoleCount)) addOnce(groups, count->getGroup());
}

CErrorTrace* CControlSurfaceSweep::begin(double x, double y) {
    // Filter type -1 switches sweeping off.
    if (!surface || filterType == -1) return nullptr;
    if (surface->simpleXYMode && layer >= 0) {
        savedLayer = surface->currentLayer;
        surface->currentLayer = layer;
    }
    points.clear();
    tempPoint = CPointRef();
    // Must follow the layer switch, because the count parameter is read from currentLayer.
    collectGroups();
    const int32_t current = surface->currentLayer;
    const int32_t own = surface->layerGroupIndex(current);
    bool hasOwn = false;
    for (int32_t g : groups) {
        // The current layer's own group is held back and added last, so its point alone becomes
        // tempPoint and the selection.
        if (g == own) {
            hasOwn = true;
            continue;
        }
        if (CErrorTrace* e = surface->addPoint(current, true, g, x, y)) return QEL_PASS(e);
        if (!surface->lastAddedPoint.isNone()) points.findOrInsert(g)->value = surface->lastAddedPoint;
    }
    if (hasOwn) {
        if (CErrorTrace* e = surface->addPoint(current, true, own, x, y)) return QEL_PASS(e);
        if (!surface->lastAddedPoint.isNone()) {
            tempPoint = surface->lastAddedPoint;
            points.findOrInsert(own)->value = tempPoint;
            if (CControlSurfaceSelection* selection = surface->selection()) {
                selection->clear(true);
                selection->add(tempPoint, true);
            }
        }
    }
    return QEL_PASS(setTitles(CString("Hz"), CString("dB"), true));
}

CErrorTrace* CControlSurfaceSweep::end() {
    if (!surface) return nullptr;
    // Points shared by several groups are removed once, from all of them.
    CArray<CPointRef> refs;
    CIntMap<CArray<int32_t>> refGroups;  // index in refs -> groups
    for (const auto& p : points) {
        if (!surface->getLayer(p.value.layer)) continue;
        // The bandwidth has to be read before the removal below, while the point still has its
        // values.
        if (p.value == tempPoint)
            if (CUIParam* bw = surface->layerParam(p.value.layer, kRoleBw)) bandwidth = bw->getValues(p.value.point)[0];
        // Finds the ref's index, or the index it is about to get. If groups 0 and 1 share a point,
        // refs holds it once and refGroups maps its index to {0, 1}.
        int32_t i = 0;
        while (i < refs.count() && refs[i] != p.value) ++i;
        if (i == refs.count()) refs.add(p.value);
        refGroups.findOrInsert(i)->value.add(p.key);
    }
    for (int32_t i = 0; i < refs.count(); ++i)
        if (CErrorTrace* e = surface->removePoints(refs[i], true, -1, false, &refGroups.find(i)->value))
            return QEL_PASS(e);
    // Reached only after every removal succeeded, so isRunning() stays true after a failed one.
    points.clear();
    tempPoint = CPointRef();
    if (CErrorTrace* e = setTitles(savedTitleX, savedTitleY, false)) return QEL_PASS(e);
    if (surface->simpleXYMode && savedLayer >= 0) {
        surface->currentLayer = savedLayer;
        savedLayer = -1;
    }
    return nullptr;
}

CErrorTrace* CControlSurfaceSweep::setTitles(const CString& x, const CString& y, bool save) {
    CObject* captionX = nullptr;
    CObject* captionY = nullptr;
    // Both captions are looked up before either is changed, so a failed lookup leaves both titles
    // as they were.
    if (CErrorTrace* e = surface->findObjectByAttr(&captionX, CString("label-units-x"), true)) return QEL_PASS(e);
    if (CErrorTrace* e = surface->findObjectByAttr(&captionY, CString("label-units-y"), true)) return QEL_PASS(e);
    if (save) {
        savedTitleX = captionX->getAttrString(CString("title"));
        savedTitleY = captionY->getAttrString(CString("title"));
    }
    const CString title("title");
    if (CErrorTrace* e = captionX->setAttribute(title, x, true)) return QEL_PASS(e);
    return QEL_PASS(captionY->setAttribute(title, y, true));
}

}  // namespace qel
