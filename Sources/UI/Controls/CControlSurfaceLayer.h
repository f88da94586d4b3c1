// "ui:control-surface-layer": one layer of control points of its parent
// control surface. It registers a layer record with the surface, builds the
// layer's points (a "point-count" of evenly spread default points, or one
// point per "ui:cs-point" child), passes its settings and the ranges, swatch
// and filter-type list to the record, binds its UI parameter children by
// role name and hands their updates to the surface. Draws nothing. Main
// thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CControlSurfaceStructs.h"

namespace qel {

class CControlSurface;
class CUIParam;

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CControlSurfaceLayer() = default;
    ~CControlSurfaceLayer() override = default;

    // Finds the surface (the owner), registers the layer record and stores
    // the full name of "filter-mode-value-list".
    [[nodiscard]] CErrorTrace* init() override;
    // Builds the points.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // Makes the points and hands them to the surface, which keeps the
    // positions and filter modes of the points it had.
    [[nodiscard]] CErrorTrace* rebuildPoints();

    // --- UI parameters (by their role names)
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    // The count parameter sets "point-count" and rebuilds first.
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrBasePointNum(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrColor(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrColorSwatch(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrFreeformDrawingDistanceThreshold(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrFreeformDrawingPointCount(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsBalanced(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsDragSegments(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsEditable(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsFixedX(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsFixedY(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsSorted(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsVertical(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrIsHidden(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrLinkedLayer(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrKind(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrMinDistance(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrMinMaxX(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrMinMaxY(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrMinMaxYAlt(CAttrValue* value);

    CControlSurface* getSurface() const { return surface; }
    int32_t getLayerIndex() const { return layerIndex; }
    const CPointData& getTemplatePoint() const { return templatePoint; }
    CUIParam* getCountParam() const { return countParam; }

    // The nineteen attributes.
    static void registerHandlers(CClassInfo* info);

private:
    // The surface's record of this layer, or null before init.
    CLayerData* data() const;
    // Stores a changed value and rebuilds the points.
    template <class T>
    [[nodiscard]] CErrorTrace* storeAndRebuild(T& field, T value);
    // Binds a range reference of the record to the object the attribute
    // names; an empty name changes nothing.
    [[nodiscard]] CErrorTrace* bindRange(CTarget<CMinMax*>& range, const char* attr, bool listen);

    CPointData templatePoint;
    CControlSurface* surface = nullptr;
    bool balanced = false;
    bool vertical = false;
    int32_t layerIndex = -1;
    CUIParam* countParam = nullptr;
};

}  // namespace qel
