// The first layer of the view class chain: ties a view object to its layout
// record, turns the placement attributes into rules of that record, computes
// the stacking number and holds visibility, opacity, the disabled state and
// pending redraws. Abstract: markDirtyRect and onHidden come with the view.
// Main thread only; the window renderer also reads and resets the redraw marks.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qel {

class CClassInfo;

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Placement kinds of "z-index" base numbers.
    static constexpr int32_t kStaticZBase = 1000;
    static constexpr int32_t kDynamicZBase = 1500;
    static constexpr int32_t kRootChildZStep = 100000;
    static constexpr int32_t kTopmostZ = 200000000;

    CViewBasePlacement();
    // Destroys the area (children's areas go first, with the child views).
    ~CViewBasePlacement() override;

    [[nodiscard]] CErrorTrace* init() override;

    // --- visibility, disabled state, opacity, redraw requests
    [[nodiscard]] virtual CErrorTrace* setDisabled(bool disabled);

    // --- attribute handlers, in the order of the handler table
    [[nodiscard]] virtual CErrorTrace* attrAlignmentH(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrAlignmentV(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrCompactWidth(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrCompactHeight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrDrawOpacity(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrInlineAlignmentH(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrInlineAlignmentV(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrInnerBorder(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsDisabled(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsHidden(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsInlineVertical(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsNewInlineRow(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsVisible(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMaxWidth(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMaxHeight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMinRatioX(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMinRatioY(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMinWidth(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMinHeight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrOffsetX(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrOffsetY(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrOpacity(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrOuterBorder(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrPlacement(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrRatioX(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrRatioY(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrScrollerWidth(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrScrollerHeight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrSpread(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrWidth(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrHeight(CAttrValue* v);

    // Marks a rectangle in window coordinates dirty on behalf of `view`;
    // called on the root view.
    virtual void markDirtyRect(const CViewRect& rect, CViewBasePlacement* view) = 0;
    // After every change of the view's visibility (unless "is-weak-hide").
    [[nodiscard]] virtual CErrorTrace* onHidden() = 0;
    // Passes a change of the disabled state on to the child views.
    [[nodiscard]] virtual CErrorTrace* onDisabledChange();

    // Redraw the whole view: nothing while its prepareDraw runs or while it
    // is hidden; else the area joins the engine's dirty list.
    void requestRedraw();
    // Redraw a rectangle in view coordinates (queued even while hidden).
    void requestRedrawRect(const CViewRect& rect);
    // requestRedraw for every descendant view, depth first.
    void requestRedrawDescendants();
    // Own value (not clamped), effective value, redraw.
    void setOpacity(double x);
    void setDrawOpacity(double x);
    // Recompute the product over the ancestors; a change goes on to children.
    void updateEffectiveOpacity();
    void updateEffectiveDrawOpacity();
    // The renderer took the view's redraw marks.
    void clearRedrawMarks() {
        redrawAll = false;
        dirtyRects.clear();
    }

    // Runs the pending layout of the view's tree.
    [[nodiscard]] CErrorTrace* processViewAreaUpdates();

    // Side list of "inner-border", "outer-border", "spread" (and a picture's
    // "crop"); faults are logged and stop the parse.
    void parseBorder(const CString& text, double* left, double* top, double* right, double* bottom, bool round,
                     bool scale) const;

    // The view of an object, or null (a cast that tolerates null).
    static CViewBasePlacement* asView(CObject* object) { return dynamic_cast<CViewBasePlacement*>(object); }

    // Binds "release-child-bridged" and the 31 placement attributes.
    static void registerHandlers(CClassInfo* info);

    int32_t preparedFrame = 0;
    CArray<CViewRect> dirtyRects;  // two fit inline
    double drawOpacity = 1.0;
    double effectiveDrawOpacity = 1.0;
    bool isDecorative = false;
    bool isDisabled = false;
    // This view or a view above it is disabled.
    bool isDisabledInChain() const {
        for (const CViewBasePlacement* v = this; v; v = v->parentView)
            if (v->isDisabled) return true;
        return false;
    }
    bool isDynamic = false;
    // The paint that last took a redraw request of the view, and whether the
    // one before it was at most a few paints earlier (set by the renderer).
    int32_t redrawFrame = -1;
    bool isRedrawnOften = false;
    bool redrawAll = false;
    bool isScrollable = false;
    double opacity = 1.0;
    double effectiveOpacity = 1.0;
    CViewBasePlacement* parentView = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* area = nullptr;
    int32_t zIndex = 0;

protected:
    // Width and height share their parse; `isHeight` picks the setters.
    [[nodiscard]] CErrorTrace* applySize(CAttrValue* v, bool isHeight);
    void computeZIndex();
};

}  // namespace qel
