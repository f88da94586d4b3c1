// The model of the control surface: layers of control points bound to their
// role parameters, coordinate mapping through the layers' value ranges, hit
// tests and hover, selection sets, point addition and removal as undo
// steps, queued position changes written in runs, and held parameter
// updates. The parameters are the truth: their updates rebuild the point
// records (onLayerParamUpdate), edits write them back. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUndoCollector.h"
#include "UI/Controls/CControlSurfaceSelection.h"
#include "UI/Controls/CControlSurfaceStructs.h"
#include "UI/Controls/CControlSurfaceSweep.h"

namespace qel {

class CAudioInterfaceClient;
class CColorSwatch;
class CGlobalSettings;
class CRuler;
class CSpectrumContainer;

class CControlSurfaceBase : public CControlSurfaceStructs {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Collected writes: element -> values, per (layer, role) key.
    using CElementValues = CIntMap<CUIParamValues>;
    using CPendingValues = CIntMap<CElementValues>;

    CControlSurfaceBase() = default;
    ~CControlSurfaceBase() override;

    // Binds the references, reads the attributes the model uses and makes
    // the first selection set current.
    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- outside callers
    bool isElementSelected(CUIParam* param, int32_t element) override;
    // "colorized-bands-enable"; always off in simple-xy parameter mode.
    bool isColorizedBandsEnabled() override;
    double getBandPosition(int32_t band) override;
    // The selected points of the current layer whose band is not off, and
    // `current` when it is not among them.
    bool updateBandSelection(int32_t current, CArray<int32_t>& selected, CArray<int32_t>& previous) override;
    [[nodiscard]] CErrorTrace* onCurvesUpdated() override;

    // Glued mode (outside simple-xy parameter mode, with a graph): the
    // current layer's points take the summary curve's height and a drag
    // weight from their band curve's slope; the glued values become current.
    [[nodiscard]] CErrorTrace* updateGluedPoints();
    // The drag weight of a band curve through heights a and b two pixels
    // apart on a view `height` pixels high: 1 when flat, down to
    // sqrt(1 / sqrt(10)) from a slope of 3 pixels per pixel.
    static double glueWeight(double a, double b, double height);

    virtual void updateScrollOffsets() {}
    // Starts bringing moved points into view (the event layer scrolls).
    virtual void beginAutoScroll() {}
    [[nodiscard]] virtual CErrorTrace* rebuildDrawData() { return nullptr; }

    // --- layers and points
    int32_t addLayerData(const CString& name);
    int32_t findLayerByName(const CString& name) const;
    int32_t layerCount() const { return layers.count(); }
    CLayerData* getLayer(int32_t layer) const { return layer >= 0 && layer < layers.count() ? layers[layer] : nullptr; }
    // Grows the point array with template copies up to i.
    CPointData* getPoint(CLayerData* layer, int32_t i);
    // Null outside the layers or at or past the layer's point count.
    CPointData* getPointByRef(const CPointRef& ref);

    // --- layer settings from the layers' attributes; redraws only on a change
    // A swatch other than the one the reference resolves to now is bound.
    void setLayerColorSwatch(int32_t layer, CColorSwatch* swatch);
    void setFreeformThreshold(int32_t layer, double threshold);
    void setFreeformPointCount(int32_t layer, int32_t count);
    void setLayerDragSegments(int32_t layer, bool on);
    void setLayerEditable(int32_t layer, bool on);
    // Turning it on re-sorts the draw order.
    void setLayerSorted(int32_t layer, bool on);
    // A change re-sorts a sorted layer.
    void setLayerVertical(int32_t layer, bool on);
    void setLayerVisible(int32_t layer, bool on);

    // --- coordinate mapping (axis 0 = x, 1 = y)
    double surfaceToParam(int32_t axis, int32_t layer, double position);
    double paramToSurface(int32_t axis, int32_t layer, double value);
    double clampSurfaceY(double value) const;
    // The rule's type of the plain x of a surface position; the rounded
    // plain x in `plainX` (when given).
    int32_t autoFilterType(int32_t layer, double x, int32_t* plainX = nullptr);
    // Octaves to the nearest switched-on band, within 0.25..2.5.
    double autoBandwidth(int32_t layer, double x, double defaultValue);
    int32_t pointFilterMode(const CPointRef& ref);
    int32_t layerGroupIndex(int32_t layer) const;

