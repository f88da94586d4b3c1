// The layout record of one view. Its geometry lives in variables of the tree's
// CViewAreaEngine; the record keeps their ids and value references, the rules
// and flags set by the placement attributes, the rectangles last announced to
// the view and the links of the tree. The root area owns the engine and the
// tree's scale record. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "UI/CViewAreaEngine.h"

namespace qel {

struct CErrorTrace;
class CViewAreaUpdateHandler;

// A rectangle in window pixels.
struct CViewRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Scales of one tree; the window renderer writes them, then calls setScale.
struct CViewAreaScale {
    double pixelScale = 1.0;
    double invPixelScale = 1.0;
    double totalScale = 1.0;  // visual scale x pixel scale
    double invTotalScale = 1.0;
};

// Variables of an area, by index. 25 to 30 exist on scrollable areas only.
enum CViewAreaVar : int32_t {
    kAreaX = 0,
    kAreaY = 1,
    kAreaWidth = 2,
    kAreaHeight = 3,
    kAreaInnerBottom = 4,
    kAreaInnerLeft = 5,
    kAreaInnerRight = 6,
    kAreaInnerTop = 7,
    kAreaOuterBottom = 8,
    kAreaOuterLeft = 9,
    kAreaOuterRight = 10,
    kAreaOuterTop = 11,
    kAreaFlowCount = 12,
    kAreaCompactWidth = 13,
    kAreaCompactHeight = 14,
    kAreaMinWidth = 15,
    kAreaMinHeight = 16,
    kAreaMaxWidth = 17,
    kAreaMaxHeight = 18,
    kAreaSlotX = 19,
    kAreaSlotY = 20,
    kAreaSlotWidth = 21,
    kAreaSlotHeight = 22,
    kAreaAvailWidth = 23,
    kAreaAvailHeight = 24,
    kAreaOffsetX = 25,
    kAreaOffsetY = 26,
    kAreaRatioX = 27,
    kAreaRatioY = 28,
    kAreaScrollerWidth = 29,
    kAreaScrollerHeight = 30,
    kAreaPlainVarCount = 25,
    kAreaVarCount = 31
};

// Placement kinds.
enum CViewAreaPlacement : int32_t {
    kPlaceNone = 0,
    kPlaceInline = 1,
    kPlaceFull = 2,
    kPlaceTop = 3,
    kPlaceBottom = 4,
    kPlaceLeft = 5,
    kPlaceRight = 6,
    kPlaceOverlay = 7,
    kPlaceWindowOverlay = 8,
    kPlaceMatch = 9,
    kPlaceScrollerH = 10,
    kPlaceScrollerV = 11,
    kPlaceScrollerP = 12
};

// Full, top, bottom, left and right children are docked in their container.
inline bool isDockedPlacement(int32_t placement) { return placement >= kPlaceFull && placement <= kPlaceRight; }

// Rules of the size variables (widthKind, minWidthKind, maxWidthKind, ...).
enum CViewAreaSizeKind : int32_t {
    kSizeNone = 0,
    kSizeBalanced = 1,
    kSizeCompact = 2,
    kSizeCompactRatio = 3,
    kSizeFullSimple = 4,
    kSizeNumber = 5,
    kSizeRatio = 6
};

// Entries of `spread`.
enum CViewAreaSide : int32_t { kSpreadBottom = 0, kSpreadLeft = 1, kSpreadRight = 2, kSpreadTop = 3 };

// One inline row of a container: its first and last child index and four
// variables (main length sum, cross maximum, fixed main sum, fixed cross
// maximum) with their value references.
struct CViewAreaRow {
    enum : int32_t { kMainSum = 0, kCrossMax = 1, kFixedMainSum = 2, kFixedCrossMax = 3, kVarCount = 4 };
    int32_t first;
    int32_t last;
    int32_t variables[kVarCount];
    const double* values[kVarCount];
};

class CViewArea : public CCheckedObject {
public:
    // Default of MaxWidth and MaxHeight, in pixels at the scale of creation.
    static constexpr double kDefaultMax = 999999.0;
    static constexpr double kMinRatioFloor = 1e-4;
    // Bytes of one dump line, the terminating zero included.
    static constexpr int32_t kDumpLineBytes = 1024;

