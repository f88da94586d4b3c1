/*
 * Describes one layer of a control surface: it gathers the layer's attributes, child elements and
 * UI parameters and turns them into the point list that the surface keeps. The layer's record
 * lives in the surface and is reached through data() with the index obtained in init, so init has
 * to run before anything that needs the record. Attributes that shape new points are kept in
 * templatePoint or in a flag, and rebuildPoints makes the whole list afresh from them. The other
 * attributes go straight to the surface or its record, and parameter events are forwarded with the
 * layer index.
 */
#include "UI/Controls/CControlSurfaceLayer.h"

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CControlSurface.h"

namespace qel {

namespace {

// These numbers are stored in CPointData::kind.
constexpr int32_t kKindPoint = 0;
constexpr int32_t kKindAnchor = 3;

// "anchor" 3, "point" 0, anything else `fallback` (case-sensitive).
int32_t kindOf(const CString& text, int32_t fallback) {
    // Because the caller supplies the fallback, unknown text keeps whatever kind already applied
    // instead of forcing "point".
    if (text.equals("anchor")) return kKindAnchor;
    if (text.equals("point")) return kKindPoint;
    return fallback;
}

// The attribute is there with a non-empty text.
bool hasValue(const CObject* object, const char* name) {
    // An attribute that is present but empty counts as not given, so the layer's template or the
    // computed position is used for it.
    return object->hasAttr(CString(name)) && !object->getAttrString(CString(name)).isEmpty();
}

}  // namespace

CErrorTrace* CControlSurfaceLayer::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    CControlSurface* owner = nullptr;
    // A layer cannot work without its surface, so a failed lookup ends the initialisation.
    if (CErrorTrace* e = findObjectChecked(&owner, CString("^"))) return QEL_PASS_OBJ(e, getFullName());
    surface = owner;
    // The surface creates the record and hands back its index; data() depends on both, which is
    // why the value list is stored only afterwards.
    layerIndex = surface->addLayerData(getName());
    const CString list = getAttrString(CString("filter-mode-value-list"));
    if (!list.isEmpty()) data()->filterModeList = resolveName(list);
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::initChilds() {
    // The children are initialised first, because rebuildPoints may read the points from them.
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(rebuildPoints(), getFullName());
}

// Null until the surface is known, so callers outside init check the result or have it checked for
// them.
CLayerData* CControlSurfaceLayer::data() const { return surface ? surface->getLayer(layerIndex) : nullptr; }

// Builds the complete point list from one of two sources: a "point-count" above 0 gives that many
// copies of the template, while 0 gives one point per "ui:cs-point" child. The surface's old
// points are replaced as a whole, so positions edited there are not carried over by this method.
CErrorTrace* CControlSurfaceLayer::rebuildPoints() {
    // Attributes may be set before the surface is known; their values stay in the template and are
    // used by the next rebuild.
    if (!data()) return nullptr;
    int32_t n = roundToInt32(getAttrDouble(CString("point-count")));
    if (n < 0) n = 0;
    if (countParam) {
        // The count parameter's maximum is the upper limit: a count of 12 with a maximum of 8
        // gives 8 points.
        const int32_t maximum = roundToInt32(countParam->getMaxValue(0));
        if (n > maximum) n = maximum < 0 ? 0 : maximum;
    }
    // Decided after the limits, so a negative count, or a maximum of 0, also leads to the child
    // elements.
    const bool fromCount = n != 0;
    CArray<CObject*> children;
    if (!fromCount) {
        for (int32_t i = 0; i < getChildCount(); ++i)
            if (getChild(i)->getClassTag().equals("ui:cs-point")) children.add(getChild(i));
        n = children.count();
    }
    // Five points get a step of 0.25 and lie at 0, 0.25, 0.5, 0.75 and 1. A single point sits in
    // the middle at 0.5, and the check on n avoids dividing by zero.
    const double step = n > 1 ? 1.0 / (n - 1) : 0.0;
    double pos = n < 2 ? 0.5 : 0.0;
    CArray<CPointData> points;
    for (int32_t i = 0; i < n; ++i, pos += step) {
        CPointData p;
        // Only a balanced layer spreads its points, along x when vertical and along y otherwise;
        // the other coordinate starts at 0. Without balancing both start at 0.
        const double spreadX = vertical && balanced ? pos : 0.0;
        const double spreadY = !vertical && balanced ? pos : 0.0;
        if (fromCount) {
            p.labelBase = templatePoint.labelBase;
            p.color = templatePoint.color;
            p.kind = templatePoint.kind;
            p.isFixedX = templatePoint.isFixedX;
            p.isFixedY = templatePoint.isFixedY;
            p.x = spreadX;
            p.y = spreadY;
        } else {
            const CObject* c = children[i];
            const int32_t color = c->getAttrInt(CString("color"));
            // A child colour of -1 stands for "not set" and takes the layer's colour.
            p.color = color == -1 ? templatePoint.color : color;
            // Each child attribute overrides the layer's value separately, so a child may fix x
            // and still inherit the setting for y.
            p.isFixedX = hasValue(c, "is-fixed-x") ? c->getAttrBool(CString("is-fixed-x")) : templatePoint.isFixedX;
            p.isFixedY = hasValue(c, "is-fixed-y") ? c->getAttrBool(CString("is-fixed-y")) : templatePoint.isFixedY;
            p.kind = kindOf(c->getAttrString(CString("kind")), templatePoint.kind);
            // An explicit position wins over the spread, but the point still uses up its slot: the
            // middle one of three balanced children with its own x leaves the others at 0 and 1.
            p.x = hasValue(c, "x") ? c->getAttrDouble(CString("x")) : spreadX;
            p.y = hasValue(c, "y") ? c->getAttrDouble(CString("y")) : spreadY;
        }
        // Raw and shown positions start out equal; edits such as freehand strokes may later move
        // the raw one outside 0 to 1 while the shown one stays clamped.
        p.rawX = p.x;
        p.rawY = p.y;
        points.add(p);
    }
    data()->templatePoint = templatePoint;
    // The count is set first because that can fail; the list is replaced only after it succeeded.
    if (CErrorTrace* e = surface->setPointCount(layerIndex, points.count())) return QEL_PASS_OBJ(e, getFullName());
    surface->replaceLayerPoints(layerIndex, points);
    return nullptr;
}

// --- UI parameters

void CControlSurfaceLayer::onRegisterUIParam(CUIParam* param) {
    // A parameter that arrives while there is no record is ignored, as is one whose name matches
    // no role.
    CLayerData* l = data();
    if (!l) return;
    const CString name = param->getName();
    for (int32_t r = 0; r < kRoleCountOfRoles; ++r) {
        if (!name.equals(layerRoleName(r))) continue;
        l->params[r] = param;
        // The count parameter is also remembered here, since rebuildPoints needs its maximum and
        // onUIParamUpdate has to recognise it.
        if (r == kRoleCount) countParam = param;
        return;
    }
}

void CControlSurfaceLayer::onUIParamActivate(CUIParam*) {
    if (surface) surface->onLayerParamActivate(layerIndex);
}

void CControlSurfaceLayer::onUIParamDeactivate(CUIParam*) {
    if (surface) surface->onLayerParamDeactivate(layerIndex);
}

CErrorTrace* CControlSurfaceLayer::onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) {
    if (!surface) return nullptr;
    if (param && param == countParam) {
        // rebuildPoints reads the count from the attribute and not from the parameter, so the
        // attribute has to be written first.
        if (CErrorTrace* e = setAttrDouble(CString("point-count"), param->getValues(0)[0], true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = rebuildPoints()) return QEL_PASS_OBJ(e, getFullName());
    }
    // Every parameter is forwarded, the count included. Coming after the rebuild, the surface
    // handles the update with the new points in place.
    return QEL_PASS_OBJ(surface->onLayerParamUpdate(layerIndex, param, first, count), getFullName());
}

// --- handlers

template <class T>
CErrorTrace* CControlSurfaceLayer::storeAndRebuild(T& field, T value) {
    // An unchanged value returns early, which matters because a rebuild replaces all points of the
    // layer.
    if (field == value) return nullptr;
    field = value;
    return QEL_PASS_OBJ(rebuildPoints(), getFullName());
}

CErrorTrace* CControlSurfaceLayer::attrBasePointNum(CAttrValue* value) {
    const CString text = value->getString();
    if (text.isEmpty()) return nullptr;
    // Stores the code of the first character, not a parsed number: "A" gives 65 and "1" gives 49.
    // Further characters are ignored.
    return QEL_PASS(storeAndRebuild(templatePoint.labelBase, static_cast<int32_t>(text.at(0))));
}

CErrorTrace* CControlSurfaceLayer::attrColor(CAttrValue* value) {
    return QEL_PASS(storeAndRebuild(templatePoint.color, value->getInt()));
}

CErrorTrace* CControlSurfaceLayer::attrColorSwatch(CAttrValue*) {
    CColorSwatch* swatch = nullptr;
    // The attribute names an object, so it is looked up by attribute name and the passed value is
    // not needed. Finding no swatch leaves the present one in place.
    if (CErrorTrace* e = findObjectByAttr(&swatch, CString("color-swatch"), false))
        return QEL_PASS_OBJ(e, getFullName());
    if (swatch && surface) surface->setLayerColorSwatch(layerIndex, swatch);
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttrValue* value) {
    if (surface) surface->setFreeformThreshold(layerIndex, value->getDouble());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttrValue* value) {
    if (surface) surface->setFreeformPointCount(layerIndex, value->getInt());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrIsBalanced(CAttrValue* value) {
    // Switching this recomputes the default positions, so the points are laid out again.
    return QEL_PASS(storeAndRebuild(balanced, value->getBool()));
}

CErrorTrace* CControlSurfaceLayer::attrIsDragSegments(CAttrValue* value) {
    if (surface) surface->setLayerDragSegments(layerIndex, value->getBool());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrIsEditable(CAttrValue* value) {
    if (surface) surface->setLayerEditable(layerIndex, value->getBool());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrIsFixedX(CAttrValue* value) {
    return QEL_PASS(storeAndRebuild(templatePoint.isFixedX, static_cast<uint8_t>(value->getBool() ? 1 : 0)));
}

CErrorTrace* CControlSurfaceLayer::attrIsFixedY(CAttrValue* value) {
    return QEL_PASS(storeAndRebuild(templatePoint.isFixedY, static_cast<uint8_t>(value->getBool() ? 1 : 0)));
}

CErrorTrace* CControlSurfaceLayer::attrIsSorted(CAttrValue* value) {
    if (surface) surface->setLayerSorted(layerIndex, value->getBool());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrIsVertical(CAttrValue* value) {
    vertical = value->getBool();
    // The layer keeps its own copy because rebuildPoints picks the spread axis from it; the
    // surface gets the same value for its record.
    if (surface) surface->setLayerVertical(layerIndex, vertical);
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrIsHidden(CAttrValue* value) {
    // The attribute says hidden while the surface stores visible, hence the negation.
    if (surface) surface->setLayerVisible(layerIndex, !value->getBool());
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrLinkedLayer(CAttrValue* value) {
    // Only the name is stored here; the other layer is not looked up at this point.
    if (CLayerData* l = data()) l->linkedLayer = value->getString();
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrKind(CAttrValue* value) {
    // With the current kind as fallback, unknown text yields the same value and storeAndRebuild
    // returns without a rebuild.
    return QEL_PASS(storeAndRebuild(templatePoint.kind, kindOf(value->getString(), templatePoint.kind)));
}

CErrorTrace* CControlSurfaceLayer::attrMinDistance(CAttrValue* value) {
    if (CLayerData* l = data()) l->minDistance = value->getDouble();
    return nullptr;
}

// Points one of the record's range targets at the CMinMax named by an attribute. The target is set
// up with the surface, not this layer, as its first argument. If no object is found the target
// keeps its previous state and no error is raised.
CErrorTrace* CControlSurfaceLayer::bindRange(CTarget<CMinMax*>& range, const char* attr, bool listen) {
    CMinMax* found = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&found, CString(attr), false)) return QEL_PASS_OBJ(e, getFullName());
    if (!found || !surface) return nullptr;
    range.init(surface, found->getFullName(), CString(), nullptr, CString());
    // "min-max-update" is also the name under which CControlSurfaceEvents binds onMinMaxUpdate.
    if (listen)
        range.listen(CString("min-max-update"), CString("min-max-update"));
    else
        range.setReportMissing(true);
    return nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrMinMaxX(CAttrValue*) {
    CLayerData* l = data();
    // The record is checked here because the target passed by reference is a member of it.
    return l ? QEL_PASS(bindRange(l->rangeX, "min-max-x", true)) : nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrMinMaxY(CAttrValue*) {
    CLayerData* l = data();
    return l ? QEL_PASS(bindRange(l->rangeY, "min-max-y", true)) : nullptr;
}

CErrorTrace* CControlSurfaceLayer::attrMinMaxYAlt(CAttrValue*) {
    CLayerData* l = data();
    // The alternative range is bound without listening, so its changes send no "min-max-update"
    // through this target; setReportMissing is switched on instead.
    return l ? QEL_PASS(bindRange(l->rangeYAlt, "min-max-y-alt", false)) : nullptr;
}

// "point-count" and "filter-mode-value-list" get no handler here. They are read directly by
// rebuildPoints and init, which is why onUIParamUpdate calls the rebuild itself after writing the
// count.
void CControlSurfaceLayer::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "base-point-num", attrBasePointNum);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "color", attrColor);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "color-swatch", attrColorSwatch);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "freeform-drawing-distance-threshold",
                  attrFreeformDrawingDistanceThreshold);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "freeform-drawing-point-count", attrFreeformDrawingPointCount);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-balanced", attrIsBalanced);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-drag-segments", attrIsDragSegments);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-editable", attrIsEditable);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-fixed-x", attrIsFixedX);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-fixed-y", attrIsFixedY);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-sorted", attrIsSorted);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-vertical", attrIsVertical);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "is-hidden", attrIsHidden);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "linked-layer", attrLinkedLayer);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "kind", attrKind);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "min-distance", attrMinDistance);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "min-max-x", attrMinMaxX);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "min-max-y", attrMinMaxY);
    QEL_BIND_ATTR(info, CControlSurfaceLayer, "min-max-y-alt", attrMinMaxYAlt);
}

}  // namespace qel