    // --- point and layer operations
    [[nodiscard]] CErrorTrace* getPointCount(int32_t layer, int32_t group, int32_t* count, int32_t* maximum);
    void onLayerParamActivate(int32_t layer);
    void onLayerParamDeactivate(int32_t layer);
    [[nodiscard]] CErrorTrace* removePoints(const CPointRef& ref, bool sweepOnly, int32_t group, bool withUndo,
                                            const CArray<int32_t>* groups);
    void queueLayerRecompute(int32_t layer);
    [[nodiscard]] CErrorTrace* flushPositionChanges();
    [[nodiscard]] CErrorTrace* resetPointY(const CPointRef& ref);
    // `newPoint`: normalised (x, y) of a point to insert, or null.
    [[nodiscard]] CErrorTrace* layoutSimpleXYPoints(int32_t layer, bool apply, int32_t group, const double* newPoint);
    void republishLayerParams(int32_t layer);
    void holdParamUpdates();
    [[nodiscard]] CErrorTrace* releaseParamUpdates();

    // --- hit tests, hover, cursor, labels (view pixels)
    int32_t hitTestPoint(bool editableOnly, bool xOnly, bool anyWhere, double x, double y, double maxDistance);
    int32_t hitTestSegment(bool editableOnly, double x, double y);
    // The fraction along the segment; its length and the projection.
    double projectOnSegment(const CDrawSegment& segment, double x, double y, double* length, double* px, double* py);
    void updateHover(double x, double y);
    // The point of the response graph's curves within 12 points of the mouse
    // where a press and drag adds a band (surface fractions; 0, 0 = none).
    void updateSnapPosition();
    // The same at (x, y), view pixels.
    void updateSnapPositionAt(double x, double y);
    bool getCursorPosition(double* px, double* py);
    CString getPointLabel(const CPointRef& ref);
    void updateSliderStates();
    static bool positionsDiffer(double ax, double ay, double bx, double by);

    // --- point addition and parameter synchronisation
    [[nodiscard]] CErrorTrace* addPoint(int32_t layer, bool fromSweep, int32_t group, double px, double py);
    [[nodiscard]] CErrorTrace* setPointCount(int32_t layer, int32_t count);
    [[nodiscard]] CErrorTrace* onLayerParamUpdate(int32_t layer, CUIParam* param, int32_t first, int32_t count);
    void loadPointFromParams(const CPointRef& ref, CUIParam* param, bool* xChanged);
    // A simple-xy layer's points from the first non-empty default curve of
    // its parameter's information (plain x, y pairs per group).
    void loadDefaultCurve(CLayerData* layer, const CParamBridge* bridge);
    void replaceLayerPoints(int32_t layer, const CArray<CPointData>& points);
    void rebuildPointOrder(int32_t layer);
    void flagPointChanged(const CPointRef& ref);
    void collectPointValues(int32_t layer, int32_t point, CPendingValues& values, CIntMap<bool>& changedLayers);

    // The current selection (null before init).
    CControlSurfaceSelection* selection() const { return currentSelection; }
    // The layer's bound parameter of a role, or null.
    CUIParam* layerParam(int32_t layer, int32_t role) const {
        const CLayerData* l = getLayer(layer);
        return l ? l->params[role] : nullptr;
    }
    // Redraw of the whole window.
    void redrawWindow();
    // The window's pixel scale (1 without a layout).
    double pixelScale() const;

    static void registerHandlers(CClassInfo* info);

    // --- references
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CObject*> graph;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CColorSwatch*> colorSwatch;
    CTarget<CObject*> unholdTimer;
    CTarget<CObject*> updateTimer;
    CUndoCollector undoCollector;

    // --- layers
    COwnedPtrArray<CLayerData> layers;
    int32_t currentLayer = 0;

    // --- selection sets and the current point
    CStringMap<CAutoPtr<CControlSurfaceSelection>> selections;
    CString currentSelectionName;
    CString requestedSelectionName;
    CControlSurfaceSelection* currentSelection = nullptr;
    CPointRef currentPoint;
    CPointRef storedCurrentPoint;
    CPointRef pendingCurrentPoint;
    CPointRef lastAddedPoint;

    // --- hover and drag state
    CArray<CPointRef> hoverList;
    CPointRef hovered;
    // Slider mode: the point whose slider bar holds the pointer.
    CPointRef sliderPoint;
    int32_t hoveredSegment = -1;
    CPointRef hoveredReadout;
    CPointRef activePoint;
    int32_t activeSegment = -1;
    double segmentT = 0.0;
    bool changed = false;
    bool redrawAllPending = false;
    bool sliderChanged = false;
    bool segmentChanged = false;
    bool dragInProgress = false;

    // --- scroll offsets
    double scrollX = 0.0;
    double scrollY = 0.0;
    bool scrollChanged = false;

