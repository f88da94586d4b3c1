// The ruler ("ui:ruler"): the axis view beside a ruled view (a level meter,
// the spectrum, the curve editor's surface). Maps the values of a CMinMax
// range with its scale, rebuilds its labels and four levels of hairlines on
// every layout pass of its own area, draws the hairlines along the ruled
// view's edge, places the labels in its label area (or one read-out view per
// label) and sends "hairlines-update" after each rebuild for the grid views.
// A maxed ruler shows the editable min/max read-outs while the pointer is
// near them. Main thread only, except draw.
// Its label area ("ui:ruler-area") is an overlay that draws the label texts
// the ruler hands it.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CTarget.h"
#include "UI/CCaptionText.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/Controls/CRulerScale.h"

namespace qel {

class CFontObject;
class CMinMax;
class CUpdateTimer;
class CValueList;
struct CColorRamp;

// A hairline's point at the ruled view's edge, in window pixels.
struct CRulerPoint {
    int32_t x;
    int32_t y;
};

// The label texts of one ruler, drawn over neighbouring views. Driven by its
// ruler only.
class CRulerArea : public CView {
public:
    CRulerArea() = default;
    ~CRulerArea() override;

    // "text-color" names colour slot 0.
    [[nodiscard]] CErrorTrace* init() override;
    void draw(CRenderSector* sector) override;
    // Lays every item out; false at the first that cannot be.
    bool prepareDraw() override;

    // Trims items from the front or appends new ones until `count` remain;
    // the new ones are cleared and owned by the area.
    void resizeItems(int32_t count);
    int32_t itemCount() const { return int32_t(items.size()); }
    CCaptionText& item(int32_t i) { return *items[i]; }

private:
    std::vector<CCaptionText*> items;  // owned
};

class CRuler : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CRuler() = default;
    ~CRuler() override = default;

    // Registers the two UI params, binds the range, read-outs, ruled view
    // and label area, reads "hairline-lengths" (exactly four numbers) and
    // the flags.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds the titles, the hover timer (maxed) and the routing labels
    // (hint); sends "ruler-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    // The view's update, then the rebuild of marks, hairline points and labels.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    // Fetches the hairline colour; false when hairlines are off.
    bool prepareDraw() override;
    // A rebuild "update-ruler" asked for.
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* attrFontName(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrLabelFormat(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrLabelShift(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrLabelSize(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMinMax(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrRulerStepping(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onHoverUpdateTimer();
    [[nodiscard]] virtual CErrorTrace* onReadoutEditboxShown();
    [[nodiscard]] virtual CErrorTrace* onReadoutEditboxHidden();
    [[nodiscard]] virtual CErrorTrace* onTitlesUpdate();
    [[nodiscard]] virtual CErrorTrace* onUpdateHint();
    [[nodiscard]] virtual CErrorTrace* onUpdateRuler();
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;

    // The visible non-minor hairlines, level by level from 0, in window
    // coordinates along the axis.
    void getHairlinePositions(std::vector<double>& out) const;

    // The view's handlers, then the ruler's attributes and events. Inline so
    // that a handler's error names this header.
    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_ATTR(info, CRuler, "font-name", attrFontName);
        QEL_BIND_ATTR(info, CRuler, "label-format", attrLabelFormat);
        QEL_BIND_ATTR(info, CRuler, "label-shift", attrLabelShift);
        QEL_BIND_ATTR(info, CRuler, "label-size", attrLabelSize);
        QEL_BIND_ATTR(info, CRuler, "min-max", attrMinMax);
        QEL_BIND_ATTR(info, CRuler, "ruler-stepping", attrRulerStepping);
        QEL_BIND_EVENT(info, CRuler, "hover-update-timer", onHoverUpdateTimer);
        QEL_BIND_EVENT(info, CRuler, "readout-editbox-shown", onReadoutEditboxShown);
        QEL_BIND_EVENT(info, CRuler, "readout-editbox-hidden", onReadoutEditboxHidden);
        QEL_BIND_EVENT(info, CRuler, "titles-update", onTitlesUpdate);
        QEL_BIND_EVENT(info, CRuler, "update-hint", onUpdateHint);
        QEL_BIND_EVENT(info, CRuler, "update-ruler", onUpdateRuler);
    }

    // --- public to owners that lay the ruler out themselves
    CRulerScale scale;
    bool isExternalRange = false;  // `from` and `to` are set by an owner
    bool isVertical = true;        // placement "left" or "right"

    // --- state (read by tests)
    bool isHovered = false;
    bool isEditing = false;
    std::vector<CRulerPoint> pixelHairlines[CRulerScale::kLevelCount];  // window pixels
    std::vector<double> hairlinePositions[CRulerScale::kLevelCount];
    const CColorRamp* hairlineBrush = nullptr;
    CFontObject* font = nullptr;  // not owned

private:
    struct CRect {
        double x, y, width, height;
    };
    // Rebuilds the marks from the ruled view's rectangles.
    [[nodiscard]] CErrorTrace* updateLayout();
    [[nodiscard]] CErrorTrace* placeLabels(double s, const CViewRect& visible, const CViewRect& total);
    // Positions a min/max read-out at a label box in window pixels.
    void placeReadout(CView* readout, bool isMax, double s, CRect box);
    static void setViewOpacity(CView* view, double opacity);
    // Whether the pointer lies within the read-out's area grown by `grow`.
    bool isPointerNear(CView* readout, double grow) const;

    CTarget<CValueList*> audioRoutingLabels;
    CTarget<CValueList*> titles;
    CTarget<CUpdateTimer*> hoverTimer;
    CTarget<CRulerArea*> labelArea;
    CTarget<CMinMax*> minMax;
    CTarget<CView*> readoutMax;
    CTarget<CView*> readoutMaxTitle;
    CTarget<CView*> readoutMin;
    CTarget<CView*> readoutMinTitle;
    CTarget<CView*> ruledView;
    int32_t hairlineLengths[CRulerScale::kLevelCount] = {0, 0, 0, 0};
    CString hintTemplate;
    CString labelReadoutTag;
    double labelShift = 0.0;
    int32_t labelTextAlign = 0;  // -1 start, 0 centre, 1 end
    double rulerSize = 0.0;
    double maxedReadoutHoverThreshold = 0.0;
    double maxedReadoutOffsetInside = 0.0;
    double maxedReadoutOffsetMax = 0.0;
    double maxedReadoutOffsetMin = 0.0;
    double maxedReadoutWidthIncr = 0.0;
    bool isExportChannelsToHint = false;
    bool isHairlineInward = false;
    bool isLabelReadout = false;
    bool isMaxed = false;
    bool isShowHairlines = false;
    bool isShowLabels = false;
    bool isUseInChannelLabels = false;
    bool paramsResolved = false;
    bool isRebuildPending = false;       // "update-ruler" came: the next idle step or frame rebuilds the marks
    bool isLaidOut = false;              // the ruler's own area had its first update
    int32_t placementSide = kPlaceLeft;  // kPlaceLeft/Right/Top/Bottom of the last layout
    int32_t scaleParamIndex = 0;
    int32_t steppingParamIndex = 0;
    std::vector<CView*> labelReadouts;  // children; not owned
    CStringArray readoutTexts;
};

}  // namespace qel