    // With a parent the area joins its tree (appended to the parent's
    // children, the parent queued for a rebuild); without one it is a root
    // and creates the engine and the scale record.
    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable);
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;
    // Leaves the pending lists and the parent's children, frees the rows and
    // the variables; the root also destroys the engine and the scale record.
    // Children must be destroyed before their parent, the root last.
    ~CViewArea() override;

    // --- Pending lists of the engine ---
    static void queueRebuild(CViewAreaEngine* engine, CViewArea* area) { engine->queueRebuild(area); }
    static void queueUpdate(CViewAreaEngine* engine, CViewArea* area) { engine->queueUpdate(area); }
    static void queueDirty(CViewAreaEngine* engine, CViewArea* area) { engine->queueDirty(area); }
    static void queueIdleUpdate(CViewAreaEngine* engine, CViewArea* area) { engine->queueIdleUpdate(area); }

    // --- Read access ---
    bool isRoot() const { return parent == nullptr; }
    // Value of an area variable; 0 for the scroll variables of an area that
    // is not scrollable.
    double value(int32_t index) const { return *values[index]; }
    double totalScale() const { return *totalScaleValue; }
    double pixelScale() const { return *pixelScaleValue; }
    // Spread entry in pixels at the current total scale.
    double spreadPixels(int32_t side) const { return spread[side] * totalScale(); }
    int32_t childCount() const { return children.count(); }
    CViewArea* child(int32_t index) const { return children[index]; }
    int32_t indexInParent() const { return parent ? parent->children.indexOf(this) : -1; }

    // --- Setters: they set variables, fields and queues; the layout work
    // runs with the engine's next run ---

    // x == 0 (or not finite) makes the variable the constant 0; otherwise it
    // follows TotalScale: x / TotalScale when byScale (x given in pixels at
    // the current scale), x itself when not (x in design units), times
    // TotalScale, rounded when asked.
    void setMetric(int32_t index, double x, bool rounded, bool byScale);
    // Inner borders, in design units.
    void setMetric4(double x) { setMetric(kAreaInnerBottom, x, true, false); }
    void setMetric5(double x) { setMetric(kAreaInnerLeft, x, true, false); }
    void setMetric6(double x) { setMetric(kAreaInnerRight, x, true, false); }
    void setMetric7(double x) { setMetric(kAreaInnerTop, x, true, false); }
    // Outer borders, in pixels.
    void setMetric8(double x) { setMetric(kAreaOuterBottom, x, true, true); }
    void setMetric9(double x) { setMetric(kAreaOuterLeft, x, true, true); }
    void setMetric10(double x) { setMetric(kAreaOuterRight, x, true, true); }
    void setMetric11(double x) { setMetric(kAreaOuterTop, x, true, true); }

    // Fixed compact sizes in pixels; they end the automatic compact size.
    void setCompactWidth(double x);
    void setCompactHeight(double x);
    // Scrollable areas only (others ignore them): scroller strips in pixels,
    // scroll offsets and visible ratios as fractions.
    void setScrollerWidth(double x);
    void setScrollerHeight(double x);
    void setOffsetX(double x);
    void setOffsetY(double x);
    void setRatioX(double x);  // never below minRatioX
    void setRatioY(double x);
    // Stored clamped to 1e-4..1; the ratio variable is not touched.
    void setMinRatioX(double x);
    void setMinRatioY(double x);

    // Alignment in the parent's layout: -1 left/top, 0 center, 1 right/bottom.
    void setAlignmentH(int32_t alignment);
    void setAlignmentV(int32_t alignment);
    // Alignment and direction of this container's inline rows.
    void setInlineAlignmentH(int32_t alignment);
    void setInlineAlignmentV(int32_t alignment);
    void setInlineVertical(bool vertical);
    void setNewInlineRow(bool newRow);
    // Ignored on the root. A scroller under a parent that is not scrollable
    // is logged and placed inline.
    void setPlacement(int32_t kind);
    // The area a "match" placement copies; the link is dropped when either
    // area goes.
    void setMatchTarget(CViewArea* target);
    // The area whose rectangles this area's handler reads (a ruler's ruled
    // view): in a run its pending update runs first, and each change of its
    // rectangles tells this area too. A link that would close a cycle is
    // refused; the link is dropped when either area goes.
    void setLeader(CViewArea* area);