    // --- drawn data
    COwnedPtrArray<CDrawPoint> drawPoints;
    CArray<CSliderState> sliderStates;
    CArray<CDrawSegment> drawSegments;
    CReadoutArea readoutAreas[kMaxReadoutAreas];
    int32_t readoutAreaCount = 0;
    double plotLeft = 0.0;
    double plotTop = 0.0;
    double plotWidth = 0.001;
    double plotHeight = 0.001;
    double snapX = 0.0;
    double snapY = 0.0;

    // --- pending changes
    CArray<CPosDelta> pendingMoves;
    CIntMap<bool> recomputeLayers;
    CIntMap<CIntMap<bool>> recomputePoints;

    // --- attribute values
    double minDistToSegmentVertex = 0.0;
    double maxDistToSegment = 0.0;
    int32_t maxPointNumberShown = 0;
    int32_t maxPointNumberShownGroups = 0;
    bool simpleXYMode = false;
    bool simpleXYIgnoreMinMax = false;
    bool snapAddBand = false;
    bool sliderMode = false;
    bool gluedMode = false;
    bool mouseOutside = true;
    bool gluedValid = false;
    bool exportPending = false;
    bool simpleXYReady = false;
    bool simpleXYDefaultCurve = false;
    bool popupOpen = false;
    CArray<CAutoBandType> autoBandTypes;

    CControlSurfaceSweep sweep;

    // --- handle layout: slider bars, point-number labels, hairline views,
    // the rulers kept on the plot area (one per name of "ruler", then two
    // per hairline view)
    CSliderBar sliderBars[kMaxSliderBars];
    int32_t sliderCount = 0;
    COwnedPtrArray<CTarget<CView*>> pointNumViews;
    COwnedPtrArray<CTarget<CView*>> hairlineViews;
    COwnedPtrArray<CTarget<CRuler*>> rulers;

    // --- initialisation, band operations, held updates and freeform drawing
    // Makes the requested selection set current (created on first use);
    // layers whose selection parameter is bridged, active and informed keep
    // their picked points from the previous set.
    [[nodiscard]] CErrorTrace* selectSelectionSet();
    // Posts one "update-exported-readouts" to the surface per pass.
    void requestExportedReadoutsUpdate();
    // Whether the rubber band holds (x, y); with both sides at least 1e-5
    // it is widened by 7 pixels first.
    bool isInSelectionRect(double x, double y) const;
    // The point of an editable, active, shown layer whose handle holds
    // (x, y), nearest to its centre (the later drawn on ties); none for none.
    CPointRef hitTestHandle(double x, double y);
    // Slider mode: resets the point under (x, y), with withLinked also the
    // same point of its linked layer; clears the hover state and the slider
    // point.
    void resetPointAt(bool withLinked, double x, double y);
    void resetPoint(const CPointRef& ref);
    // point -1: the whole layer; group -1: all groups.
    void resetPointParams(CLayerData* layer, int32_t point, int32_t group);
    [[nodiscard]] CErrorTrace* openFilterTypePopup(double x, double y);
    // The "popup-toggle" attributes of the layer's filter-type list at
    // (x, y); "selected-item" only with exactly one point selected.
    void filterTypePopupAttrs(const CLayerData* layer, double x, double y, CAttrMap* attrs);
    // Switches the band off (remembering its type) or on again (its saved
    // type, else the automatic type of its x); sends "band-mode-changed".
    [[nodiscard]] CErrorTrace* toggleBand(const CPointRef& ref, bool onlyOn, bool commitUndo, bool* gluedChanged);
    // "current-graph-point": the hovered (else current) band when it is on or
    // force is set, else -1.
    [[nodiscard]] CErrorTrace* sendCurrentGraphPoint(bool force);
    // Delivers held updates of a running unhold timer, then starts a new one.
    [[nodiscard]] CErrorTrace* startUnholdTimer();
    // Switches a layer with an xy parameter between control points and a
    // dense freeform row, as one undo step.
    [[nodiscard]] CErrorTrace* toggleFreeformDrawing(int32_t layer, bool on);

    CTarget<CObject*> palette;
    CTarget<CView*> scrollerBaseViewX;
    CTarget<CView*> scrollerBaseViewY;
    CTarget<CView*> scrollerBaseViewYAlt;
    CTarget<CSpectrumContainer*> spectrumContainer;
    CTarget<CView*> zoomInLabel;
    double brushSizeHorizonSegment = 0.0;
    double brushSizeHoveredSegment = 0.0;
    double brushSizeSegment = 0.0;
    double freehandRightButtonDelta = 0.0;
    bool copyFreqToClipboard = false;
    bool dblclickAddPoint = false;
    bool drawSegmentsEnabled = false;
    bool exportX = false;
    bool exportY = false;
    bool exportBw = false;
    bool exportDyn = false;
    bool freehandModeAllowed = false;
    bool gainShown = false;
    bool readoutPositionFixed = false;
    bool scaleMultiplePoints = false;
    bool selectionAreaEnabled = false;
    bool snapAddBandToCurrent = false;
    bool sweepingEnabled = false;
    bool zoomingEnabled = false;
    bool showHairlines = false;
    bool crosshairShown = false;
    bool bandHidingEnabled = false;
    bool colorizedBandsEnabled = false;
    bool shadowHidden = true;
    // The selection rectangle (pixels of the view).
    // The undo step resets write into; -1: each reset makes its own.
    int32_t resetUndoId = -1;

    // --- drawing state: mode flags from the attributes, the gesture state
    // the pointer handling keeps, and the view areas it places
    bool rubberBandActive = false;
    bool zoomDragActive = false;
    bool zoomRectMode = false;
    bool freehandStrokeActive = false;
    bool segmentMismatch = false;
    bool handleLayoutStale = false;
    bool graphPointRefreshPending = false;
    // A press on empty space that adds a point once the pointer moves; until
    // then it is a pending click on empty space.
    bool addPending = false;
    CDragInfo mainDrag;
    int32_t crosshairAreas[2] = {-1, -1};  // horizontal, vertical
    int32_t rubberBandArea = -1;
    CViewRect rubberBandRect;  // view-relative
    // Window pixels: the top and bottom edge, then the left and right edge.
    int32_t rubberBandEdges[4][2] = {};

    // --- cursor read-outs: the "curpos-..." attributes
    // At the mouse position relative to the content area.
    [[nodiscard]] CErrorTrace* updateCursorReadouts();
    [[nodiscard]] CErrorTrace* updateCursorReadoutsAt(double mouseX, double mouseY);
    // "curpos-db-delta": the second spectrum's level less the main one's at
    // the mouse column; once per frame, allocating nothing while it stays.
    [[nodiscard]] CErrorTrace* updateDbDeltaReadout();
    // `column`: the mouse x relative to the outer area.
    [[nodiscard]] CErrorTrace* updateDbDeltaReadoutAt(double column);
    // The labels beside the read-out column (view pixels), on the side with
    // more room: "curpos-border" ("L" or "R" and the distance in points from
    // that edge) and "curpos-alignment-h" ("left" or "right").
    [[nodiscard]] CErrorTrace* placeReadoutColumn(double column, double viewWidth);
    // The note name (A4 = 440 Hz) and cents of a frequency; an empty name
    // and 0 cents for one not above 0 or not finite. Returns the cents.
    static int32_t noteNameFromFrequency(double frequency, CString& text, int32_t& cents);
    // Each channel clamped to 0..1, times 255, rounded.
    static void colorToBytes(const double color[3], int32_t bytes[3]);

    bool rightButtonDown = false;   // read-outs are hidden while it is held
    bool rightPressCopied = false;  // the right press copied the frequency
    double crosshairX = -1.0;       // the vertical line's x, -1 none
    double crosshairY = -1.0;       // the horizontal line's y, -1 none
    int64_t dbDeltaTenths = INT64_MIN;
    int32_t dbDeltaOpacity = -1;

private:
    // Steps of init: the "ruler" targets, the attribute values, the
    // published cursor defaults and the colour slot names.
    void bindRulers();
    void readInitAttributes();
    [[nodiscard]] CErrorTrace* publishCursorDefaults();
    void nameColorSlots();
    // The parameter and value index of an axis, or null.
    CUIParam* axisParam(const CLayerData* layer, int32_t axis, int32_t* valueIndex) const;
    CMinMax* axisRange(CLayerData* layer, int32_t axis);
    // The range and the parameter's display ends of an axis; false when
    // positions pass unchanged (no range, no parameter, ranges ignored).
    bool axisMapping(int32_t axis, int32_t layer, CMinMax** range, double* c, double* d);
    // The plain x of a surface x through the position parameter's bridge.
    bool plainX(int32_t layer, double x, double* plain);
    // Clears the hover state, sets the changed flag and redraws the view.
    void clearHover();
    // Redraws when the snap position changes.
    void setSnapPosition(double x, double y);
    // Redirects every reference to (layer, from) to (layer, to).
    void redirectRefs(int32_t layer, int32_t from, int32_t to);
    // Writes the collected values as runs of consecutive elements.
    [[nodiscard]] CErrorTrace* writeCollected(CPendingValues& values);
    [[nodiscard]] CErrorTrace* readAutoBandTypes();
};

}  // namespace qel