    // Spread in pixels, kept in design units.
    void setSpreadBottom(double x) { setSpread(kSpreadBottom, x); }
    void setSpreadLeft(double x) { setSpread(kSpreadLeft, x); }
    void setSpreadRight(double x) { setSpread(kSpreadRight, x); }
    void setSpreadTop(double x) { setSpread(kSpreadTop, x); }
    // The next update tells the handler even when the rectangles stay.
    void setUnclipLevel(int32_t level);
    // Ignored on the root.
    void setOwnVisible(bool visible);
    // The tree's TotalScale and PixelScale (any area of the tree).
    void setScale(double total, double pixel);

    // --- Size rules: each sets the expression of Width / Height, MinWidth /
    // MinHeight or MaxWidth / MaxHeight and stores its kind. Pixel values
    // are at the current total scale and follow its later changes; ratios
    // are fractions (0.5 for 50 %) ---
    void setWidthBalanced();  // the parent's AvailWidth shared by its FlowCount
    void setHeightBalanced();
    void setWidthCompact();  // CompactWidth + inner borders (+ scroller)
    void setHeightCompact();
    void setWidthCompactRatio(double r);  // max(parent's CompactWidth, AvailWidth) x r; needs a parent
    void setHeightCompactRatio(double r);
    void setWidthFullSimple();  // AvailWidth - outer borders (+ scroller)
    void setHeightFullSimple();
    void setWidthPixels(double x);  // on the root also the clip rectangle's width at once
    void setHeightPixels(double x);
    void setWidthRatio(double r);  // r clamped to 0..1
    void setHeightRatio(double r);
    void setMinWidthBalanced();
    void setMinHeightBalanced();
    void setMinWidthCompact();
    void setMinHeightCompact();
    void setMinWidth(double x);
    void setMinHeight(double x);
    void setMinWidthRatio(double r);
    void setMinHeightRatio(double r);
    void setMaxWidth(double x);
    void setMaxHeight(double x);
    void setMaxWidthRatio(double r);
    void setMaxHeightRatio(double r);

    // --- Automatic compact size: CompactWidth / CompactHeight as the natural
    // size of the docked and inline children, called by the rebuild after
    // the inline rows are built; nothing while the flag isCompactWidthAuto
    // (isCompactHeightAuto) is clear ---
    void updateCompactWidth();
    void updateCompactHeight();
    // Empty `expr`, then push the rows' fixed cross maxima added up
    // (pushRowSum) or the largest fixed main sum (pushRowMax); constant 0
    // without rows. True when the area has inline rows.
    bool pushRowSum(CViewAreaExpr& expr) const;
    bool pushRowMax(CViewAreaExpr& expr) const;
    // Appends "push constant n, max of n" (the n values are on the stack).
    void appendMaxOfN(CViewAreaExpr& expr, int32_t n) const;

    // isVisible := own visibility and the parent's, down the subtree; a
    // change queues the parent for a rebuild.
    void updateVisibility();

    // Layout passes: the rebuild of one container (rows, compact size,
    // FlowCount, docking, inline rows, overlays); the steps below it.
    void relayoutChildren();
    // Content box of this area into the content buffers, with or without
    // the inner borders.
    void buildContentBox(bool withInnerBorder);
    // Drops the position, slot and available-size expressions of every child
    // and queues each child for an update.
    void clearChildPlacement();
    // Children placed full, top, bottom, left and right; the content buffers
    // end as the box they leave free.
    void placeDockedChildren();
    // Children placed overlay, window-overlay, match and the scrollers.
    void placeOverlayChildren();
    // Inline rows: grouping, row variables, alignment of the row block and
    // placement of the inline children in the box left by docking.
    void buildInlineRows();
    void addInlineRow(int32_t first, int32_t last);
    void alignInlineRowBlock();
    void placeInlineRows();

    // --- Update run: rectangles, clipping and the pending lists ---
    // One run of the pending lists of this area's tree (any area of it):
    // rebuilds, area updates, idle steps; a located error from a handler.
    [[nodiscard]] CErrorTrace* processPending();
    [[nodiscard]] CErrorTrace* runPending();
    // Recomputes the clip and total rectangles and tells the handler when
    // they changed (or forceNotify is set); hidden areas get zero rectangles.
    [[nodiscard]] CErrorTrace* notifyAreaUpdate();
    // Clips `rect` by the ancestors (`level` nearest skipped); a pending
    // update of an ancestor runs first and sets `ancestorUpdated`.
    [[nodiscard]] CErrorTrace* clipToAncestors(CViewRect& rect, int32_t level, bool& ancestorUpdated);
    // The same, clipped by visible scrollable ancestors only.
    [[nodiscard]] CErrorTrace* clipToScrollAncestors(CViewRect& rect, bool& ancestorUpdated);

    // Five log lines: compact size, placed rectangle, inner and outer
    // borders, slot and available size. Wide prefixes keep the low byte of
    // each character; a prefix too long for a line is cut.
    void debugDump(const CString& prefix) const;
    // Line `line` (0..4) of the dump into `out` (kDumpLineBytes bytes).
    void formatDumpLine(int32_t line, const char* prefix, char* out) const;

    // --- Fields ---
    CPtrList<CViewArea> children;  // creation order
    // Content box of the last relayout, as engine expressions.
    CViewAreaExpr contentLeft;
    CViewAreaExpr contentTop;
    CViewAreaExpr contentWidth;
    CViewAreaExpr contentHeight;
    CViewAreaEngine* engine = nullptr;  // the root's
    CViewRect clipRect;                 // last announced
    CArray<CViewAreaRow> rows;          // inline rows of this container
    CViewArea* matchTarget = nullptr;   // set through setMatchTarget
    CPtrArray matchedBy;                // areas whose matchTarget is this one
    CViewArea* leader = nullptr;        // set through setLeader
    CPtrArray followers;                // areas whose leader is this one
    int32_t maxWidthKind = kSizeNumber;
    int32_t maxHeightKind = kSizeNumber;
    double minRatioX = kMinRatioFloor;
    double minRatioY = kMinRatioFloor;
    int32_t minWidthKind = kSizeNone;
    int32_t minHeightKind = kSizeNone;
    CViewAreaUpdateHandler* handler = nullptr;
    CViewArea* parent = nullptr;
    int32_t placement = kPlaceNone;
    CViewArea* root = nullptr;
    int32_t widthKind = kSizeNone;
    int32_t heightKind = kSizeNone;
    double spread[4] = {0.0, 0.0, 0.0, 0.0};  // bottom, left, right, top; design units
    CViewRect totalRect;                      // last announced
    int32_t unclipLevel = 0;
    int32_t variables[kAreaVarCount];     // engine ids; -1 for missing scroll variables
    const double* values[kAreaVarCount];  // their values
    int32_t totalScaleVariable = -1;      // the root's
    int32_t pixelScaleVariable = -1;
    const double* totalScaleValue = nullptr;
    const double* pixelScaleValue = nullptr;
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    bool isScrollable = false;
    bool isCompactWidthAuto = true;
    bool isCompactHeightAuto = true;
    bool isInlineVertical = false;
    bool isNewInlineRow = false;
    bool isScroller = false;
    bool forceNotify = false;
    bool isOwnVisible = true;
    bool isVisible = true;
    bool isWaitingForLeader = false;  // its leader's update runs first
    // While a run works through a detached list: the list that holds the area.
    CViewAreaList* inRebuildRun = nullptr;
    CViewAreaList* inIdleRun = nullptr;
    CViewAreaList* inUpdateRun = nullptr;
    CViewAreaScale* scale = nullptr;  // the root's

private:
    void setSpread(int32_t side, double x);
    // Sets a scroll variable to a constant; nothing on other areas.
    void setScrollConstant(int32_t index, double x);
    // Queues the area itself or its parent for a rebuild unless it waits in a
    // rebuild run already.
    static void requestRebuild(CViewArea* area);
    // Makes every follower tell its handler in this run.
    void tellFollowers();
};

}  // namespace qel
